#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace wendrel::testing {

// What `body` wrote to standard output (the program's console lines).
inline std::string captured_stdout(const std::function<void()>& body) {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace wendrel::testing
