/*
 * Fetches screenshots through an OBS client and turns the answer's text into an encoded or decoded
 * frame, and carries one client from its making through connect to close. The session's methods
 * forward to that client. An answer without image data becomes SourceRefused, except in
 * screenshot_frame, which leaves it to the parser.
 */
#include "infrastructure/obs/obs_session.h"

#include "utils/image_data.h"

#include <optional>
#include <utility>

namespace wendrel {
namespace asio = boost::asio;

asio::awaitable<EncodedFrame> screenshot_frame(ObsApi& client, const std::string& source) {
    const std::optional<std::string> data = co_await client.get_screenshot(source);
    co_return parse_image_data(data);
}

asio::awaitable<cv::Mat> decoded_screenshot(ObsApi& client, const std::string& source) {
    const std::optional<std::string> data = co_await client.get_screenshot(source);
    if (!data) throw SourceRefused(source);
    co_return decode_image_data(data);
}

ObsSession::ObsSession(const ObsFactory& factory, asio::any_io_executor executor, const std::string& port,
                       const std::string& password)
    : client_(factory(std::move(executor), port, password)) {}

asio::awaitable<void> ObsSession::connect() { co_await client_->connect(); }

asio::awaitable<cv::Mat> ObsSession::decoded_frame(const std::string& source) {
    co_return co_await decoded_screenshot(*client_, source);
}

asio::awaitable<EncodedFrame> ObsSession::encoded_frame(const std::string& source) {
    const std::optional<std::string> data = co_await client_->get_screenshot(source);
    if (!data) throw SourceRefused(source);
    co_return parse_image_data(data);
}

asio::awaitable<std::exception_ptr> ObsSession::close() {
    try {
        co_await client_->disconnect();
    } catch (...) {
        // A failed disconnect is handed back as a value, so a caller can finish its cleanup first
        // and still report the error afterwards.
        co_return std::current_exception();
    }
    co_return nullptr;
}

}  // namespace wendrel
