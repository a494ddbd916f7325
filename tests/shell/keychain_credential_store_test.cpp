#include "shell/keychain_credential_store.h"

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

}  // namespace
}  // namespace wendrel
