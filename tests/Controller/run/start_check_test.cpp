/*
 * Checks the test that a recognition run must pass before it starts, from the files on disk to the
 * Japanese message shown. Folders built in a TempDir go through check_data_folder, whose
 * DataFolderCheck answers two separate questions: run_can_start() says whether the run may begin,
 * and data_folder_text() says what to tell the user. start_refusal then joins such a result with
 * the typed port, and is tested on results filled in by hand, without a folder. An empty string
 * means nothing to report throughout. The tests share no state, and the messages are compared
 * whole, so a change of wording has to be made here too.
 */
#include "Controller/run/start_check.h"

#include "infrastructure/recognition/run_inputs.h"
#include "support/frames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wendrel {
namespace {

using testing::TempDir;

// Every region of the table whose absence ends a run keeps the run from
// starting and is named; every other region of the table only makes a test
// miss, and the run may start without it. A name added to the table is
// checked without a change here.
TEST(StartCheck, FollowsTheTableOfWhatARunReadsRegionByRegion) {
    for (const RunInput* region : run_regions()) {
        SCOPED_TRACE(region->name);
        TempDir dir;
        testing::install_game_files(dir.path());
        RegionTable regions = testing::game_regions();
        // A count of 1 proves that the fixture had the region. Without this, a table name missing
        // from game_regions() would leave the folder unchanged and the case would not test the
        // absence.
        ASSERT_EQ(regions.erase(region->name), 1u);
        // Comes after install_game_files, so that the table lacking the region is the one left in
        // the folder.
        testing::write_coordinate_json(dir.path(), regions);

        const DataFolderCheck check = check_data_folder(dir.path());
        EXPECT_FALSE(check.no_regions);
        EXPECT_FALSE(check.no_templates);
        if (region->when_missing == WhenMissing::run_ends) {
            // Exactly this one name: the other regions are present and must not be reported along
            // with it.
            EXPECT_EQ(check.missing_needed, std::vector<std::string>{region->name});
            EXPECT_FALSE(check.run_can_start());
            EXPECT_EQ(data_folder_text(check),
                      "領域 " + region->name + " がありません。WendrelStudio で作成してください。");
        } else {
            EXPECT_TRUE(check.run_can_start());
            EXPECT_EQ(data_folder_text(check), "");
        }
    }
}

TEST(StartCheck, NamesWhatTheDataFolderLacks) {
    // Builds a step that writes coordinate.json with the given regions left out; without({})
    // writes the full table. The names are captured by value because the step runs later, when the
    // parameter is gone. No images are written.
    const auto without = [](std::vector<std::string> names) {
        return [names](const std::filesystem::path& base) {
            RegionTable regions = testing::game_regions();
            // The count erased is not checked here, so a misspelt name would silently leave the
            // table complete.
            for (const std::string& name : names) regions.erase(name);
            testing::write_coordinate_json(base, regions);
        };
    };
    // Writes only the images and no coordinate.json, so on its own it stands for a folder without
    // regions.
    const auto all_templates = [](const std::filesystem::path& base) {
        for (const std::string& name : testing::game_template_names())
            testing::write_template(base, name, testing::template_picture(name));
    };
    // Runs two steps on the same folder, a before b. Both are held by copy, since the arguments
    // are temporaries in the table below.
    const auto both = [](std::function<void(const std::filesystem::path&)> a,
                         std::function<void(const std::filesystem::path&)> b) {
        return [a, b](const std::filesystem::path& base) {
            a(base);
            b(base);
        };
    };
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        // Kept apart from text because a folder can have something to report and still start:
        // without templates it gives a message and true.
        bool can_start;
        std::string text;
    };
    // Eight names, of which the message joins only the numbered six:
    // "myPokemon、opoPokemon、pokecrop1～6".
    const std::vector<std::string> crops_and_strip = {"myPokemon",  "opoPokemon", "pokecrop1", "pokecrop2",
                                                      "pokecrop3", "pokecrop4",  "pokecrop5", "pokecrop6"};
    const std::vector<Case> cases = {
        {"empty folder", [](const std::filesystem::path&) {}, false,
         "領域とテンプレートがありません。WendrelStudio で作成してください。"},
        {"empty config and image folders",
         [](const std::filesystem::path& base) {
             std::filesystem::create_directories(base / "config");
             std::filesystem::create_directories(base / "image");
             // Valid JSON without a region has to count the same as no file at all.
             testing::write_text(base / "config" / "coordinate.json", "{}");
         },
         false, "領域とテンプレートがありません。WendrelStudio で作成してください。"},
        {"coordinate.json missing", all_templates, false,
         "領域がありません（config/coordinate.json）。WendrelStudio で作成してください。"},
        {"coordinate.json malformed",
         both(all_templates,
              [](const std::filesystem::path& base) {
                  // Cut off after the colon, so it does not parse. The check must report this as
                  // missing regions, not throw.
                  testing::write_text(base / "config" / "coordinate.json", R"({"myPokemon": )");
              }),
         false, "領域がありません（config/coordinate.json）。WendrelStudio で作成してください。"},
        {"only regions the run never reads",
         both(all_templates,
              [](const std::filesystem::path& base) {
                  // A well-formed region, but under a name the run does not read, so it must not
                  // hide that the run's own regions are absent.
                  testing::write_text(base / "config" / "coordinate.json",
                                      R"({"note": {"top": 0, "bottom": 1, "left": 0, "right": 1}})");
              }),
         false, "領域がありません（config/coordinate.json）。WendrelStudio で作成してください。"},
        {"image folder missing", without({}), true,
         "テンプレートがありません（image/）。WendrelStudio で作成してください。"},
        {"image folder without the run's templates",
         both(without({}),
              [](const std::filesystem::path& base) {
                  // The picture of win.jpg under another name: a template is recognised by its
                  // file name, not by its content.
                  testing::write_template(base, "other.jpg", testing::template_picture("win.jpg"));
              }),
         true, "テンプレートがありません（image/）。WendrelStudio で作成してください。"},
        {"without the crop and strip regions", both(all_templates, without(crops_and_strip)), false,
         "領域 myPokemon、opoPokemon、pokecrop1～6 がありません。WendrelStudio で作成してください。"},
        {"without the crop regions and templates", without({"opoPokemon", "pokecrop2", "pokecrop3"}), false,
         "領域 opoPokemon、pokecrop2、pokecrop3 とテンプレートがありません。WendrelStudio で作成してください。"},
        {"without a test's region and template",
         both(without({"battle"}),
              [](const std::filesystem::path& base) {
                  // One of the run's templates is enough to avoid the message, even though the
                  // others are absent.
                  testing::write_template(base, "win.jpg", testing::template_picture("win.jpg"));
              }),
         true, ""},
        {"everything", both(all_templates, without({})), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no files carry over from the case before.
        TempDir dir;
        c.make(dir.path());
        const DataFolderCheck check = check_data_folder(dir.path());
        EXPECT_EQ(check.run_can_start(), c.can_start);
        EXPECT_EQ(data_folder_text(check), c.text);
    }
}

TEST(StartCheck, NamesAPortTextThatIsNoPort) {
    // Blanks at both ends, the ideographic space U+3000 included, are dropped before the text is
    // judged. So blanks alone count as empty, and " 0 " is quoted as 「0」.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"4455", ""},
        {" 4455\u3000", ""},
        {"\uff14\uff14\uff15\uff15", ""},  // full-width digits are a number, as in every field
        {"", "ポートが空です。OBS の WebSocket サーバー設定のポートを入れてください。"},
        {" \u3000", "ポートが空です。OBS の WebSocket サーバー設定のポートを入れてください。"},
        {"abc", "ポート「abc」は 1～65535 の数ではありません。"},
        {" 0 ", "ポート「0」は 1～65535 の数ではありません。"},
        {"65536", "ポート「65536」は 1～65535 の数ではありません。"},
        {"44.55", "ポート「44.55」は 1～65535 の数ではありません。"},
    };
    // The brackets make leading and trailing blanks visible when a case fails.
    for (const auto& [text, fault] : cases) EXPECT_EQ(port_fault(text), fault) << "[" << text << "]";
}

