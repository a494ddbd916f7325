/*
 * Exercises the settings file and the credential store together, in a temporary folder with an
 * in-memory store. Three paths are covered: writing the JSON text byte for byte; saving a model,
 * where the password goes to the store first and the file is then replaced through a temporary
 * one; and loading at start, where a password still in the file is moved to the store. Faults are
 * set through the store's flags or a file-operations object passed in, and the tests then compare
 * what is left in the file and in the store.
 */
#include "Models/settings_file.h"

#include "support/console_capture.h"
#include "support/faulty_file_ops.h"
#include "support/in_memory_credential_store.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace wendrel {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;
using testing::read_text;
using testing::captured_stdout;
using testing::TempDir;
using testing::write_text;
using testing::InMemoryCredentialStore;

// The file a save writes for the defaults, with "{EOL}" for the line end.
constexpr const char* kDefaultFile =
    "{{EOL}"
    "  \"obs_port\": \"\",{EOL}"
    "  \"obs_source_name\": \"\",{EOL}"
    "  \"select_scene_source_name\": \"\",{EOL}"
    "  \"battle_scene_source_name\": \"\",{EOL}"
    "  \"other_scene_source_name\": \"\",{EOL}"
    "  \"capture_interval_ms\": 3000,{EOL}"
    "  \"win_count\": 0,{EOL}"
    "  \"lose_count\": 0,{EOL}"
    "  \"battle_time_minutes\": 20{EOL}"
    "}";

// The saved file's line end: CR LF on Windows, where the program runs for
// its users; LF elsewhere.
#ifdef _WIN32
const std::string kSavedLineEnd = "\r\n";
#else
const std::string kSavedLineEnd = "\n";
#endif

// Replaces marks until none is left, so eol must not contain the mark itself or the loop would not
// end. In "{{EOL}" the search finds position 1, because at 0 the text reads "{{EOL"; replacing the
// five characters there leaves the opening brace followed by the line end.
std::string with_line_end(std::string text, const std::string& eol) {
    for (std::size_t pos; (pos = text.find("{EOL}")) != std::string::npos;) text.replace(pos, 5, eol);
    return text;
}

TEST(SettingsJsonText, DefaultsAreWrittenByteExact) {
    const json::object dict = ConfigModel().to_dict();
    EXPECT_EQ(settings_json_text(dict, "\r\n"), with_line_end(kDefaultFile, "\r\n"));
    EXPECT_EQ(settings_json_text(dict, "\n"), with_line_end(kDefaultFile, "\n"));
    // Without a line-end argument the text must use the platform's own, the one a saved file has.
    EXPECT_EQ(settings_json_text(dict), with_line_end(kDefaultFile, kSavedLineEnd));
}

TEST(SettingsJsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
    json::object dict;
    dict["obs_source_name"] = "日本語 \"q\" \\ / \b\f\n\r\t \x01\x1f\x7f é";
    dict["win_count"] = -12;
    EXPECT_EQ(settings_json_text(dict, "\n"),
              "{\n"
              "  \"obs_source_name\": \"日本語 \\\"q\\\" \\\\ / \\b\\f\\n\\r\\t \\u0001\\u001f\x7f é\",\n"
              "  \"win_count\": -12\n"
              "}");
}

// GoogleTest builds a new fixture for each TEST_F, so no test sees another's folder or store. A
// test that loops over cases shares one fixture among them and has to reset the file and the
// store's flags itself.
class SettingsFile : public ::testing::Test {
protected:
    fs::path settings_path() const { return settings_file_path(dir_.path()); }

    // Writes the settings file, reads it back, and keeps what was printed.
    json::object load(const std::string& text) {
        write_text(settings_path(), text);
        json::object dict;
        printed_ = captured_stdout([&] { dict = load_settings_object(dir_.path()); });
        return dict;
    }

    TempDir dir_;
    InMemoryCredentialStore store_;
    std::string printed_;
};

TEST_F(SettingsFile, PathIsConfigSettingsJsonUnderTheBase) {
    EXPECT_EQ(settings_path(), dir_.path() / "config" / "settings.json");
}

TEST_F(SettingsFile, MissingFileGivesEmptyObject) {
    EXPECT_TRUE(load_settings_object(dir_.path()).empty());
}

