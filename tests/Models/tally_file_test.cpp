#include "Models/tally_file.h"

#include "Models/config_model.h"
#include "Models/settings_file.h"
#include "support/in_memory_credential_store.h"
#include "support/temp_dir.h"
#include "utils/app_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace wendrel {
namespace {
namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_bytes;
using testing::write_text;
using testing::InMemoryCredentialStore;

#ifdef _WIN32
const std::string kEol = "\r\n";
#else
const std::string kEol = "\n";
#endif

// The file a save writes, with the given port and counts and the defaults
// elsewhere.
std::string saved_text(const std::string& port, int win, int lose) {
    ConfigFields f;
    f.obs_port = port;
    f.win_count = win;
    f.lose_count = lose;
    return settings_json_text(fields_to_dict(f));
}

// Real files, with failures on demand; a write can be held until the test
// lets it go.
class FailingFiles : public FileOps {
public:
    bool fail_read = false;
    bool fail_write = false;
    std::atomic<int> writes{0};
    std::promise<void> held_write_began;
    std::shared_future<void> release_write;

    std::vector<unsigned char> read_file(const fs::path& path) override {
        if (fail_read) throw std::system_error(std::make_error_code(std::errc::permission_denied), "read");
        return FileOps::read_file(path);
    }
    void write_file(const fs::path& path, std::span<const unsigned char> bytes) override {
        if (release_write.valid()) {
            held_write_began.set_value();
            release_write.wait();
        }
        ++writes;
        if (fail_write) throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write");
        FileOps::write_file(path, bytes);
    }
};

class TallyFile : public ::testing::Test {
protected:
    fs::path settings() const { return settings_file_path(dir.path()); }
    ConfigFields load_back() const { return ConfigModel::fields_from_dict(load_settings_object(dir.path())); }

    TempDir dir;
    FailingFiles files;
};

TEST_F(TallyFile, WithoutAFileTheOthersTakeTheirDefaults) {
    write_tallies_to_settings_file(dir.path(), 7, 3, files);
    EXPECT_EQ(read_text(settings()), saved_text("", 7, 3));
    EXPECT_EQ(load_back().win_count, 7);
    EXPECT_EQ(load_back().lose_count, 3);
}

// Every other member keeps what the file gives it, written as the settings
// writer writes it; members of no field are dropped as a save drops them.
TEST_F(TallyFile, EveryOtherMemberKeepsTheValueOfTheFile) {
    write_text(settings(),
               "{\"battle_time_minutes\": \"３０\", \"obs_port\": 4455, \"win_count\": 1,"
               " \"obs_source_name\": \"ゲーム\\n画面\", \"unknown\": [1], \"capture_interval_ms\": 2.9,"
               " \"light_pace\": true}");
    write_tallies_to_settings_file(dir.path(), 12, 4, files);

    ConfigFields expected;
    expected.obs_port = "4455";
    expected.obs_source_name = "ゲーム\n画面";
    expected.capture_interval_ms = 2;
    expected.win_count = 12;
    expected.lose_count = 4;
    expected.battle_time_minutes = 30;
    expected.light_pace = true;
    EXPECT_EQ(read_text(settings()), settings_json_text(fields_to_dict(expected)));
    EXPECT_EQ(load_back(), expected);
}

// A file from before the password moved to the credential store keeps it:
// the store may not hold it yet, and the next start would lose it.
TEST_F(TallyFile, AnOlderFilesPasswordStays) {
    write_text(settings(), "{\"obs_port\": \"4455\", \"obs_password\": \"pw \\\"1\\\"\"}");
    write_tallies_to_settings_file(dir.path(), 2, 0, files);
    const std::string text = read_text(settings());
    const std::string expected_start =
        "{" + kEol + "  \"obs_port\": \"4455\"," + kEol + "  \"obs_password\": \"pw \\\"1\\\"\"," + kEol +
        "  \"obs_source_name\": \"\",";
    EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << text;
    EXPECT_EQ(load_back().obs_password, "pw \"1\"");
    EXPECT_EQ(load_back().win_count, 2);
}

// A file that is not a JSON object is never overwritten: what it holds
// would be lost.
TEST_F(TallyFile, AFileThatIsNoJsonObjectIsLeftAsItIs) {
    const std::vector<std::vector<unsigned char>> contents = {
        {0xEF, 0xBB, 0xBF, '{', '}'},          // a byte-order mark
        {'{', '"', 'a', '"', ':'},             // cut short
        {'[', '1', ',', '2', ']'},             // an array
        {'"', 0xFF, '"'},                      // not UTF-8
        {},                                    // empty
    };
    for (const auto& bytes : contents) {
        SCOPED_TRACE(std::string(bytes.begin(), bytes.end()));
        write_bytes(settings(), bytes);
        files.writes.store(0);
        EXPECT_THROW(write_tallies_to_settings_file(dir.path(), 1, 1, files), UnreadableSettingsFile);
        EXPECT_EQ(testing::read_bytes(settings()), bytes);
        EXPECT_EQ(files.writes.load(), 0);
    }
}

TEST_F(TallyFile, AFileThatCannotBeReadIsLeftAsItIs) {
    write_text(settings(), "{\"obs_port\": \"1\"}");
    files.fail_read = true;
    EXPECT_THROW(write_tallies_to_settings_file(dir.path(), 1, 1, files), UnreadableSettingsFile);
    EXPECT_EQ(files.writes.load(), 0);
    EXPECT_EQ(read_text(settings()), "{\"obs_port\": \"1\"}");
}

TEST_F(TallyFile, AFailedWriteKeepsTheOldFileWhole) {
    write_text(settings(), saved_text("4455", 5, 5));
    files.fail_write = true;
    try {
        write_tallies_to_settings_file(dir.path(), 6, 5, files);
        FAIL() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::file_not_writable);
        EXPECT_EQ(e.detail(), "config/settings.json");
    }
    EXPECT_EQ(read_text(settings()), saved_text("4455", 5, 5));
    EXPECT_FALSE(fs::exists(fs::path(settings()).concat(".tmp")));
}

