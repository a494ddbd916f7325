#include "Models/settings_file.h"

#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/json_text.h"

#include <boost/json/serialize.hpp>

#include <array>
#include <exception>
#include <utility>

namespace wendrel {
namespace json = boost::json;
namespace fs = std::filesystem;

namespace {

// A JSON string with only the quotation mark, the backslash and the control
// characters escaped; everything else, non-ASCII text included, as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                  '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out.push_back('"');
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(kHex[byte >> 4]);
                out.push_back(kHex[byte & 0x0f]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void append_json_value(std::string& out, const json::value& value) {
    switch (value.kind()) {
    case json::kind::string:
        append_json_string(out, std::string_view(value.get_string()));
        return;
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
    case json::kind::bool_:
    case json::kind::null:
        out += json_value_to_text(value);
        return;
    case json::kind::array:
    case json::kind::object:
        break;
    }
    out += json::serialize(value);
}

}  // namespace

fs::path settings_file_path(const fs::path& base_dir) {
    return base_dir / "config" / "settings.json";
}

json::object load_settings_object(const fs::path& base_dir) {
    return load_settings_object(base_dir, real_file_ops());
}

json::object load_settings_object(const fs::path& base_dir, FileOps& files) {
    const fs::path path = settings_file_path(base_dir);
    try {
        if (!files.exists(path)) return {};
        const std::vector<unsigned char> bytes = files.read_file(path);
        // No byte-order mark is skipped: a file that starts with one does not
        // parse and counts as unusable.
        json::value root =
            parse_lenient_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (json::object* object = root.if_object()) return std::move(*object);
    } catch (const std::exception&) {
        // An unusable file gives the defaults, silently.
    }
    return {};
}

std::string settings_json_text(const json::object& dict, std::string_view line_end) {
    if (dict.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (const auto& member : dict) {
        if (!first) out.push_back(',');
        first = false;
        out += line_end;
        out += "  ";
        append_json_string(out, std::string_view(member.key()));
        out += ": ";
        append_json_value(out, member.value());
    }
    out += line_end;
    out.push_back('}');
    return out;
}

void load_password_from_store(ConfigModel& model, CredentialStore& store) {
    std::optional<std::string> stored;
    try {
        stored = store.read_password();
    } catch (const std::exception& e) {
        console_line(std::string("The OBS password could not be read from the credential store (") + e.what() +
                     "); the password of the settings file is used");
        return;
    }
    if (!stored) return;
    model.with_lock([&stored](ConfigFields& fields) { fields.obs_password = std::move(*stored); });
}

std::unique_ptr<ConfigModel> load_config_model(const fs::path& base_dir, CredentialStore& store) {
    std::unique_ptr<ConfigModel> model = ConfigModel::from_dict(load_settings_object(base_dir));
    load_password_from_store(*model, store);
    return model;
}

void write_settings_file(const fs::path& base_dir, const ConfigModel& model, CredentialStore& store,
                         FileOps& files) {
    const std::string password = model.with_lock([](const ConfigFields& fields) { return fields.obs_password; });

    // The password goes to the store first: the file no longer carries it, so
    // a store that can't be written must fail the save before an older file
    // that still holds a password is replaced.
    try {
        if (password.empty()) {
            store.delete_password();
        } else {
            store.write_password(password);
        }
    } catch (const std::exception& e) {
        throw CredentialStoreError(std::string("the credential store could not be written: ") + e.what());
    }

    // The members are taken with the file's lock held: a tally written while
    // the store took its time is then in them, never replaced by the counts
    // of the moment the save began.
    const std::lock_guard<std::mutex> guard(settings_file_mutex());
    const json::object dict = model.with_lock([](const ConfigFields& fields) { return fields_to_dict(fields); });
    replace_settings_text(base_dir, settings_json_text(dict), files);
}

std::mutex& settings_file_mutex() {
    static std::mutex mutex;
    return mutex;
}

void replace_settings_text(const fs::path& base_dir, std::string_view text, FileOps& files) {
    // Any failure is "the settings file cannot be written", named as the
    // streamer knows it; what() keeps the full reason.
    const fs::path target = settings_file_path(base_dir);
    const auto not_writable = [&target](const std::exception& e) {
        return AppError(ErrorKind::file_not_writable, "config/settings.json",
                        "cannot write the settings file " + path_to_utf8(target) + ": " + e.what());
    };

    // The failure itself stays nested in the error, for a caller that tells
    // a file held for the moment from one that cannot be written.
    try {
        files.create_directories(base_dir / "config");
    } catch (const std::exception& e) {
        std::throw_with_nested(not_writable(e));
    }
    try {
        replace_file(files, target, std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        std::throw_with_nested(not_writable(e));
    }
}

}  // namespace wendrel
