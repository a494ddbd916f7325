#pragma once

#include "infrastructure/obs/obs_api.h"
#include "utils/app_error.h"
#include "utils/encoded_frame.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <opencv2/core/mat.hpp>

#include <exception>
#include <memory>
#include <string>

namespace wendrel {

// The screenshot of `source` as a recognition pass takes it ("GetSourceScreenshot",
// JPEG at 1920x1080, the pixel units of the regions, quality 100), checked
// and kept encoded: whoever looks at it decodes only the parts it needs.
// Errors: those of the request (ObsError), SourceRefused when OBS refused
// it, and parse_image_data's (not_an_image for an answer without an image).
boost::asio::awaitable<EncodedFrame> screenshot_frame(ObsApi& client, const std::string& source);

// The same screenshot decoded whole (8-bit BGR). Errors: SourceRefused when
// OBS refused it, the request's and decode_image_data's otherwise.
boost::asio::awaitable<cv::Mat> decoded_screenshot(ObsApi& client, const std::string& source);

// One connection to OBS for one task on the worker loop, from its client's
// making to its close: the recognition run (one session per attempt to
// connect) and the studio's live frames. Worker thread only; the executor's
// io_context must outlive the session's client.
class ObsSession {
public:
    // Makes the client from the port text and the password; nothing is sent
    // yet. Errors: the factory's.
    ObsSession(const ObsFactory& factory, boost::asio::any_io_executor executor, const std::string& port,
               const std::string& password);
    ObsSession(const ObsSession&) = delete;
    ObsSession& operator=(const ObsSession&) = delete;

    // Opens the connection and waits for OBS's identification. Errors:
    // ObsError.
    boost::asio::awaitable<void> connect();

    // The client, for requests of the caller's own (texts, scenes), and for
    // others to send through while the session is open.
    const std::shared_ptr<ObsApi>& client() const { return client_; }

    // decoded_screenshot through this session.
    boost::asio::awaitable<cv::Mat> decoded_frame(const std::string& source);
    // The same screenshot kept encoded (screenshot_frame's checks), for a
    // viewer that decodes only the frames it uses; an answer without image
    // data is a refusal, as for decoded_frame.
    boost::asio::awaitable<EncodedFrame> encoded_frame(const std::string& source);

    // Disconnects, also a session whose connect failed. Never throws: the
    // session is over either way; the close's error, if any, is returned.
    boost::asio::awaitable<std::exception_ptr> close();

private:
    std::shared_ptr<ObsApi> client_;
};

}  // namespace wendrel
