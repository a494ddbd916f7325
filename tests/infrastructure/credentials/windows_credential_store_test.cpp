// The Windows Credential Manager itself (under Wine in this project's test
// command), with a credential of the test's own.
#ifdef _WIN32

#include "infrastructure/credentials/windows_credential_store.h"

#include "Models/settings_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wendrel {
namespace {

// The entry outlives the process, so it is deleted before each test as well as after: one left by
// an aborted run would otherwise fail the first read. This relies on deleting a missing entry
// being no error.
class WindowsCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override { store.delete_password(); }
    void TearDown() override { store.delete_password(); }

    WindowsCredentialStore store{"Wendrel tests/obs_password"};
};

TEST_F(WindowsCredentialStoreTest, KeepsEachPasswordAsItsBytes) {
    EXPECT_EQ(store.read_password(), std::nullopt);
    // The length 10 is given because a string built from the bare literal would end at the NUL.
    // 2560 bytes is the longest password taken; one more is refused below.
    const std::vector<std::string> passwords = {
        "", "p", "pä ss秘 😀", std::string("nul\0inside", 10), std::string(2560, 'x'),
    };
    for (const std::string& password : passwords) {
        SCOPED_TRACE(password.size());
        store.write_password(password);  // replaces the one before
        EXPECT_EQ(store.read_password(), password);
    }
}

TEST_F(WindowsCredentialStoreTest, DeletingTakesTheEntryAndAMissingOneIsFine) {
    store.write_password("secret");
    store.delete_password();
    EXPECT_EQ(store.read_password(), std::nullopt);
    EXPECT_NO_THROW(store.delete_password());
}

TEST_F(WindowsCredentialStoreTest, APasswordTooLongIsRefusedWithoutItsText) {
    const std::string password(2561, 'q');
    try {
        store.write_password(password);
        FAIL() << "a password over 2560 bytes was taken";
    } catch (const CredentialStoreError& e) {
        // Searching for four q's in a row lets the message hold a single q of its own.
        EXPECT_EQ(std::string(e.what()).find("qqqq"), std::string::npos);
    }
    // SetUp left no entry, so nullopt shows that not even a shortened password was stored.
    EXPECT_EQ(store.read_password(), std::nullopt);
}

TEST_F(WindowsCredentialStoreTest, OtherNamesAreOtherEntries) {
    WindowsCredentialStore other("Wendrel tests/other");
    // The fixture clears only its own entry.
    other.delete_password();
    store.write_password("mine");
    EXPECT_EQ(other.read_password(), std::nullopt);
    EXPECT_EQ(WindowsCredentialStore::default_target(), "Wendrel/obs_password");
}

// An older settings file's password goes to the Credential Manager at start
// and out of the file, every other byte kept; a password that the Credential
// Manager refuses (longer than it keeps) leaves the file exactly as it was,
// and is used for this run. The next start logs in with the entry alone.
TEST_F(WindowsCredentialStoreTest, StartMovesAnOlderFilePasswordIntoTheStore) {
    struct Case {
        std::string password;
        PasswordMove::Outcome outcome;
    };
    const Case cases[] = {
        {"秘密 pw", PasswordMove::Outcome::moved},
        {std::string(2561, 'q'), PasswordMove::Outcome::kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password.size());
        store.delete_password();
        testing::TempDir dir;
        const auto path = settings_file_path(dir.path());
        const std::string older =
            "{\r\n  \"obs_port\": \"4455\",\r\n  \"obs_password\": \"" + c.password + "\",\r\n  \"win_count\": 3\r\n}";
        testing::write_text(path, older);

        const StartSettings start = load_settings_at_start(dir.path(), store);
        EXPECT_EQ(start.password_move.outcome, c.outcome) << start.password_move.reason;
        EXPECT_EQ(start.model->snapshot().obs_password, c.password);
        const bool moved = c.outcome == PasswordMove::Outcome::moved;
        EXPECT_EQ(testing::read_text(path), moved ? "{\r\n  \"obs_port\": \"4455\",\r\n  \"win_count\": 3\r\n}" : older);
        EXPECT_EQ(store.read_password(), moved ? std::optional<std::string>(c.password) : std::nullopt);
        if (!moved) continue;

        WindowsCredentialStore next_store("Wendrel tests/obs_password");
        const StartSettings next = load_settings_at_start(dir.path(), next_store);
        EXPECT_EQ(next.password_move.outcome, PasswordMove::Outcome::none);
        EXPECT_EQ(next.model->snapshot().obs_password, c.password);
    }
}

}  // namespace
}  // namespace wendrel

#endif