TEST_F(SettingsFile, UnusableFileGivesEmptyObjectSilently) {
    // In turn: a byte-order mark, an object with no end, an array, a bare string, an empty file,
    // and the byte 0xff, which cannot occur in UTF-8. A partly readable text such as the second
    // gives no members at all, not the win_count already seen.
    const char* const unusable[] = {
        "\xEF\xBB\xBF{\"win_count\": 3}",  // a byte-order mark is not accepted here
        "{\"win_count\": 3",
        "[{\"win_count\": 3}]",
        "\"text\"",
        "",
        "{\"obs_port\": \"\xff\"}",
    };
    for (const char* text : unusable) {
        EXPECT_TRUE(load(text).empty()) << text;
        EXPECT_EQ(printed_, "") << text;
    }
}

TEST_F(SettingsFile, UnreadableFileGivesEmptyObject) {
    // Only the read is replaced. The error is the kind std::filesystem uses for a file that exists
    // but may not be opened, and load_settings_object has to catch it.
    struct FailingReads : FileOps {
        std::vector<unsigned char> read_file(const fs::path& path) override {
            throw fs::filesystem_error("cannot open the file", path,
                                       std::make_error_code(std::errc::permission_denied));
        }
    } files;
    // The file on disk is valid, so an empty result can come only from the failed read.
    write_text(settings_path(), "{\"win_count\": 3}");
    EXPECT_TRUE(load_settings_object(dir_.path(), files).empty());
}

TEST_F(SettingsFile, ReadsTheTopLevelObjectWithTheLastOfDuplicates) {
    const json::object dict = load(R"({"win_count": 1, "x": NaN, "win_count": 2})");
    // Three members are written but the repeated win_count counts once; the bare NaN arrives as
    // the text "NaN".
    EXPECT_EQ(dict.size(), 2u);
    EXPECT_EQ(dict.at("win_count").as_int64(), 2);
    EXPECT_EQ(dict.at("x").as_string(), "NaN");
}

TEST_F(SettingsFile, SaveCreatesConfigAndWritesTheExactText) {
    const ConfigModel model(ConfigFields{"4455", "", "ゲーム", "選出", "", "", 3000, 12, 3, 25});
    write_settings_file(dir_.path(), model, store_);
    // The first comparison ties the file to settings_json_text, the second to literal text, so an
    // error shared by the save and that function would still show.
    EXPECT_EQ(read_text(settings_path()), settings_json_text(model.to_dict()));
    EXPECT_EQ(read_text(settings_path()),
              with_line_end("{{EOL}"
                            "  \"obs_port\": \"4455\",{EOL}"
                            "  \"obs_source_name\": \"ゲーム\",{EOL}"
                            "  \"select_scene_source_name\": \"選出\",{EOL}"
                            "  \"battle_scene_source_name\": \"\",{EOL}"
                            "  \"other_scene_source_name\": \"\",{EOL}"
                            "  \"capture_interval_ms\": 3000,{EOL}"
                            "  \"win_count\": 12,{EOL}"
                            "  \"lose_count\": 3,{EOL}"
                            "  \"battle_time_minutes\": 25{EOL}"
                            "}",
                            kSavedLineEnd));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "config"), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// The lighter pace is saved as the tenth member, after the nine.
TEST_F(SettingsFile, SaveWritesLightPaceLastWhenOn) {
    const ConfigModel model(ConfigFields{"4455", "", "", "", "", "", 3000, 0, 0, 20, true});
    write_settings_file(dir_.path(), model, store_);
    const std::string text = read_text(settings_path());
    const std::string tail = with_line_end("  \"battle_time_minutes\": 20,{EOL}  \"light_pace\": true{EOL}}", kSavedLineEnd);
    // Needed before the subtraction below: both sizes are unsigned, and a shorter text would wrap
    // round to a huge offset.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_TRUE(ConfigModel::from_dict(load_settings_object(dir_.path()))->snapshot().light_pace);
}