// 起動 is refused for the port first, then for a region whose absence would
// end the run; a folder that lacks only templates or a test's region lets
// the run start.
TEST(StartCheck, RefusesAStartForThePortThenForTheRegionsARunNeeds) {
    DataFolderCheck complete;
    DataFolderCheck no_templates;
    no_templates.no_templates = true;
    DataFolderCheck empty;
    empty.no_regions = empty.no_templates = true;
    // Both flags are set and every needed region is listed, yet the refusal expected below is the
    // short general one, not a list of names.
    for (const RunInput* input : regions_a_run_needs()) empty.missing_needed.push_back(input->name);
    DataFolderCheck one_crop;
    one_crop.missing_needed = {"pokecrop4"};
    const struct {
        std::string port;
        // Refers to the results declared above, which therefore have to outlive the table.
        const DataFolderCheck& check;
        std::string refusal;
    } cases[] = {
        {"4455", complete, ""},
        {"4455", no_templates, ""},
        {"4455", empty, "領域とテンプレートがありません。WendrelStudio で作成してください。"},
        {"4455", one_crop, "領域 pokecrop4 がありません。WendrelStudio で作成してください。"},
        {"", empty, "ポートが空です。OBS の WebSocket サーバー設定のポートを入れてください。"},
        {"x", complete, "ポート「x」は 1～65535 の数ではありません。"},
    };
    for (const auto& c : cases) EXPECT_EQ(start_refusal(c.port, c.check), c.refusal) << c.port << " " << c.refusal;
}

TEST(StartCheck, ListsNamesWithNumberedRunsTakenTogether) {
    // Three or more consecutive numbers after the same prefix become a range; two stay separate.
    // For 2, 3, 4, 6 the gap at 5 ends the range, giving "pokecrop2～4、pokecrop6". In banme1,
    // banme2, pokecrop3, pokecrop4 the numbers run on, but the prefix changes, so nothing is
    // joined.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, ""},
        {{"myPokemon"}, "myPokemon"},
        {{"pokecrop1", "pokecrop2"}, "pokecrop1、pokecrop2"},
        {{"pokecrop1", "pokecrop2", "pokecrop3"}, "pokecrop1～3"},
        {{"pokecrop2", "pokecrop3", "pokecrop4", "pokecrop6"}, "pokecrop2～4、pokecrop6"},
        {{"myPokemon", "pokecrop1", "pokecrop3", "pokecrop4", "pokecrop5"}, "myPokemon、pokecrop1、pokecrop3～5"},
        {{"banme1", "banme2", "pokecrop3", "pokecrop4"}, "banme1、banme2、pokecrop3、pokecrop4"},
        {{"a01", "a02", "a03"}, "a01、a02、a03"},  // a leading zero is no plain count
    };
    for (const auto& [names, text] : cases) EXPECT_EQ(name_list(names), text) << text;
}

}  // namespace
}  // namespace wendrel
