/*
 * Serves decoded template pictures from a map keyed by path, checking the file's size and
 * modification time on every call and decoding again only when either differs. Failures leave no
 * entry behind.
 */
#include "infrastructure/recognition/template_cache.h"

#include "infrastructure/recognition/image_match.h"

#include <system_error>

namespace wendrel {
namespace fs = std::filesystem;

std::shared_ptr<const TemplatePicture> TemplateCache::get(const fs::path& path) {
    std::error_code ec;
    // Size and time are taken before the read, so a file replaced in between no longer matches its
    // entry and is read again.
    const std::uintmax_t size = fs::file_size(path, ec);
    const fs::file_time_type modified = ec ? fs::file_time_type{} : fs::last_write_time(path, ec);
    if (ec) {
        entries_.erase(path);
        return nullptr;
    }
    if (const auto it = entries_.find(path);
        it != entries_.end() && it->second.size == size && it->second.modified == modified)
        return it->second.picture;

    // emplace leaves an existing key untouched, so the stale entry has to go first.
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
