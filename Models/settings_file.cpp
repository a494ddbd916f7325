#include "Models/settings_file.h"

#include "utils/app_error.h"
#include "utils/base_path.h"
#include "utils/console.h"
#include "utils/json_text.h"

#include <boost/json/serialize.hpp>

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The settings file as read at start: its text, and the top-level object
// that it holds (no text and an empty object when it can't be used).
struct ReadSettings {
    std::optional<std::string> text;
    json::object object;
};

ReadSettings read_settings(const fs::path& base_dir, FileOps& files) {
    const fs::path path = settings_file_path(base_dir);
    try {
        if (!files.exists(path)) return {};
        const std::vector<unsigned char> bytes = files.read_file(path);
        std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // No byte-order mark is skipped: a file that starts with one does not
        // parse and counts as unusable.
        json::value root = parse_lenient_json(text);
        if (json::object* object = root.if_object()) return {std::move(text), std::move(*object)};
    } catch (const std::exception&) {
        // An unusable file gives the defaults, silently.
    }
    return {};
}

// Where one member of the top-level object stands in the file's text: from
// the quotation mark that opens its name to the end of its value.
struct MemberSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string name;  // unescaped
};

struct ObjectSpans {
    std::size_t open = 0;  // the opening brace
    std::vector<MemberSpan> members;
};

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
    while (i < text.size() && is_json_blank(text[i])) ++i;
    return i;
}

