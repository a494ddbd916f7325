/*
 * Turns a failed tally save into one status message, wording the error before emitting the signal,
 * so receivers get finished text.
 */
#include "ui/tally_reports.h"

#include "Models/tally_file.h"
#include "shell/qt_text.h"
#include "utils/app_error.h"

#include <string>

namespace wendrel {
namespace {

std::string tally_not_saved_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const UnreadableSettingsFile&) {
        return "勝敗数を保存できません: config/settings.jsonが設定ファイルとして読めません。";
    } catch (...) {
        return "勝敗数を保存できません: " + user_message(error);
    }
}

}  // namespace

TallyWriter::Report TallyReports::report() {
    return [this](std::exception_ptr error) { Q_EMIT not_saved(qs(tally_not_saved_text(error))); };
}

}  // namespace wendrel