TEST_F(SettingsFile, SavedFileReadsBackAsTheSameRecord) {
    // The password is empty because the file does not carry it, and any other value would make the
    // records differ. The texts need several kinds of escape: a tab, quotes, backslashes, 0x01 and
    // a line end. The negative numbers must come back as they are, with no lower limit applied.
    const ConfigFields fields{"4455", "", "ソース\t\"1\"", "\\選出\\", "\x01", "改行\r\n", -1, 0, 99, -5};
    const ConfigModel model(fields);
    write_settings_file(dir_.path(), model, store_);
    EXPECT_EQ(ConfigModel::from_dict(load_settings_object(dir_.path()))->snapshot(), fields);
}

TEST_F(SettingsFile, SaveReplacesTheOldFileAndDropsUnknownMembers) {
    // A save writes the model's members and takes nothing over from the old file, so extra is
    // lost.
    write_text(settings_path(), R"({"extra": 1, "win_count": 5, "obs_password": "old"})");
    auto model = ConfigModel::from_dict(load_settings_object(dir_.path()));
    write_settings_file(dir_.path(), *model, store_);
    const json::object saved = load_settings_object(dir_.path());
    EXPECT_EQ(saved.size(), 9u);
    EXPECT_FALSE(saved.contains("extra"));
    EXPECT_FALSE(saved.contains("obs_password"));
    EXPECT_EQ(saved.at("win_count").as_int64(), 5);
}

// Writes cut short, or a rename that fails: the old file stays whole.
class BrokenWrites : public FileOps {
public:
    bool cut_write = false;
    bool fail_rename = false;

    void write_file(const fs::path& path, std::span<const unsigned char> bytes) override {
        if (cut_write) {
            // Leaves half of the bytes on disk before throwing, as a full disk would, so a save
            // writing straight into settings.json would destroy the old text.
            FileOps::write_file(path, bytes.first(bytes.size() / 2));
            throw fs::filesystem_error("cannot write the file", path, std::make_error_code(std::errc::no_space_on_device));
        }
        FileOps::write_file(path, bytes);
    }
    void rename_file(const fs::path& from, const fs::path& to) override {
        if (fail_rename) {
            throw fs::filesystem_error("cannot rename the file", from, to,
                                       std::make_error_code(std::errc::permission_denied));
        }
        FileOps::rename_file(from, to);
    }
};

// A save whose file step fails says so by its kind, naming the file.
void expect_not_writable(const std::function<void()>& save) {
    try {
        save();
        // Reached only when save returns normally. An exception of another type is not caught here
        // and fails the test through GoogleTest.
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::file_not_writable);
        // The detail is the path relative to the base folder with a forward slash, the same text
        // on each platform.
        EXPECT_EQ(e.detail(), "config/settings.json");
        EXPECT_NE(std::string(e.what()).find("settings.json"), std::string::npos) << e.what();
    }
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileWhole) {
    const std::string old_text = "{\"win_count\": 7}";
    // First round: the write breaks off halfway. Second round: the write succeeds and the rename
    // fails.
    for (const bool cut : {true, false}) {
        write_text(settings_path(), old_text);
        BrokenWrites files;
        files.cut_write = cut;
        files.fail_rename = !cut;
        const ConfigModel model(ConfigFields{"4455", "pw", "s", "", "", "", 1, 2, 3, 4});
        expect_not_writable([&] { write_settings_file(dir_.path(), model, store_, files); });
        // Holds only if the new text goes to a second file and replaces the old one by the rename.
        EXPECT_EQ(read_text(settings_path()), old_text) << cut;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "config"), fs::directory_iterator()), 1)
            << "the temporary file is removed";
        // The password was stored before the file step: it is not lost.
        EXPECT_EQ(store_.entry, "pw") << cut;
    }
}

TEST_F(SettingsFile, FolderThatCannotBeCreatedFailsTheSave) {
    // A plain file named config blocks the creation of the folder of that name; the error must
    // still name settings.json.
    write_text(dir_ / "config", "a file where the folder should be");
    const ConfigModel model;
    expect_not_writable([&] { write_settings_file(dir_.path(), model, store_); });
}

TEST_F(SettingsFile, PasswordGoesToTheStoreNeverToTheFile) {
    ConfigModel model(ConfigFields{"4455", "ｓｅｃｒｅｔ pw", "", "", "", "", 3000, 0, 0, 20});
    write_settings_file(dir_.path(), model, store_);
    EXPECT_EQ(store_.entry, "ｓｅｃｒｅｔ pw");
    EXPECT_EQ(read_text(settings_path()).find("ｓｅｃｒｅｔ"), std::string::npos);

    // An empty password removes the entry.
    model.with_lock([](ConfigFields& f) { f.obs_password.clear(); });
    write_settings_file(dir_.path(), model, store_);
    EXPECT_EQ(store_.entry, std::nullopt);
}