// From the opening quotation mark to just past the closing one; npos when
// the string does not end.
std::size_t skip_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Past one value (string, container or bare literal); npos when it does not end.
std::size_t skip_value(std::string_view text, std::size_t i) {
    if (i >= text.size()) return std::string_view::npos;
    if (text[i] == '"') return skip_string(text, i);
    if (text[i] == '{' || text[i] == '[') {
        int depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = skip_string(text, i);
                if (i == std::string_view::npos) return i;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            }
            ++i;
        }
        return std::string_view::npos;
    }
    const std::size_t begin = i;
    while (i < text.size() && !is_json_blank(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i > begin ? i : std::string_view::npos;
}

// The members of a text that parses as a JSON object; no value for any
// other text.
std::optional<ObjectSpans> object_spans(std::string_view text) {
    ObjectSpans spans;
    std::size_t i = skip_blanks(text, 0);
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    spans.open = i;
    i = skip_blanks(text, i + 1);
    if (i < text.size() && text[i] == '}') return spans;
    while (i < text.size() && text[i] == '"') {
        MemberSpan member;
        member.begin = i;
        const std::size_t name_end = skip_string(text, i);
        if (name_end == std::string_view::npos) return std::nullopt;
        try {
            const json::value name = parse_lenient_json(text.substr(i, name_end - i));
            if (!name.is_string()) return std::nullopt;
            member.name = std::string(name.get_string());
        } catch (const std::exception&) {
            return std::nullopt;
        }
        i = skip_blanks(text, name_end);
        if (i >= text.size() || text[i] != ':') return std::nullopt;
        member.end = skip_value(text, skip_blanks(text, i + 1));
        if (member.end == std::string_view::npos) return std::nullopt;
        spans.members.push_back(std::move(member));
        i = skip_blanks(text, spans.members.back().end);
        if (i < text.size() && text[i] == '}') return spans;
        if (i >= text.size() || text[i] != ',') return std::nullopt;
        i = skip_blanks(text, i + 1);
    }
    return std::nullopt;
}

// The text with every top-level member `name` taken out, and every other
// byte as it was: a member with the separator and the blanks up to the next
// member's name, the last one with the separator before it. No value when
// the text can't be taken apart, or the result would not hold exactly the
// other members.
std::optional<std::string> text_without_member(std::string text, const json::object& object, std::string_view name) {
    for (;;) {
        const std::optional<ObjectSpans> spans = object_spans(text);
        if (!spans) return std::nullopt;
        const auto& members = spans->members;
        std::size_t k = 0;
        while (k < members.size() && members[k].name != name) ++k;
        if (k == members.size()) break;
        if (k + 1 < members.size()) {
            text.erase(members[k].begin, members[k + 1].begin - members[k].begin);
        } else if (k > 0) {
            text.erase(members[k - 1].end, members[k].end - members[k - 1].end);
        } else {
            text.erase(spans->open + 1, members[k].end - (spans->open + 1));
        }
    }
    json::object rest = object;
    rest.erase(name);
    try {
        const json::value parsed = parse_lenient_json(text);
        if (!parsed.is_object() || parsed.get_object() != rest) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return text;
}

// The store's entry: the password, no value for none, or why it can't be read.
struct StoreRead {
    std::optional<std::string> password;
    std::string failure;  // empty when the store answered
};

StoreRead read_store(CredentialStore& store) {
    try {
        return {store.read_password(), {}};
    } catch (const std::exception& e) {
        std::string failure = e.what();
        if (failure.empty()) failure = "the credential store could not be read";
        return {std::nullopt, std::move(failure)};
    }
}

void take_stored_password(ConfigModel& model, StoreRead& read) {
    if (!read.failure.empty()) {
        console_line("The OBS password could not be read from the credential store (" + read.failure +
                     "); the password of the settings file is used");
        return;
    }
    if (!read.password) return;
    model.with_lock([&read](ConfigFields& fields) { fields.obs_password = std::move(*read.password); });
}

}  // namespace

fs::path settings_file_path(const fs::path& base_dir) {
    return base_dir / "config" / "settings.json";
}

json::object load_settings_object(const fs::path& base_dir) {
    return load_settings_object(base_dir, real_file_ops());
}

json::object load_settings_object(const fs::path& base_dir, FileOps& files) {
    return read_settings(base_dir, files).object;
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
    StoreRead read = read_store(store);
    take_stored_password(model, read);
}

std::unique_ptr<ConfigModel> load_config_model(const fs::path& base_dir, CredentialStore& store) {
    std::unique_ptr<ConfigModel> model = ConfigModel::from_dict(load_settings_object(base_dir));
    load_password_from_store(*model, store);
    return model;
}

StartSettings load_settings_at_start(const fs::path& base_dir, CredentialStore& store, FileOps& files) {
    // Nothing else writes the file yet at start; the lock still keeps a
    // tally write out of the read and the replace.
    const std::lock_guard<std::mutex> guard(settings_file_mutex());
    ReadSettings file = read_settings(base_dir, files);
    StartSettings start{ConfigModel::from_dict(file.object), {}};
    StoreRead read = read_store(store);
    const bool store_had_entry = read.failure.empty() && read.password.has_value();
    take_stored_password(*start.model, read);
    if (!file.text || !file.object.contains("obs_password")) return start;

    const auto keep = [&start](std::string reason) {
        console_line("The OBS password stays in the settings file: " + reason);
        start.password_move = {PasswordMove::Outcome::kept, std::move(reason)};
        return std::move(start);
    };
    if (!read.failure.empty()) return keep(read.failure);

    // An entry of the store counts over the file's password and stays; an
    // empty password is no entry.
    if (!store_had_entry) {
        const std::string password =
            start.model->with_lock([](const ConfigFields& fields) { return fields.obs_password; });
        if (!password.empty()) {
            try {
                store.write_password(password);
            } catch (const std::exception& e) {
                return keep(std::string("the credential store could not be written: ") + e.what());
            }
        }
    }

    const std::optional<std::string> text = text_without_member(*file.text, file.object, "obs_password");
    if (!text) return keep("its password member could not be taken out of the text");
    try {
        replace_settings_text(base_dir, *text, files);
    } catch (const std::exception& e) {
        return keep(e.what());
    }
    console_line("The OBS password of the settings file was moved to the credential store");
    start.password_move.outcome = PasswordMove::Outcome::moved;
    return start;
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
