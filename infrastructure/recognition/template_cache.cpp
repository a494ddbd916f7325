#include "infrastructure/recognition/template_cache.h"

#include "infrastructure/recognition/image_match.h"

#include <optional>
#include <system_error>

namespace wendrel {
namespace fs = std::filesystem;

std::shared_ptr<const TemplatePicture> TemplateCache::get(const fs::path& path) {
    // A test looks at its template every time: one look at the file a test.
    const std::optional<FileStamp> stamp = files_->stamp(path);
    if (!stamp) {
        entries_.erase(path);
        return nullptr;
    }
    if (const auto it = entries_.find(path); it != entries_.end() && it->second.stamp == *stamp)
        return it->second.picture;

    entries_.erase(path);
    cv::Mat picture;
    try {
        picture = decode_colour(files_->read_file(path));
    } catch (const std::system_error&) {
        return nullptr;  // unreadable now; tried again at the next use
    }
    if (picture.empty()) return nullptr;
    auto kept = std::make_shared<TemplatePicture>();
    kept->varies = has_variation(picture);
    kept->picture = std::move(picture);
    entries_.emplace(path, Entry{*stamp, kept});
    return kept;
}

}  // namespace wendrel
