#pragma once

#include "infrastructure/obs_client.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace wendrel {

// The recording's and the stream's status at one moment: no value where OBS
// did not tell it (no connection, a refusal, an error, or no answer in time).
struct OutputTimes {
    std::optional<ObsOutputStatus> record;
    std::optional<ObsOutputStatus> stream;

    // The place in the active output; none when it is not active or unknown.
    static std::optional<std::chrono::milliseconds> place(const std::optional<ObsOutputStatus>& status) {
        if (!status || !status->active) return std::nullopt;
        return status->timecode;
    }
};

// A time in an output as the match log and the chapters write it: hh:mm:ss,
// the hours in two digits or more, the fraction of a second dropped.
std::string timecode_text(std::chrono::milliseconds time);

// Asks `client` for both statuses at once, on the calling task's executor
// (the worker loop). What has not come within `bound` stays unknown: the
// wait ends then, the requests go on, and their late answers are dropped.
// Never throws (an error of a request makes its status unknown); a null
// client gives two unknowns at once.
boost::asio::awaitable<OutputTimes> output_times(std::shared_ptr<ObsApi> client, std::chrono::milliseconds bound);

}  // namespace wendrel
