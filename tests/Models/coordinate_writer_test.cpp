/*
 * Checks that saving regions edits the existing JSON file in place of rebuilding it from the
 * table, and that a failed save costs nothing. Most tests write an old file, load the table
 * through the loader, change it, save it and then look at both the reloaded table and the raw
 * text. Fault-injecting file operations make single steps fail, after which the old bytes must
 * still be there and no temporary file may remain.
 */
#include "Models/coordinate_writer.h"

#include "support/console_capture.h"
#include "support/frames.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
namespace json = boost::json;
using testing::FaultyFileOps;
using testing::FileFault;
using testing::FileOp;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

class CoordinateWriter : public ::testing::Test {
protected:
    // Reads through the real loader with the normal file operations, so a save is judged by what
    // the program would see next, and injected faults do not affect the reading.
    RegionTable reload() { return load_coordinates_from_json(path_); }

    TempDir dir_;
    fs::path path_ = dir_ / "config/coordinate.json";
};

// A file as a person keeps it: a byte-order mark, CRLF, a comment member, a
// region the program does not use, an extra member inside a region, and a
// member that is no region at all.
const std::string kHandKeptFile =
    "\xEF\xBB\xBF{\r\n"
    "  \"_comment\": \"1920x1080 の座標\",\r\n"
    "  \"sensyutu\": {\"note\": \"選出\", \"top\": 40, \"bottom\": 140, \"left\": 760, \"right\": 1160},\r\n"
    "  \"myExtraRegion\": {\"top\": 1, \"bottom\": 2, \"left\": 3, \"right\": 4},\r\n"
    "  \"broken\": {\"top\": null, \"bottom\": 2, \"left\": 3, \"right\": 4},\r\n"
    "  \"version\": [1, 2]\r\n"
    "}\r\n";

TEST_F(CoordinateWriter, KeepsWhatItDoesNotKnowAndLoadsBackTheSameRegions) {
    write_text(path_, kHandKeptFile);
    RegionTable edited = reload();
    // Only sensyutu and myExtraRegion load. The comment text, the region with a null top and the
    // version array are not in the table, so the writer has to take them from the old file.
    ASSERT_EQ(edited.size(), 2u);
    edited["sensyutu"] = {41, 139, 761, 1161};
    edited["battle"] = {960, 1060, 1480, 1880};  // a new region

    save_coordinates_to_json(path_, edited);

    // Reloading gives just the three regions of the table, so the entries carried over did not
    // turn into regions.
    EXPECT_EQ(reload(), edited);
    const std::string text = read_text(path_);
    // The byte-order mark and the CRLF line ends are taken over from the old file.
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF{\r\n")) << text;
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
    // Values are kept but their layout is not: "version" was [1, 2] and is now [1,2], and the
    // indent grows from two to four spaces. Inside sensyutu the note keeps its place before the
    // four updated numbers.
    for (const std::string line : {"\r\n    \"_comment\": \"1920x1080 の座標\",\r\n",
                                   "\"sensyutu\": {\"note\": \"選出\", \"top\": 41, \"bottom\": 139, \"left\": 761, "
                                   "\"right\": 1161},\r\n",
                                   "\"broken\": {\"top\": null, \"bottom\": 2, \"left\": 3, \"right\": 4}",
                                   "\"version\": [1,2]", "\"battle\": {\"top\": 960,"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
    }
    // Every CR belongs to a CRLF.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // If the CR were the last character, the index would reach the string's terminating
            // null, which is readable and fails the check.
            EXPECT_EQ(text[i + 1], '\n');
        }
        if (text[i] == '\n') {
            EXPECT_EQ(text[i - 1], '\r');
        }
    }
}

TEST_F(CoordinateWriter, NewFileInAMissingFolderLoadsBack) {
    RegionTable table = testing::game_regions();
    table["負の値"] = {-100, 1080, -2000, 5000};
    // Its top of 10 lies below its bottom of 5. The writer stores such rectangles unchanged, as
    // the loader accepts them.
    table["empty"] = {10, 5, 0, 0};
    save_coordinates_to_json(path_, table);
    EXPECT_EQ(reload(), table);
    // With no old file to follow, no byte-order mark is written.
    EXPECT_FALSE(read_text(path_).starts_with("\xEF\xBB\xBF"));
    EXPECT_FALSE(fs::exists(dir_ / "config/coordinate.json.tmp"));
}

TEST_F(CoordinateWriter, AFailedSaveLeavesTheOldFileUntouched) {
    const struct {
        const char* what;
        FileFault fault;
    } cases[] = {
        {"write cut short", FileFault(FileOp::write, std::errc::no_space_on_device).cut_after(20)},
        {"write refused", FileFault(FileOp::write)},
        {"rename refused", FileFault(FileOp::rename)},
        {"folder refused", FileFault(FileOp::create_directories)},
    };
    // The faults hit different steps: creating the folder, writing in part or not at all, and the
    // final rename. The old content is restored before each pass so that one case can't influence
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_text(path_, kHandKeptFile);
        FaultyFileOps files;
        files.add(c.fault);
        RegionTable table = reload();
        table["sensyutu"].top = 0;
        try {
            save_coordinates_to_json(path_, table, files);
            // ADD_FAILURE does not leave the test, so the old file is still compared when no error
            // was thrown.
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::file_not_writable);
            EXPECT_NE(std::string(e.what()).find("coordinate.json"), std::string::npos) << e.what();
        }
        EXPECT_EQ(read_text(path_), kHandKeptFile);
        EXPECT_FALSE(fs::exists(dir_ / "config/coordinate.json.tmp"));
    }
}

TEST_F(CoordinateWriter, NeverReplacesAFileItCannotKeep) {
    // Cut JSON, an array at the top level and bytes that are not UTF-8 can't be merged with the
    // table. The loader turns such files into an empty table, so without this refusal a load
    // followed by a save would wipe out what the user had written.
    for (const std::string& old : {std::string("{\"sensyutu\": {\"top\": 1,"), std::string("[1, 2, 3]"),
                                  std::string("\xFF\xFE{}")}) {
        SCOPED_TRACE(old);
        write_text(path_, old);
        EXPECT_THROW(save_coordinates_to_json(path_, testing::game_regions()), AppError);
        EXPECT_EQ(read_text(path_), old);
    }
    FaultyFileOps files;
    // The old file has to be read before it can be merged. If that fails, the save stops before it
    // replaces anything.
    files.add(FileFault(FileOp::read));
    write_text(path_, kHandKeptFile);
    EXPECT_THROW(save_coordinates_to_json(path_, testing::game_regions(), files), AppError);
    EXPECT_EQ(read_text(path_), kHandKeptFile);
}

TEST_F(CoordinateWriter, ARegionGivenAsOtherThanAnObjectBecomesOne) {
    write_text(path_, R"({"battle": 5, "winleft": {"top": "40", "bottom": 1e2, "left": true, "right": 9}})");
    RegionTable table = reload();
    // "battle" is the number 5 and no region, while winleft converts its text, exponent and true
    // to 40, 100 and 1. Saving has to put an object where the 5 stood.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at("winleft"), (Coordinate{40, 100, 1, 9}));
    table["battle"] = {1, 2, 3, 4};
    save_coordinates_to_json(path_, table);
    EXPECT_EQ(reload(), table);
}

}  // namespace
}  // namespace wendrel
