/*
 * Changes two counts in the settings file by reading it whole, passing its members through
 * ConfigFields and writing the text anew. read_settings_members throws when an existing file can't
 * be used, which ends the call before anything is written. One lock spans the read and the
 * replacement, as replace_settings_text expects its caller to hold it.
 */
#include "Models/tally_file.h"

#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "utils/base_path.h"
#include "utils/json_text.h"

#include <boost/json/object.hpp>

#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendrel {
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// The file's top-level object; an empty one when there is no file.
json::object read_settings_members(const fs::path& base_dir, FileOps& files) {
    const fs::path path = settings_file_path(base_dir);
    const auto unreadable = [&path](const std::string& why) {
        return UnreadableSettingsFile("the settings file " + path_to_utf8(path) +
                                      " cannot be read as a JSON object (" + why + "); it is left as it is");
    };
    json::value root;
    try {
        if (!files.exists(path)) return {};
        const std::vector<unsigned char> bytes = files.read_file(path);
        root = parse_lenient_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& e) {
        throw unreadable(e.what());
    }
    json::object* object = root.if_object();
    // load_settings_object gives an empty object in this case; doing so here would write the
    // defaults over the old file.
    if (object == nullptr) throw unreadable("its top level is no object");
    return std::move(*object);
}

}  // namespace

void write_tallies_to_settings_file(const fs::path& base_dir, std::int64_t win_count, std::int64_t lose_count,
                                    FileOps& files) {
    const std::lock_guard<std::mutex> guard(settings_file_mutex());
    const json::object members = read_settings_members(base_dir, files);
    ConfigFields fields = ConfigModel::fields_from_dict(members);
    fields.win_count = win_count;
    fields.lose_count = lose_count;

    json::object dict = fields_to_dict(fields);
    // Asks the file's own members, not fields, so even an empty password member stays and a
    // missing one is not added.
    if (members.contains("obs_password")) {
        // In its place of the older files, after the port.
        json::object with_password;
        with_password.reserve(dict.size() + 1);
        // The object keeps insertion order and emplace appends, so a member gets into the middle
        // only by rebuilding the whole object.
        for (const auto& member : dict) {
            with_password.emplace(member.key(), member.value());
            if (member.key() == "obs_port") with_password.emplace("obs_password", fields.obs_password);
        }
        dict = std::move(with_password);
    }
    replace_settings_text(base_dir, settings_json_text(dict), files);
}

}  // namespace wendrel
