#pragma once

#include "utils/app_error.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace wendrel::testing {

// How an output write failed: the AppError's kind and detail, and the error
// code of the file system's failure nested in it. No kind and an empty detail
// when nothing was thrown; ErrorKind::other when something else was.
struct FileFailure {
    std::optional<ErrorKind> kind;
    std::string detail;
    std::error_code code;
};

inline FileFailure file_failure_of(const std::function<void()>& body) {
    FileFailure f;
    try {
        body();
    } catch (const AppError& e) {
        f.kind = e.kind();
        f.detail = e.detail();
        try {
            std::rethrow_if_nested(e);
        } catch (const std::system_error& nested) {
            f.code = nested.code();
        } catch (...) {
        }
    } catch (...) {
        f.kind = ErrorKind::other;
    }
    return f;
}

}  // namespace wendrel::testing
