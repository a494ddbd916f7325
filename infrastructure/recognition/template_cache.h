#pragma once

#include "utils/file_ops.h"

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <map>
#include <memory>

namespace wendrel {

// A decoded template with what matching needs to know about it beforehand.
struct TemplatePicture {
    cv::Mat picture;     // 8-bit BGR
    bool varies = true;  // false for a picture of one flat colour in each channel
};

// Template files, read and decoded once and kept while the file stays as it
// was: a file whose size or modification time changes is read again at its
// next use. Only usable pictures are kept; a missing, unreadable, empty or
// undecodable file is looked at again at every use.
class TemplateCache {
public:
    explicit TemplateCache(FileOps& files) : files_(&files) {}

    // The picture in the file, or nullptr when there is none to use.
    std::shared_ptr<const TemplatePicture> get(const std::filesystem::path& path);

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const TemplatePicture> picture;
    };
    FileOps* files_;
    std::map<std::filesystem::path, Entry> entries_;
};

}  // namespace wendrel
