/*
 * Checks how a settings record is built from a JSON object and turned back into one. A table of
 * small JSON texts runs through the lenient parser and from_dict, and the whole resulting record
 * is compared with the defaults plus the changes a row names, so a field that should have kept its
 * value is checked too. The remaining tests look at to_dict: the order of its members, the
 * password it leaves out, the light_pace member it adds under a condition, and the way back
 * through from_dict.
 */
#include "Models/config_model.h"

#include "utils/json_text.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace wendrel {
namespace {
namespace json = boost::json;

// Spells the defaults out as literals, because the table further down builds its expected records
// from ConfigFields itself and would not notice a changed default.
TEST(ConfigModel, StartsWithTheDefaults) {
    const ConfigFields f = ConfigModel().snapshot();
    EXPECT_EQ(f.obs_port, "");
    EXPECT_EQ(f.obs_password, "");
    EXPECT_EQ(f.obs_source_name, "");
    EXPECT_EQ(f.select_scene_source_name, "");
    EXPECT_EQ(f.battle_scene_source_name, "");
    EXPECT_EQ(f.other_scene_source_name, "");
    EXPECT_EQ(f.capture_interval_ms, 3000);
    EXPECT_EQ(f.win_count, 0);
    EXPECT_EQ(f.lose_count, 0);
    EXPECT_EQ(f.battle_time_minutes, 20);
    EXPECT_FALSE(f.light_pace);
    EXPECT_EQ(ConfigModel::from_dict({})->snapshot(), ConfigFields{});
}

struct MemberCase {
    const char* name;
    const char* dict_json;                       // the settings object
    // An empty body means that the input must change nothing, which is how the rows for refused
    // values are written.
    std::function<void(ConfigFields&)> expect;  // applied to the defaults
};

class FromDict : public ::testing::TestWithParam<MemberCase> {};

TEST_P(FromDict, ConvertsMembersByFieldType) {
    ConfigFields expected;
    GetParam().expect(expected);
    // The rows use bare NaN and Infinity, which strict JSON has no form for, hence the lenient
    // parser. The object is taken into a local value because the parsed temporary ends with this
    // statement.
    const json::object dict = parse_lenient_json(GetParam().dict_json).as_object();
    EXPECT_EQ(ConfigModel::from_dict(dict)->snapshot(), expected) << GetParam().dict_json;
}

// Number fields cut fractions toward zero (2.9 gives 2, -2.9 gives -2), take true as 1, and read
// whole-number text with blanks, a sign, full-width digits or underscores, so "1_000" gives 1000.
// Text such as "7.0" is refused and leaves battle_time_minutes at 20; so does 1e19, which passes
// the 64-bit maximum of 9223372036854775807. The port is text, so numbers, true and null are
// turned into words or digits: 4567.0 stays "4567.0", while 1e400, too large for a double, gives
// "Infinity".
const MemberCase kMemberCases[] = {
    {"all_fields",
     R"({"obs_port": "4455", "obs_password": "pw", "obs_source_name": "ゲーム画面",
         "select_scene_source_name": "選出", "battle_scene_source_name": "対戦",
         "other_scene_source_name": "その他", "capture_interval_ms": 500, "win_count": 3,
         "lose_count": 4, "battle_time_minutes": 15})",
     [](ConfigFields& f) {
         // Ten values in field order; light_pace is the eleventh field and, left out here, takes
         // its default.
         f = ConfigFields{"4455", "pw", "ゲーム画面", "選出", "対戦", "その他", 500, 3, 4, 15};
     }},
    {"text_kept_unchanged", R"({"obs_source_name": "  a\tb  "})",
     [](ConfigFields& f) { f.obs_source_name = "  a\tb  "; }},
    {"port_as_integer", R"({"obs_port": 4567})", [](ConfigFields& f) { f.obs_port = "4567"; }},
    {"port_as_double", R"({"obs_port": 2.5})", [](ConfigFields& f) { f.obs_port = "2.5"; }},
    {"port_as_whole_double", R"({"obs_port": 4567.0})", [](ConfigFields& f) { f.obs_port = "4567.0"; }},
    {"port_as_infinity", R"({"obs_port": 1e400})", [](ConfigFields& f) { f.obs_port = "Infinity"; }},
    {"port_as_bare_nan", R"({"obs_port": NaN})", [](ConfigFields& f) { f.obs_port = "NaN"; }},
    {"port_as_true", R"({"obs_port": true})", [](ConfigFields& f) { f.obs_port = "true"; }},
    {"port_as_null", R"({"obs_port": null})", [](ConfigFields& f) { f.obs_port = "null"; }},
    {"win_fraction_cut", R"({"win_count": 2.9})", [](ConfigFields& f) { f.win_count = 2; }},
    {"win_negative_fraction_cut", R"({"win_count": -2.9})", [](ConfigFields& f) { f.win_count = -2; }},
    {"win_signed_text_with_blanks", R"({"win_count": " +7 "})", [](ConfigFields& f) { f.win_count = 7; }},
    {"win_full_width_text", R"({"win_count": "７"})", [](ConfigFields& f) { f.win_count = 7; }},
    {"win_underscore_text", R"({"win_count": "1_000"})", [](ConfigFields& f) { f.win_count = 1000; }},
    {"win_true", R"({"win_count": true})", [](ConfigFields& f) { f.win_count = 1; }},
    {"lose_false", R"({"lose_count": false})", [](ConfigFields& f) { f.lose_count = 0; }},
    {"win_null_default_others_kept", R"({"win_count": null, "lose_count": 5})",
     [](ConfigFields& f) { f.lose_count = 5; }},
    {"win_letters_default_others_kept", R"({"win_count": "abc", "obs_port": "1"})",
     [](ConfigFields& f) { f.obs_port = "1"; }},
    {"time_decimal_text_default", R"({"battle_time_minutes": "7.0"})", [](ConfigFields&) {}},
    {"time_empty_text_default", R"({"battle_time_minutes": ""})", [](ConfigFields&) {}},
    {"time_array_default", R"({"battle_time_minutes": [5]})", [](ConfigFields&) {}},
    {"time_object_default", R"({"battle_time_minutes": {"v": 5}})", [](ConfigFields&) {}},
    {"time_infinity_default", R"({"battle_time_minutes": Infinity})", [](ConfigFields&) {}},
    {"time_too_large_default", R"({"battle_time_minutes": 1e19})", [](ConfigFields&) {}},
    // Out of the 64-bit range: the default on both sides, however written.
    {"win_just_below_range_default", R"({"win_count": -9223372036854775809})", [](ConfigFields&) {}},
    {"win_just_above_range_default", R"({"win_count": 9223372036854775808})", [](ConfigFields&) {}},
    {"win_far_below_range_default", R"({"win_count": -1e26})", [](ConfigFields&) {}},
    {"win_far_above_range_default", R"({"win_count": 1e26})", [](ConfigFields&) {}},
    {"win_below_range_text_default", R"({"win_count": "-9223372036854775809"})", [](ConfigFields&) {}},
    {"lose_lowest_value_kept", R"({"lose_count": -9223372036854775808})",
     [](ConfigFields& f) { f.lose_count = std::numeric_limits<std::int64_t>::min(); }},
    {"lose_highest_value_kept", R"({"lose_count": "9223372036854775807"})",
     [](ConfigFields& f) { f.lose_count = std::numeric_limits<std::int64_t>::max(); }},
    {"time_negative_kept", R"({"battle_time_minutes": -5})", [](ConfigFields& f) { f.battle_time_minutes = -5; }},
    {"interval_read", R"({"capture_interval_ms": "0"})", [](ConfigFields& f) { f.capture_interval_ms = 0; }},
    {"unknown_and_wrong_case_ignored", R"({"Win_Count": 9, "extra": "x"})", [](ConfigFields&) {}},
    {"light_pace_true_on", R"({"light_pace": true})", [](ConfigFields& f) { f.light_pace = true; }},
    {"light_pace_false_off", R"({"light_pace": false})", [](ConfigFields&) {}},
    // Only the value the window writes turns it on: a hand-edited 1 or
    // "true" leaves the usual pace, as a missing member does.
    {"light_pace_one_off", R"({"light_pace": 1})", [](ConfigFields&) {}},
    {"light_pace_text_off", R"({"light_pace": "true"})", [](ConfigFields&) {}},
    {"light_pace_null_off", R"({"light_pace": null, "win_count": 3})", [](ConfigFields& f) { f.win_count = 3; }},
    {"light_pace_wrong_case_ignored", R"({"Light_Pace": true})", [](ConfigFields&) {}},
    {"duplicate_last_counts", R"({"win_count": 1, "win_count": 2})", [](ConfigFields& f) { f.win_count = 2; }},
};

