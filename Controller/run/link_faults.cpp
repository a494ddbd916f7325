/*
 * Decides from an exception whether RecognitionRun waits and connects again (true) or ends the run
 * with the error (false).
 */
#include "Controller/run/link_faults.h"

#include "infrastructure/obs_client.h"

#include <charconv>
#include <string>

namespace wendrel {

bool is_lasting_close_code(int code) { return code >= 4002 && code <= 4011; }

bool is_link_fault(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ObsError& e) {
        // Comes before the kind is looked at, so a settings fault ends the run whatever its kind.
        if (e.is_settings_fault()) return false;
        switch (e.kind()) {
            case ErrorKind::obs_unreachable:
            case ErrorKind::connection_lost:
            case ErrorKind::timeout:
                return true;
            case ErrorKind::kicked: {
                // The detail is the close code.
                const std::string& detail = e.detail();
                int code = 0;
                const auto [end, ec] = std::from_chars(detail.data(), detail.data() + detail.size(), code);
                // The whole detail must be a number: "40x" counts as a link fault, as does 1001,
                // while 4011 does not.
                if (ec != std::errc{} || end != detail.data() + detail.size()) return true;
                return !is_lasting_close_code(code);
            }
            default:
                return false;  // 4009, and misuse of the client
        }
    } catch (...) {
        return false;
    }
}

}  // namespace wendrel
