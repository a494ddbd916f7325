// The Windows Credential Manager itself (under Wine in this project's test
// command), with a credential of the test's own.
#ifdef _WIN32

#include "infrastructure/credentials/windows_credential_store.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wendrel

#endif
