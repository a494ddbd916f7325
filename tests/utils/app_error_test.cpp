/*
 * Checks the two texts made from one exception: a short Japanese sentence for the user and the
 * English text for the console. Each test packs an error into an exception_ptr, passes it to
 * user_message or console_message and compares the result. The user's sentence depends on the kind
 * and, for some kinds, a detail, which is shortened and cleaned first. A null pointer gives an
 * empty text from both.
 */
#include "utils/app_error.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace wendrel {
namespace {

// The description is the same for every kind, so a user_message that let it through would fail the
// exact comparisons.
std::exception_ptr app_error(ErrorKind kind, std::string detail) {
    return std::make_exception_ptr(AppError(kind, std::move(detail), "full English description"));
}

// Characters, not bytes, of a UTF-8 text.
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: 名 is three bytes but adds
    // 1.
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

TEST(UserMessage, OneSentencePerKindWithItsDetail) {
    struct Case {
        ErrorKind kind;
        const char* detail;
        const char* message;
    };
    // An empty detail must drop its part of the sentence without leaving empty brackets. The
    // wrong_password and other rows carry a detail that must not show.
    const Case cases[] = {
        {ErrorKind::obs_unreachable, "4455", "ポート4455のOBSに接続できません。"},
        {ErrorKind::obs_unreachable, "", "OBSに接続できません。"},
        {ErrorKind::wrong_password, "4009", "OBSのパスワードが違います。"},
        {ErrorKind::kicked, "4011", "OBSが接続を閉じました（コード4011）。"},
        {ErrorKind::connection_lost, "", "OBSとの接続が切れました。"},
        {ErrorKind::timeout, "", "OBSから時間内に応答がありません。"},
        {ErrorKind::not_an_image, "", "スクリーンショットが画像として読めません。"},
        {ErrorKind::cut_short, "", "スクリーンショットの画像が途中で切れています。"},
        {ErrorKind::frame_too_large, "32767x32767", "スクリーンショットの画像が大きすぎます（32767x32767）。"},
        {ErrorKind::region_too_small, "winleft", "領域「winleft」がテンプレートより小さいです。"},
        {ErrorKind::region_missing, "pokecrop3", "領域「pokecrop3」が coordinate.json にありません。WendrelStudio で作成してください。"},
        {ErrorKind::region_missing, "", "領域が coordinate.json にありません。WendrelStudio で作成してください。"},
        {ErrorKind::wrong_frame_size, "1×1", "スクリーンショットの大きさが1×1です。領域は1920×1080の画像に合わせてあります。"},
        {ErrorKind::wrong_frame_size, "", "スクリーンショットの大きさが違います。領域は1920×1080の画像に合わせてあります。"},
        {ErrorKind::file_not_writable, "出力/myParty.jpg", "ファイル「出力/myParty.jpg」に書き込めません。"},
        {ErrorKind::other, "anything", "予期しないエラーが発生しました。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user_message(app_error(c.kind, c.detail)), c.message) << c.message;
    }
}

TEST(UserMessage, ErrorsWithoutAKindGetTheGenericSentence) {
    EXPECT_EQ(user_message(std::make_exception_ptr(std::runtime_error(std::string(300, 'x')))),
              "予期しないエラーが発生しました。");
    // A thrown int has no what() to read, so this needs a handler for exceptions outside
    // std::exception.
    EXPECT_EQ(user_message(std::make_exception_ptr(42)), "予期しないエラーが発生しました。");
    EXPECT_EQ(user_message(nullptr), "");
}

TEST(UserMessage, LongOrMultiLineDetailStaysOneShortLine) {
    // The detail comes to 18 + 30 × 8 + 29 = 287 characters. The expected message keeps the last
    // 39 behind an ellipsis, 55 with the sentence around them.
    std::string detail = "C:\\Users\\streamer\\";
    for (int i = 0; i < 30; ++i) detail += "長いフォルダ名\\";
    detail += "line one\nline two\tmyParty.jpg";
    const std::string message = user_message(app_error(ErrorKind::file_not_writable, detail));
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find('\t'), std::string::npos) << message;
    // The end of the path, where the file name is, is kept.
    EXPECT_EQ(message, "ファイル「…名\\長いフォルダ名\\line one line two myParty.jpg」に書き込めません。");
    EXPECT_LE(characters(message), 60u);

    // Bytes that are not UTF-8 never reach the window as they are.
    const std::string broken = user_message(app_error(ErrorKind::region_too_small, "ab\xff"));
    EXPECT_EQ(broken, "領域「ab\uFFFD」がテンプレートより小さいです。");
}

TEST(ConsoleMessage, IsTheFullEnglishText) {
    EXPECT_EQ(console_message(app_error(ErrorKind::timeout, "")), "full English description");
    EXPECT_EQ(console_message(std::make_exception_ptr(std::logic_error("no model"))), "no model");
    // Only some text is required here, as an int brings none of its own.
    EXPECT_FALSE(console_message(std::make_exception_ptr(42)).empty());
    EXPECT_EQ(console_message(nullptr), "");
}

}  // namespace
}  // namespace wendrel
