#include "utils/system_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#endif

namespace wendrel {
namespace {

// A console line about a lost connection reads the same on Linux and on a
// Windows in any language.
TEST(EnglishSystemText, SocketFailuresInTheSameWordsOnEveryPlatform) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
#ifdef _WIN32
        {WSAECONNREFUSED, "Connection refused"},
        {WSAETIMEDOUT, "Connection timed out"},
        {WSAECONNRESET, "Connection reset by peer"},
        {WSAECONNABORTED, "Software caused connection abort"},
#else
        {ECONNREFUSED, "Connection refused"},
        {ETIMEDOUT, "Connection timed out"},
        {ECONNRESET, "Connection reset by peer"},
        {ECONNABORTED, "Software caused connection abort"},
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(english_system_text(c.code), c.text) << c.code;
}

TEST(EnglishSystemText, OtherCodesInEnglishOrByNumber) {
#ifdef _WIN32
    // The Windows tests run in a Japanese Wine, whose own texts are
    // Japanese; Windows and Wine word this one a little differently.
    const std::string text = english_system_text(ERROR_ACCESS_DENIED);
    const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_TRUE(text.starts_with("Access ") && ascii) << text;
#else
    EXPECT_EQ(english_system_text(EACCES), "Permission denied");
#endif
    EXPECT_EQ(english_system_text(987654), "system error 987654");
}

}  // namespace
}  // namespace wendrel