TEST_F(SettingsFile, StoreThatCannotBeWrittenFailsTheSaveWithoutShowingThePassword) {
    // An older file that still holds the password: it must survive a save
    // whose store write fails, or the password would be lost.
    const std::string older = R"({"obs_password": "hunter2", "win_count": 1})";
    write_text(settings_path(), older);
    store_.fail_writes = true;
    // The text asks for a write, the empty password for a removal; fail_writes must stop both
    // before the file is touched.
    for (const char* password : {"hunter2", ""}) {
        const ConfigModel model(ConfigFields{"", password, "", "", "", "", 3000, 4, 0, 20});
        try {
            write_settings_file(dir_.path(), model, store_);
            FAIL() << "no error";
        } catch (const CredentialStoreError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("credential store could not be written"), std::string::npos) << message;
            // An empty text is found at position 0 of any message, so this check makes sense only
            // for a real password.
            if (*password) {
                EXPECT_EQ(message.find(password), std::string::npos) << message;
            }
        }
        // The file is left as it was.
        EXPECT_EQ(read_text(settings_path()), older);
    }
}

TEST_F(SettingsFile, StoreEntryReplacesThePasswordOfTheFile) {
    const auto model = ConfigModel::from_dict(load(R"({"obs_password": "from-file"})"));
    store_.entry = "from-store";
    load_password_from_store(*model, store_);
    EXPECT_EQ(model->snapshot().obs_password, "from-store");
}

TEST_F(SettingsFile, OlderFilePasswordMovesToTheStoreOnSave) {
    const auto model = ConfigModel::from_dict(load(R"({"obs_password": "from-file", "obs_port": "4455"})"));
    // The store is empty, so this call leaves the file's password in the model; the save below is
    // what moves it.
    load_password_from_store(*model, store_);
    EXPECT_EQ(model->snapshot().obs_password, "from-file");

    write_settings_file(dir_.path(), *model, store_);
    EXPECT_EQ(store_.entry, "from-file");
    EXPECT_FALSE(load_settings_object(dir_.path()).contains("obs_password"));
    EXPECT_EQ(read_text(settings_path()).find("from-file"), std::string::npos);
}

TEST_F(SettingsFile, StoreThatCannotBeReadPrintsOneLineAndKeepsTheFilePassword) {
    const auto model = ConfigModel::from_dict(load(R"({"obs_password": "file-secret"})"));
    store_.entry = "store-secret";
    store_.fail_reads = true;
    const std::string printed = captured_stdout([&] { load_password_from_store(*model, store_); });
    EXPECT_EQ(model->snapshot().obs_password, "file-secret");
    EXPECT_NE(printed.find("credential store"), std::string::npos) << printed;
    // The first line break must be the last character, which allows one line only. Empty output
    // would pass too, as npos equals 0 - 1 in size_t, but the check above has ruled that out.
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
    // Both passwords contain "secret", so one search covers the file's and the store's.
    EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
}

