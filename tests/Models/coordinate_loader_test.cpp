/*
 * Checks how named screen regions are read from a JSON file into a table, mainly through a fixture
 * that writes the file, loads it and captures standard output. Three outcomes are kept apart: a
 * missing file or a top level that is no object gives an empty table in silence, a broken or
 * unreadable file gives an empty table and one printed line, and a single bad region is skipped in
 * silence while its neighbours stay. A parameterised suite covers the conversion of one value, and
 * the last test calls the converter of a single region directly, without a file.
 */
#include "Models/coordinate_loader.h"

#include "support/console_capture.h"
#include "support/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace wendrel {
namespace {
namespace json = boost::json;
using testing::captured_stdout;
using testing::TempDir;
using testing::write_text;

class CoordinateLoader : public ::testing::Test {
protected:
    // Writes config/coordinate.json, loads it and keeps what was printed.
    RegionTable load(const std::string& text) {
        // A second call in the same test replaces the earlier text, which the loops over several
        // samples rely on.
        write_text(path_, text);
        return load_file();
    }
    // Loads whatever is at path_ now, so a test can call it without having written a file. Each
    // call overwrites printed_, so it has to be checked before the next load.
    RegionTable load_file() {
        RegionTable table;
        // captured_stdout returns the printed text, so the table has to leave the lambda through a
        // captured reference.
        printed_ = captured_stdout([&] { table = load_coordinates_from_json(path_); });
        return table;
    }

    // Must stay declared before path_: members are initialised in declaration order, and path_ is
    // built from dir_.
    TempDir dir_;
    std::filesystem::path path_ = dir_ / "config/coordinate.json";
    std::string printed_;
};

TEST_F(CoordinateLoader, LoadsEveryRegion) {
    const RegionTable table = load(R"({
        "sensyutu": {"top": 10, "bottom": 60, "left": 100, "right": 400},
        "banme1": {"left": 5, "right": 6, "top": 7, "bottom": 8, "comment": "左上の枠"},
        "選手": {"top": -3, "bottom": 2000, "left": 0, "right": 0}
    })");
    EXPECT_EQ(printed_, "");
    ASSERT_EQ(table.size(), 3u);
    // Coordinate takes its values as top, bottom, left, right. The region banme1 lists left and
    // right first and still gives {7, 8, 5, 6}, because members are found by name, and its extra
    // "comment" is ignored.
    EXPECT_EQ(table.at("sensyutu"), (Coordinate{10, 60, 100, 400}));
    EXPECT_EQ(table.at("banme1"), (Coordinate{7, 8, 5, 6}));
    EXPECT_EQ(table.at("選手"), (Coordinate{-3, 2000, 0, 0}));
}

TEST_F(CoordinateLoader, MissingFileGivesEmptyTableSilently) {
    // No file has been written at this point. A missing file counts as a normal state and, unlike
    // a broken one, prints nothing.
    EXPECT_TRUE(load_file().empty());
    EXPECT_EQ(printed_, "");
}

TEST_F(CoordinateLoader, ByteOrderMarkIsIgnored) {
    // One UTF-8 mark in front of the text is dropped. The broken samples further down show that a
    // second one is an error.
    const RegionTable table = load("\xEF\xBB\xBF{\"a\": {\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4}}");
    EXPECT_EQ(printed_, "");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("a"), (Coordinate{1, 2, 3, 4}));
}

TEST_F(CoordinateLoader, TopLevelThatIsNoObjectGivesEmptyTableSilently) {
    // These texts are valid JSON, so they are not reported as errors although they hold no
    // regions.
    for (const char* text : {"[{\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4}]", "42", "\"text\"", "null"}) {
        EXPECT_TRUE(load(text).empty()) << text;
        EXPECT_EQ(printed_, "") << text;
    }
}

TEST_F(CoordinateLoader, BrokenFilePrintsOneLineAndGivesEmptyTable) {
    const char* const broken[] = {
        "{\"a\": {\"top\": 1,",                                              // cut short
        "",                                                                   // empty file
        "{\"a\": {\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4}, \"\xff\": {}}",  // not UTF-8
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",                                         // a second mark
    };
    for (const char* text : broken) {
        EXPECT_TRUE(load(text).empty()) << text;
        EXPECT_TRUE(printed_.starts_with("Error loading JSON: ")) << printed_;
        // Being longer than the prefix plus a line feed means that some reason follows the prefix.
        EXPECT_GT(printed_.size(), std::string("Error loading JSON: \n").size()) << "no reason given";
        // The first line feed must also be the last character, which allows exactly one line.
        // Empty output would pass this check, because npos equals 0 - 1 in size_t, so the prefix
        // check above is needed too.
        EXPECT_EQ(printed_.find('\n'), printed_.size() - 1) << "not one line: " << printed_;
    }
}

TEST_F(CoordinateLoader, UnreadableFilePrintsOneLineAndGivesEmptyTable) {
    struct FailingReads : FileOps {
        std::vector<unsigned char> read_file(const std::filesystem::path& path) override {
            throw std::filesystem::filesystem_error("cannot open the file", path,
                                                    std::make_error_code(std::errc::permission_denied));
        }
    } files;
    // The file has to exist, or the silent path for a missing file could hide the failing read.
    write_text(path_, "{}");
    RegionTable table;
    printed_ = captured_stdout([&] { table = load_coordinates_from_json(path_, files); });
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(printed_.starts_with("Error loading JSON: ")) << printed_;
    // The text of the exception must reach the printed line, so that the user learns the cause.
    EXPECT_NE(printed_.find("cannot open the file"), std::string::npos) << printed_;
}

