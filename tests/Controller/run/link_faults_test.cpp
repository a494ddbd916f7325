/*
 * Checks which errors count as faults of the link to OBS, by passing a table of exception pointers
 * to is_link_fault. The errors are built as the client builds them, from an error kind or from a
 * WebSocket close code, and stand beside errors from elsewhere in the program. Neither the kind
 * nor the base class settles the answer alone, so the table has pairs that differ in just one of
 * them.
 */
#include "Controller/run/link_faults.h"

#include "infrastructure/obs_client.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <stdexcept>
#include <vector>

namespace wendrel {
namespace {

TEST(LinkFaults, RetryOnlyWhatTheLinkCanMend) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool link;
    };
    // Returns the pointer to an ObsError, not to its AppError base: the type counts, as
    // connection_lost is a link fault here but not in a plain AppError.
    const auto obs = [](ErrorKind kind, const char* detail) {
        return std::make_exception_ptr(ObsError(kind, detail, "text"));
    };
    // obs_unreachable appears with both answers: true for a refused port, false when made by
    // settings_fault. The null pointer must give false and must not be rethrown.
    const std::vector<Case> cases = {
        {"refused", obs(ErrorKind::obs_unreachable, "4455"), true},
        {"lost", obs(ErrorKind::connection_lost, ""), true},
        {"timeout", obs(ErrorKind::timeout, ""), true},
        {"1000", std::make_exception_ptr(obs_close_error(1000, "")), true},
        {"1001", std::make_exception_ptr(obs_close_error(1001, "going away")), true},
        {"1006", std::make_exception_ptr(obs_close_error(1006, "")), true},
        {"4000", std::make_exception_ptr(obs_close_error(4000, "")), true},
        {"4001", std::make_exception_ptr(obs_close_error(4001, "")), true},
        {"4012", std::make_exception_ptr(obs_close_error(4012, "")), true},
        {"4002", std::make_exception_ptr(obs_close_error(4002, "")), false},
        {"4005", std::make_exception_ptr(obs_close_error(4005, "")), false},
        {"4008", std::make_exception_ptr(obs_close_error(4008, "")), false},
        {"4009", std::make_exception_ptr(obs_close_error(4009, "Authentication failed.")), false},
        {"4010", std::make_exception_ptr(obs_close_error(4010, "")), false},
        {"4011", std::make_exception_ptr(obs_close_error(4011, "")), false},
        {"port text that is no port",
         std::make_exception_ptr(ObsError::settings_fault(ErrorKind::obs_unreachable, "x", "Invalid OBS port")), false},
        {"misuse", std::make_exception_ptr(ObsError("Not connected to OBS")), false},
        {"file", std::make_exception_ptr(AppError(ErrorKind::file_not_writable, "a.jpg", "cannot write")), false},
        {"region", std::make_exception_ptr(AppError(ErrorKind::region_too_small, "battle", "small")), false},
        {"not an image", std::make_exception_ptr(AppError(ErrorKind::not_an_image, "", "bytes")), false},
        // An AppError of a link kind that does not come from the client.
        {"app error of a link kind", std::make_exception_ptr(AppError(ErrorKind::connection_lost, "", "x")), false},
        {"runtime", std::make_exception_ptr(std::runtime_error("x")), false},
        {"none", nullptr, false},
    };
    // The name tells which row failed, and the later rows still run.
    for (const Case& c : cases) EXPECT_EQ(is_link_fault(c.error), c.link) << c.name;
}

}  // namespace
}  // namespace wendrel