// GoogleTest needs each generated name to be unique and made of letters, digits and underscores,
// which is why the rows have names like port_as_null.
INSTANTIATE_TEST_SUITE_P(Cases, FromDict, ::testing::ValuesIn(kMemberCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigModel, ToDictHasNineMembersInFieldOrderWithoutPassword) {
    // light_pace is not given and stays off, which keeps the count at nine; the password is set so
    // that its absence from the object means something.
    const ConfigModel model(ConfigFields{"4455", "secret", "src", "sel", "bat", "oth", 100, 1, 2, -3});
    const json::object dict = model.to_dict();
    std::vector<std::string> names;
    // A boost::json object iterates in insertion order, so this list shows the order in which
    // to_dict adds its members.
    for (const auto& member : dict) names.emplace_back(member.key());
    EXPECT_EQ(names, (std::vector<std::string>{"obs_port", "obs_source_name", "select_scene_source_name",
                                               "battle_scene_source_name", "other_scene_source_name",
                                               "capture_interval_ms", "win_count", "lose_count",
                                               "battle_time_minutes"}));
    EXPECT_EQ(dict.at("obs_port").as_string(), "4455");
    EXPECT_EQ(dict.at("other_scene_source_name").as_string(), "oth");
    // Checks the stored kind, not just the value: an unsigned or floating number would fail here.
    EXPECT_TRUE(dict.at("win_count").is_int64());
    EXPECT_EQ(dict.at("battle_time_minutes").as_int64(), -3);
}

TEST(ConfigModel, ToDictThenFromDictKeepsEverythingButThePassword) {
    // Off is the case where the member is missing from the object, and from_dict has to arrive at
    // false without it.
    for (const bool light_pace : {false, true}) {
        const ConfigFields fields{"ポート", "secret", "ソース 1", "a\"b", "c\\d", "e\nf", 7, 8, 9, 10, light_pace};
        const ConfigModel model(fields);
        ConfigFields expected = fields;
        expected.obs_password.clear();
        EXPECT_EQ(ConfigModel::from_dict(model.to_dict())->snapshot(), expected) << light_pace;
    }
}

// The lighter pace is the one member beyond the nine, written last and only
// when on: a file of the usual pace stays as it always was.
TEST(ConfigModel, ToDictWritesLightPaceLastAndOnlyWhenOn) {
    ConfigFields fields;
    EXPECT_FALSE(ConfigModel(fields).to_dict().contains("light_pace"));
    fields.light_pace = true;
    const json::object dict = ConfigModel(fields).to_dict();
    // Stops the test here on a wrong size, before the lines below step back from end(), which
    // needs at least one member.
    ASSERT_EQ(dict.size(), 10u);
    EXPECT_EQ((dict.end() - 1)->key(), "light_pace");
    // The member must be the boolean true: from_dict leaves the pace off for 1 or "true".
    EXPECT_EQ((dict.end() - 1)->value(), json::value(true));
}

}  // namespace
}  // namespace wendrel
