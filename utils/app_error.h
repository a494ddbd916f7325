#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace wendrel {

// What went wrong, in the terms a streamer can act on. The window turns each
// kind into one short Japanese sentence (user_message); the full English text
// of what() goes to standard error.
enum class ErrorKind {
    obs_unreachable,   // nothing answers on the port, or the upgrade failed
    wrong_password,    // OBS closed with 4009 (authentication failed)
    kicked,            // OBS closed the session on purpose (any other close code)
    connection_lost,   // the connection broke without a close from OBS
    timeout,           // no answer in time (open, identify or a request)
    not_an_image,      // screenshot bytes that are not a JPEG or PNG we accept
    cut_short,         // an image that ends before its last pixel
    frame_too_large,   // an image that declares more pixels than we decode
    region_too_small,  // a region smaller than its template (or the frame)
    region_missing,    // a region a crop or the strip needs is not in the region table; detail its name
    wrong_frame_size,  // a screenshot of another size than the 1920x1080 of the regions; detail "1×1"
    file_not_writable, // an output or settings file that cannot be written
    other,             // anything else: programming errors, unexpected states
};

// An error with a kind. `detail` is the one useful fact for the user (a port,
// a close code, a file or region name), possibly empty; what() is the full
// English description for the console.
class AppError : public std::runtime_error {
public:
    AppError(ErrorKind kind, std::string detail, const std::string& message)
        : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

    ErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }

private:
    ErrorKind kind_;
    std::string detail_;
};

// One short Japanese sentence for the streamer: the sentence of the error's
// kind with its detail (a long detail is shortened to its end, control
// characters become spaces). An error that is no AppError, or one of kind
// `other`, gives a generic sentence. Empty for no error.
std::string user_message(std::exception_ptr error);

// The full English description for standard error: what(), or a fixed text
// for an error that is no std::exception. Empty for no error.
std::string console_message(std::exception_ptr error);

}  // namespace wendrel