// One region "r" whose "top" is the given JSON text; the other three are valid.
struct TopCase {
    const char* top_json;
    std::optional<std::int64_t> expected_top;  // no value: the region is skipped
};

// CoordinateLoader already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CoordinateValueRules : public CoordinateLoader, public ::testing::WithParamInterface<TopCase> {};

TEST_P(CoordinateValueRules, ConvertsOrSkips) {
    // The valid region "ok" stands beside the tested one to show that a skipped region does not
    // take others with it. For the parameter 10.9 the second region reads "top": 10.9, "bottom":
    // 20, "left": 30, "right": 40.
    const std::string text = std::string("{\"ok\": {\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4},"
                                         " \"r\": {\"top\": ") +
                             GetParam().top_json + ", \"bottom\": 20, \"left\": 30, \"right\": 40}}";
    const RegionTable table = load(text);
    // A skipped region is not reported either.
    EXPECT_EQ(printed_, "");
    EXPECT_TRUE(table.contains("ok"));
    if (GetParam().expected_top) {
        ASSERT_TRUE(table.contains("r")) << GetParam().top_json;
        EXPECT_EQ(table.at("r"), (Coordinate{*GetParam().expected_top, 20, 30, 40}));
    } else {
        EXPECT_FALSE(table.contains("r")) << GetParam().top_json;
    }
}

// The number 10.9 is cut to 10 and -0.5 to 0, but the text "10.5" is refused, since text must hold
// a whole number. Blanks around it, full-width digits and the underscore in "1_0" are accepted,
// and each of those rows gives 10. A value that does not convert drops the whole region; no
// default takes its place.
INSTANTIATE_TEST_SUITE_P(
    Rules, CoordinateValueRules,
    ::testing::Values(TopCase{"10", 10}, TopCase{"10.9", 10}, TopCase{"-10.9", -10}, TopCase{"-0.5", 0},
                      TopCase{"1e3", 1000}, TopCase{"true", 1}, TopCase{"false", 0},
                      TopCase{"\"1920\"", 1920}, TopCase{"\" \uff11\uff10 \"", 10}, TopCase{"\"1_0\"", 10},
                      TopCase{"\"10.5\"", std::nullopt}, TopCase{"\"0x10\"", std::nullopt},
                      TopCase{"\"\"", std::nullopt}, TopCase{"null", std::nullopt},
                      TopCase{"[1]", std::nullopt}, TopCase{"{\"v\": 1}", std::nullopt},
                      TopCase{"NaN", std::nullopt}, TopCase{"Infinity", std::nullopt},
                      TopCase{"-Infinity", std::nullopt}, TopCase{"1e400", std::nullopt},
                      TopCase{"9223372036854775808", std::nullopt}));

TEST_F(CoordinateLoader, SkipsRegionsThatDoNotConvertAndKeepsTheRest) {
    const RegionTable table = load(R"({
        "no_right": {"top": 1, "bottom": 2, "left": 3},
        "number": 5,
        "array": [1, 2, 3, 4],
        "text": "1,2,3,4",
        "good": {"top": 1, "bottom": 2, "left": 3, "right": 4},
        "Good": {"top": 5, "bottom": 6, "left": 7, "right": 8}
    })");
    EXPECT_EQ(printed_, "");
    // Of six entries two remain: one lacks a member, and three are not objects. "good" and "Good"
    // are separate regions because names are compared with case.
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("good"), (Coordinate{1, 2, 3, 4}));
    EXPECT_EQ(table.at("Good"), (Coordinate{5, 6, 7, 8}));
}

TEST_F(CoordinateLoader, LastDefinitionOfANameCounts) {
    const RegionTable table = load(R"({
        "a": {"top": 1, "bottom": 2, "left": 3, "right": 4},
        "b": {"top": 1, "bottom": 2, "left": 3, "right": 4},
        "a": {"top": 9, "bottom": 9, "left": 9, "right": 9},
        "b": {"top": null, "bottom": 2, "left": 3, "right": 4}
    })");
    // Duplicates are settled before values are converted. The later "b" wins with its null top and
    // is then skipped, so only "a" is left, with its second set of values.
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("a"), (Coordinate{9, 9, 9, 9}));
    EXPECT_FALSE(table.contains("b")) << "an invalid later definition hides the earlier one";
}

TEST_F(CoordinateLoader, KeepsRectanglesThatSelectNothing) {
    const RegionTable table = load(R"({"upside_down": {"top": 50, "bottom": 10, "left": 2000, "right": -1}})");
    // The loader does not check order or screen limits: a top of 50 above a bottom of 10 and a
    // right of -1 come through unchanged. Code that uses the rectangles has to expect this.
    EXPECT_EQ(table.at("upside_down"), (Coordinate{50, 10, 2000, -1}));
}

TEST(ToCoordinate, NeedsAllFourMembers) {
    const json::object full = json::parse(R"({"top": 1, "bottom": 2, "left": 3, "right": 4})").as_object();
    EXPECT_EQ(_to_coordinate(full), (Coordinate{1, 2, 3, 4}));
    for (const char* name : {"top", "bottom", "left", "right"}) {
        json::object partial = full;
        // Each pass starts from a fresh copy of the full object, so exactly one member is missing
        // and then, two lines on, present but not convertible. Both give no value.
        partial.erase(name);
        EXPECT_EQ(_to_coordinate(partial), std::nullopt) << name;
        partial[name] = "abc";
        EXPECT_EQ(_to_coordinate(partial), std::nullopt) << name;
    }
    json::object upper = full;
    upper.erase("top");
    upper["Top"] = 1;
    EXPECT_EQ(_to_coordinate(upper), std::nullopt) << "names are compared with case";
}

}  // namespace
}  // namespace wendrel