// What a program starts with: a file that can't be used still leaves the
// password of the store, and a store that can't be read the rest of the file.
TEST_F(SettingsFile, ProgramsStartWithTheFileAndThePasswordOfTheStore) {
    // The port, password and win_count are what the model must hold after loading;
    // battle_time_minutes is in none of the files and so stays 20 throughout.
    struct Case {
        const char* name;
        std::optional<std::string> file;  // no value: no file
        std::optional<std::string> stored;
        bool store_fails;
        std::string port;
        std::string password;
        std::int64_t win_count;
    };
    // The file and the store fail independently: a file with a byte-order mark loses its port and
    // win_count but the store still gives "pw", while an unreadable store leaves the file's "old"
    // in use. With both broken, the defaults remain.
    const Case cases[] = {
        {"no file, empty store", std::nullopt, std::nullopt, false, "", "", 0},
        {"byte-order mark", "\xEF\xBB\xBF{\"obs_port\": \"4455\", \"win_count\": 3}", "pw", false, "", "pw", 0},
        {"not JSON", "{\"obs_port\": \"4455\"", "pw", false, "", "pw", 0},
        {"broken file, store unreadable", "[1, 2]", "pw", true, "", "", 0},
        {"file and store", R"({"obs_port": "4455", "obs_password": "old", "win_count": 3})", "pw", false, "4455",
         "pw", 3},
        {"file password, empty store", R"({"obs_port": "4455", "obs_password": "old"})", std::nullopt, false, "4455",
         "old", 0},
        {"file password, store unreadable", R"({"obs_password": "old", "win_count": 3})", "pw", true, "", "old", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings_path());
        if (c.file) write_text(settings_path(), *c.file);
        store_.entry = c.stored;
        store_.fail_reads = c.store_fails;
        std::unique_ptr<ConfigModel> model;
        const std::string printed = captured_stdout([&] { model = load_config_model(dir_.path(), store_); });
        ASSERT_NE(model, nullptr);
        const ConfigFields f = model->snapshot();
        EXPECT_EQ(f.obs_port, c.port);
        EXPECT_EQ(f.obs_password, c.password);
        EXPECT_EQ(f.win_count, c.win_count);
        EXPECT_EQ(f.battle_time_minutes, 20);
        // Only the unreadable store prints; a broken file is passed over without a word.
        EXPECT_EQ(printed.empty(), !c.store_fails) << printed;
    }
}

// --- the move of an older file's password, at start ----------------------------

