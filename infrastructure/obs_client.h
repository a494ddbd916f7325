#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace wendrel {

// What the controller needs of an OBS connection. Every operation suspends
// the calling task on the worker loop until its answer has come.
class ObsApi {
public:
    virtual ~ObsApi() = default;

    virtual boost::asio::awaitable<void> connect() = 0;
    virtual boost::asio::awaitable<void> disconnect() = 0;
    // The screenshot as a data URL, or no value when OBS refused the request
    // or its answer holds no image data.
    virtual boost::asio::awaitable<std::optional<std::string>> get_screenshot(
        std::string source_name, std::string image_format = "jpg", int image_width = 1920,
        int image_height = 1080, int quality = 100) = 0;
    virtual boost::asio::awaitable<bool> setText(std::string source, std::string text) = 0;
    virtual boost::asio::awaitable<bool> setScene(std::string sceneName) = 0;
};

// Failures of the link: connection refused or lost, timeouts, a server that
// closed the connection (the message carries the close code and reason).
class ObsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Time limits of the link.
struct ObsTimeouts {
    std::chrono::milliseconds open{5000};      // TCP connect and WebSocket upgrade
    std::chrono::milliseconds identify{5000};  // Hello .. Identified
    std::chrono::milliseconds request{10000};  // each answer
};

// The obs-websocket 5 client: one WebSocket connection to 127.0.0.1:<port>.
class Obs : public ObsApi {
public:
    Obs(boost::asio::any_io_executor executor, std::string port, std::string password,
        ObsTimeouts timeouts = {});
    ~Obs() override;
    Obs(const Obs&) = delete;
    Obs& operator=(const Obs&) = delete;

    boost::asio::awaitable<void> connect() override;
    boost::asio::awaitable<void> disconnect() override;
    boost::asio::awaitable<std::optional<std::string>> get_screenshot(
        std::string source_name, std::string image_format = "jpg", int image_width = 1920,
        int image_height = 1080, int quality = 100) override;
    boost::asio::awaitable<bool> setText(std::string source, std::string text) override;
    boost::asio::awaitable<bool> setScene(std::string sceneName) override;
    boost::asio::awaitable<bool> takeScreenshot(std::string filename, std::string source,
                                                std::string image_format = "jpg",
                                                int image_width = 1920, int image_height = 1080,
                                                int quality = 100);

    // Any request with raw JSON request data; the answer's status and
    // response data. For tests and tools.
    struct Response {
        bool ok = false;
        int code = 0;
        std::string comment;
        std::string response_data_json;  // "{}" when absent
    };
    boost::asio::awaitable<Response> request(std::string request_type, std::string request_data_json);

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace wendrel
