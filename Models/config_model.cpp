/*
 * Converts between the JSON object of the settings file and ConfigFields, and gives locked copies
 * of a model's fields. Reading starts from the defaults of ConfigFields and replaces a field only
 * when its member is present and converts. Writing goes through fields_to_dict, which leaves
 * obs_password out, so a password that was read doesn't come back in the written object.
 */
#include "Models/config_model.h"

#include "utils/json_text.h"

#include <string_view>

namespace wendrel {
namespace json = boost::json;

namespace {

// A text field: a string unchanged, anything else its text form.
void read_text(const json::object& dict, std::string_view name, std::string& field) {
    // Only an absent member gives a null pointer; a JSON null is present, and its text form
    // replaces the default.
    const json::value* value = dict.if_contains(name);
    if (value == nullptr) return;
    field = json_value_to_text(*value);
}

// An integer field: the default stays when the member is absent or does
// not convert.
void read_integer(const json::object& dict, std::string_view name, std::int64_t& field) {
    const json::value* value = dict.if_contains(name);
    if (value == nullptr) return;
    if (auto converted = json_value_to_integer(*value)) field = *converted;
}

// A switch: on only for the JSON value true.
void read_switch(const json::object& dict, std::string_view name, bool& field) {
    const json::value* value = dict.if_contains(name);
    if (value == nullptr) return;
    // get_bool requires a bool value, so the kind is tested first; 1 or "true" switches the field
    // off.
    field = value->is_bool() && value->get_bool();
}

}  // namespace

ConfigFields ConfigModel::fields_from_dict(const json::object& dict) {
    ConfigFields fields;
    read_text(dict, "obs_port", fields.obs_port);
    read_text(dict, "obs_password", fields.obs_password);
    read_text(dict, "obs_source_name", fields.obs_source_name);
    read_text(dict, "select_scene_source_name", fields.select_scene_source_name);
    read_text(dict, "battle_scene_source_name", fields.battle_scene_source_name);
    read_text(dict, "other_scene_source_name", fields.other_scene_source_name);
    read_integer(dict, "capture_interval_ms", fields.capture_interval_ms);
    read_integer(dict, "win_count", fields.win_count);
    read_integer(dict, "lose_count", fields.lose_count);
    read_integer(dict, "battle_time_minutes", fields.battle_time_minutes);
    read_switch(dict, "light_pace", fields.light_pace);
    return fields;
}

std::unique_ptr<ConfigModel> ConfigModel::from_dict(const json::object& dict) {
    // Built in place, since a ConfigModel can be neither copied nor moved.
    return std::make_unique<ConfigModel>(fields_from_dict(dict));
}

json::object ConfigModel::to_dict() const {
    // The mutex isn't recursive, so this must not be called from inside with_lock; fields_to_dict
    // takes plain fields and can be.
    return with_lock([](const ConfigFields& fields) { return fields_to_dict(fields); });
}

ConfigFields ConfigModel::snapshot() const {
    // The lambda returns by value, so the copy is complete before the lock is released.
    return with_lock([](const ConfigFields& fields) { return fields; });
}

json::object fields_to_dict(const ConfigFields& fields) {
    json::object dict;
    // Room for nine fixed members and light_pace; the object keeps insertion order, so the
    // assignments below set the file's order.
    dict.reserve(10);
    dict["obs_port"] = fields.obs_port;
    dict["obs_source_name"] = fields.obs_source_name;
    dict["select_scene_source_name"] = fields.select_scene_source_name;
    dict["battle_scene_source_name"] = fields.battle_scene_source_name;
    dict["other_scene_source_name"] = fields.other_scene_source_name;
    dict["capture_interval_ms"] = fields.capture_interval_ms;
    dict["win_count"] = fields.win_count;
    dict["lose_count"] = fields.lose_count;
    dict["battle_time_minutes"] = fields.battle_time_minutes;
    if (fields.light_pace) dict["light_pace"] = true;
    return dict;
}

}  // namespace wendrel
