#include "infrastructure/recognition/template_cache.h"

#include "infrastructure/recognition/image_match.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace wendrel {
namespace fs = std::filesystem;

namespace {

// The size and modification time of a regular file (symbolic links
// followed), in one look at the file system: a test looks at its template
// every time, so this is paid per test. False when there is no regular file
// there or it cannot be looked at.
bool file_stamp(const fs::path& path, std::uintmax_t& size, std::int64_t& modified) {
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                         data.ftLastWriteTime.dwLowDateTime);
    return true;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::uintmax_t>(st.st_size);
    modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
#endif
}

}  // namespace

std::shared_ptr<const TemplatePicture> TemplateCache::get(const fs::path& path) {
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    if (!file_stamp(path, size, modified)) {
        entries_.erase(path);
        return nullptr;
    }
    if (const auto it = entries_.find(path);
        it != entries_.end() && it->second.size == size && it->second.modified == modified)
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
    entries_.emplace(path, Entry{size, modified, kept});
    return kept;
}

}  // namespace wendrel
