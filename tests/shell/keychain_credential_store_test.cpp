#include "shell/keychain_credential_store.h"

#include "Models/settings_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace wendrel {
namespace {

// Runs against the desktop's real credential store, so only inside the test
// environment (scripts/test-env.sh: a private session bus with an unlocked
// Secret Service under a temporary HOME), never against a user's own store.
class KeychainCredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("WENDREL_TEST_ENV_INNER") == nullptr) {
            GTEST_SKIP() << "needs the Secret Service of scripts/test-env.sh";
        }
        // The entry may be there from an earlier, interrupted run.
        store_.delete_password();
    }
    void TearDown() override {
        if (std::getenv("WENDREL_TEST_ENV_INNER") != nullptr) store_.delete_password();
    }

    KeychainCredentialStore store_;
};

TEST_F(KeychainCredentialStoreTest, WritesReplacesAndDeletesTheEntry) {
    EXPECT_EQ(store_.read_password(), std::nullopt);

    store_.write_password("first-password");
    EXPECT_EQ(store_.read_password(), "first-password");

    store_.write_password("second-password");
    EXPECT_EQ(store_.read_password(), "second-password");

    store_.delete_password();
    EXPECT_EQ(store_.read_password(), std::nullopt);

    // Deleting a missing entry is fine.
    EXPECT_NO_THROW(store_.delete_password());
}

TEST_F(KeychainCredentialStoreTest, JapanesePasswordWithBlanksRoundTrips) {
    const std::string password = " パスワード　with blanks ";
    store_.write_password(password);
    EXPECT_EQ(store_.read_password(), password);
}

// An older settings file's password goes to the Secret Service at start and
// out of the file, the rest of the file byte for byte; the next start logs in
// with the store's entry alone.
TEST_F(KeychainCredentialStoreTest, StartMovesAnOlderFilePasswordIntoTheStore) {
    testing::TempDir dir;
    const auto path = settings_file_path(dir.path());
    testing::write_text(path, "{\n  \"obs_port\": \"4455\",\n  \"obs_password\": \"秘密 pw\",\n  \"win_count\": 3\n}");

    const StartSettings start = load_settings_at_start(dir.path(), store_);
    EXPECT_EQ(start.password_move.outcome, PasswordMove::Outcome::moved) << start.password_move.reason;
    EXPECT_EQ(start.model->snapshot().obs_password, "秘密 pw");
    EXPECT_EQ(testing::read_text(path), "{\n  \"obs_port\": \"4455\",\n  \"win_count\": 3\n}");
    EXPECT_EQ(store_.read_password(), "秘密 pw");

    KeychainCredentialStore next_store;
    const StartSettings next = load_settings_at_start(dir.path(), next_store);
    EXPECT_EQ(next.password_move.outcome, PasswordMove::Outcome::none);
    EXPECT_EQ(next.model->snapshot().obs_password, "秘密 pw");
}

}  // namespace
}  // namespace wendrel