// An older settings file still holds the password in clear text. At start it
// goes to the credential store and out of the file, every other byte of the
// file kept; when the store can't take it (or the file can't be replaced) the
// file stays exactly as it was and the run uses its password. Either way the
// next start finds the password in the store alone.
TEST_F(SettingsFile, StartMovesAnOlderFilePasswordToTheStore) {
    using Outcome = PasswordMove::Outcome;
    // CR LF line ends and a name outside ASCII show whether the file is edited in place or written
    // anew.
    const std::string older =
        "{\r\n  \"obs_port\": \"4455\",\r\n  \"obs_password\": \"hunter2\",\r\n  \"obs_source_name\": \"ゲーム\",\r\n"
        "  \"win_count\": 3\r\n}";
    const std::string older_moved =
        "{\r\n  \"obs_port\": \"4455\",\r\n  \"obs_source_name\": \"ゲーム\",\r\n  \"win_count\": 3\r\n}";
    // Sent through the model, 2.9 would become 2 and "other" would be lost, so this text shows
    // that a file without a password is not rewritten. The "}" inside a string would mislead code
    // that looks for the end of the object by braces alone.
    const std::string none_moved = R"({"obs_port": "4455", "win_count": 2.9, "other": [1, {"a": "}"}]})";
    // The three flags hold for the first start only; the second start in the loop runs without
    // faults.
    struct Case {
        const char* name;
        std::optional<std::string> file;  // no value: no file
        std::optional<std::string> stored;
        bool store_refuses_writes;
        bool store_unreadable;
        bool file_not_replaceable;
        Outcome outcome;
        std::optional<std::string> file_after;  // no value: no file
        std::optional<std::string> stored_after;
        std::string password;  // what this run uses
    };
    const Case cases[] = {
        {"older file, empty store", older, std::nullopt, false, false, false, Outcome::moved, older_moved, "hunter2",
         "hunter2"},
        {"older file, store refuses", older, std::nullopt, true, false, false, Outcome::kept, older, std::nullopt,
         "hunter2"},
        {"older file, store unreadable", older, std::nullopt, false, true, false, Outcome::kept, older, std::nullopt,
         "hunter2"},
        {"older file, file not replaceable", older, std::nullopt, false, false, true, Outcome::kept, older, "hunter2",
         "hunter2"},
        // The store's entry counts over the file's and stays.
        {"older file, store has an entry", older, "newer", false, false, false, Outcome::moved, older_moved, "newer",
         "newer"},
        {"password last", "{\n  \"win_count\": 2.9,\n  \"obs_password\": \"hunter2\"\n}", std::nullopt, false, false,
         false, Outcome::moved, "{\n  \"win_count\": 2.9\n}", "hunter2", "hunter2"},
        {"password alone", R"({ "obs_password" : "hunter2" })", std::nullopt, false, false, false, Outcome::moved,
         "{ }", "hunter2", "hunter2"},
        // Twice (the later counts), once with an escaped name; a member of the
        // same name inside another member is not the password.
        {"edited by hand",
         R"({"obs_password":"old","extra":{"obs_password":"inner"},"obs\u005fpassword" : "hunter2" ,"battle_time_minutes":-5})",
         std::nullopt, false, false, false, Outcome::moved, R"({"extra":{"obs_password":"inner"},"battle_time_minutes":-5})",
         "hunter2", "hunter2"},
        // An empty password is no entry: nothing to store, still taken out.
        {"empty password", R"({"obs_password": "", "obs_port": "4455"})", std::nullopt, false, false, false,
         Outcome::moved, R"({"obs_port": "4455"})", std::nullopt, ""},
        {"number as password", R"({"obs_password": 1234})", std::nullopt, false, false, false, Outcome::moved, "{}",
         "1234", "1234"},
        {"no password", none_moved, "pw", false, false, false, Outcome::none, none_moved, "pw", "pw"},
        {"no password, store refuses", none_moved, std::nullopt, true, false, false, Outcome::none, none_moved,
         std::nullopt, ""},
        {"no file", std::nullopt, std::nullopt, false, false, false, Outcome::none, std::nullopt, std::nullopt, ""},
        // A file that can't be read as settings is not touched.
        {"byte-order mark", "\xEF\xBB\xBF{\"obs_password\": \"hunter2\"}", std::nullopt, false, false, false,
         Outcome::none, "\xEF\xBB\xBF{\"obs_password\": \"hunter2\"}", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(settings_path());
        if (c.file) write_text(settings_path(), *c.file);
        store_.entry = c.stored;
        store_.fail_writes = c.store_refuses_writes;
        store_.fail_reads = c.store_unreadable;
        testing::FaultyFileOps files;
        if (c.file_not_replaceable) files.add(testing::FileFault(testing::FileOp::rename));

        StartSettings start;
        const std::string printed = captured_stdout([&] { start = load_settings_at_start(dir_.path(), store_, files); });
        ASSERT_NE(start.model, nullptr);
        EXPECT_EQ(start.password_move.outcome, c.outcome);
        EXPECT_EQ(start.password_move.reason.empty(), c.outcome != Outcome::kept) << start.password_move.reason;
        EXPECT_EQ(start.model->snapshot().obs_password, c.password);
        if (c.file_after) {
            EXPECT_EQ(read_text(settings_path()), *c.file_after);
        } else {
            EXPECT_FALSE(fs::exists(settings_path()));
        }
        // Neither a finished move nor a failed rename may leave the temporary file behind.
        EXPECT_FALSE(fs::exists(settings_path().string() + ".tmp"));
        EXPECT_EQ(store_.entry, c.stored_after);
        // A line for a move made or refused, never the password itself.
        EXPECT_EQ(printed.empty(), c.outcome == Outcome::none && !c.store_unreadable) << printed;
        EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
        // With no file there is nothing for read_text to read below.
        if (c.outcome == Outcome::none && !c.file) continue;

        // The next start, with the store working: the password comes from the
        // store, the file holds none, and a password kept is moved now.
        store_.fail_writes = false;
        store_.fail_reads = false;
        const std::string file_before = read_text(settings_path());
        StartSettings next;
        captured_stdout([&] { next = load_settings_at_start(dir_.path(), store_); });
        // A kept password is moved now; a moved one, or none, leaves nothing to do.
        EXPECT_EQ(next.password_move.outcome, c.outcome == Outcome::kept ? Outcome::moved : Outcome::none);
        if (c.outcome != Outcome::none) {
            EXPECT_FALSE(load_settings_object(dir_.path()).contains("obs_password"));
            // The fallback covers the row with an empty password, where the store has no entry and
            // the model must hold an empty text.
            EXPECT_EQ(next.model->snapshot().obs_password, store_.entry.value_or(""));
            EXPECT_EQ(next.model->snapshot().obs_password, c.password);
        }
        // Limited to moved: a second start may not touch a file already cleared, while for kept
        // this start does change it.
        if (c.outcome == Outcome::moved) {
            EXPECT_EQ(read_text(settings_path()), file_before);
        }
    }
}

}  // namespace
}  // namespace wendrel
