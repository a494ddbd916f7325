#include "utils/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace wendrel {
namespace {

std::string hex(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::span<const unsigned char> bytes_of(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The same vectors on every platform: each one's system library must give
// the published answers.
TEST(DigestTest, Sha256GivesThePublishedDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Bytes, not characters: NUL and UTF-8 as they are.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size() > 64 ? c.input.substr(0, 8) + "..." : c.input);
        EXPECT_EQ(hex(sha256(c.input)), c.digest);
    }
}

TEST(DigestTest, Base64IsTheStandardAlphabetWithPadding) {
    struct Case {
        std::string input;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        // Both characters past the letters and digits, and no line breaks
        // however long the text.
        {"\xfb\xff\xbf", "+/+/"},
        {std::string(100, '\xff'), "////////////////////////////////////////////////////////////////////////////////"
                                   "/////////////////////////////////////////////////////w=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_encode(bytes_of(c.input)), c.text);
    }
}

// The obs-websocket authentication as its protocol documentation works it
// out: base64(sha256(base64(sha256(password + salt)) + challenge)).
TEST(DigestTest, TheProtocolDocumentationsAuthenticationExampleComesOut) {
    const std::string secret =
        base64_encode(sha256(std::string("supersecretpassword") + "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI="));
    EXPECT_EQ(base64_encode(sha256(secret + "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=")),
              "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
}

}  // namespace
}  // namespace wendrel
