// The obs-websocket messages from the server, read the way the client reads
// them during identification and while requests are outstanding.
#include "infrastructure/obs_client.h"
#include "infrastructure/obs/obs_messages.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto message = wendrel::parse_server_message(text);
    if (!message) {
        // A close frame's payload: a two-byte code and a reason.
        if (size >= 2) (void)wendrel::obs_close_error(data[0] << 8 | data[1], text.substr(2));
        return 0;
    }
    if (const auto hello = wendrel::read_hello(*message)) (void)wendrel::identify_text(*hello, "password");
    if (auto answer = wendrel::read_answer(std::move(*message))) {
        if (const auto status = wendrel::read_request_status(answer->d); status && status->ok)
            (void)wendrel::read_image_data(answer->d);
        (void)wendrel::response_data_text(answer->d);
    }
    return 0;
}