// A save pressed while the tally is being written waits for it, and the
// tally never brings back what the save replaced.
TEST_F(TallyFile, ASaveAndTheTallyNeverInterleave) {
    write_text(settings(), saved_text("1111", 0, 0));
    std::promise<void> release;
    files.release_write = release.get_future().share();
    std::thread tally([&] { write_tallies_to_settings_file(dir.path(), 5, 0, files); });
    files.held_write_began.get_future().wait();  // the tally has read the file

    ConfigFields edited;
    edited.obs_port = "2222";
    edited.win_count = 5;
    ConfigModel model(edited);
    InMemoryCredentialStore store;
    std::thread save([&] { write_settings_file(dir.path(), model, store); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the save has its chance to go first
    release.set_value();
    tally.join();
    save.join();
    EXPECT_EQ(load_back().obs_port, "2222");
    EXPECT_EQ(load_back().win_count, 5);
}


// A store that holds the password's write until the test lets it go, as a
// keychain asking to be unlocked does.
class HeldCredentialStore : public InMemoryCredentialStore {
public:
    std::promise<void> write_began;
    std::shared_future<void> release;
    void write_password(const std::string& password) override {
        write_began.set_value();
        release.wait();
        InMemoryCredentialStore::write_password(password);
    }
};

// A result counted and written while a save waits on the credential store is
// not taken back by the save: the save writes the counts of the moment it
// writes the file.
TEST_F(TallyFile, ASaveWaitingOnTheStoreWritesTheTallyOfItsWrite) {
    write_text(settings(), saved_text("1111", 5, 0));
    ConfigFields fields;
    fields.obs_password = "secret";
    fields.win_count = 5;
    ConfigModel model(fields);
    HeldCredentialStore store;
    std::promise<void> release;
    store.release = release.get_future().share();
    std::thread save([&] { write_settings_file(dir.path(), model, store); });
    store.write_began.get_future().wait();

    model.with_lock([](ConfigFields& f) { f.win_count = 6; });
    write_tallies_to_settings_file(dir.path(), 6, 0, files);
    release.set_value();
    save.join();
    EXPECT_EQ(load_back().win_count, 6);
}

}  // namespace
}  // namespace wendrel
