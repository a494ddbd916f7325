/*
 * Turns a caught exception into text, either a short Japanese sentence for the window or the
 * English description for the console. Both entry points rethrow the exception_ptr to learn its
 * type and give an empty string for a null one. On the way to the window, an AppError's kind picks
 * the sentence, and its detail is cleaned and shortened before it goes in.
 */
#include "utils/app_error.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace wendrel {
namespace {

// The longest detail shown, in characters; a longer one keeps its end (the
// file name of a path).
constexpr std::size_t kMaxDetail = 40;

// The detail as one short line: invalid UTF-8 as U+FFFD, control characters
// as spaces, and at most kMaxDetail characters, "…" standing for the start.
std::string shown_detail(const std::string& detail) {
    // One entry per code point, so that the cut below counts characters and never splits a UTF-8
    // sequence.
    std::vector<std::string> chars;
    const auto* s = reinterpret_cast<const std::uint8_t*>(detail.data());
    const auto length = static_cast<std::int32_t>(detail.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        // Comes before the control character test: a negative c is also below 0x20 and would end
        // as a space.
        if (c < 0) c = 0xFFFD;
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = ' ';
        char buffer[U8_MAX_LENGTH];
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buffer, n, c);
        chars.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    std::size_t first = 0;
    std::string out;
    if (chars.size() > kMaxDetail) {
        // Leaves one place for the "…": of 45 characters, first is 6 and the last 39 follow it, 40
        // in all.
        first = chars.size() - (kMaxDetail - 1);
        out = "…";
    }
    for (std::size_t k = first; k < chars.size(); ++k) out += chars[k];
    return out;
}

constexpr const char* kGeneric = "予期しないエラーが発生しました。";

std::string sentence(ErrorKind kind, const std::string& raw_detail) {
    const std::string d = shown_detail(raw_detail);
    const bool has = !d.empty();
    switch (kind) {
        case ErrorKind::obs_unreachable:
            return has ? "ポート" + d + "のOBSに接続できません。" : "OBSに接続できません。";
        case ErrorKind::wrong_password:
            return "OBSのパスワードが違います。";
        case ErrorKind::kicked:
            return has ? "OBSが接続を閉じました（コード" + d + "）。" : "OBSが接続を閉じました。";
        case ErrorKind::connection_lost:
            return "OBSとの接続が切れました。";
        case ErrorKind::timeout:
            return has ? "OBSから時間内に応答がありません（" + d + "）。" : "OBSから時間内に応答がありません。";
        case ErrorKind::not_an_image:
            return "スクリーンショットが画像として読めません。";
        case ErrorKind::cut_short:
            return "スクリーンショットの画像が途中で切れています。";
        case ErrorKind::frame_too_large:
            return has ? "スクリーンショットの画像が大きすぎます（" + d + "）。"
                       : "スクリーンショットの画像が大きすぎます。";
        case ErrorKind::region_too_small:
            return has ? "領域「" + d + "」がテンプレートより小さいです。" : "領域がテンプレートより小さいです。";
        case ErrorKind::region_missing:
            return has ? "領域「" + d + "」が coordinate.json にありません。WendrelStudio で作成してください。"
                       : "領域が coordinate.json にありません。WendrelStudio で作成してください。";
        case ErrorKind::wrong_frame_size:
            return has ? "スクリーンショットの大きさが" + d + "です。領域は1920×1080の画像に合わせてあります。"
                       : "スクリーンショットの大きさが違います。領域は1920×1080の画像に合わせてあります。";
        case ErrorKind::file_not_writable:
            return has ? "ファイル「" + d + "」に書き込めません。" : "ファイルに書き込めません。";
        // Leaves the switch for the generic sentence, as would a kind that has no case here.
        case ErrorKind::other:
            break;
    }
    return kGeneric;
}

}  // namespace

std::string user_message(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return sentence(e.kind(), e.detail());
    } catch (...) {
        // Also reached by a std::exception that is no AppError, whose English what() is thus kept
        // out of the window.
        return kGeneric;
    }
}

std::string console_message(std::exception_ptr error) {
    if (!error) return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Copied into the returned string while the exception is still alive.
        return e.what();
    } catch (...) {
        return "unknown error (not a std::exception)";
    }
}

}  // namespace wendrel
