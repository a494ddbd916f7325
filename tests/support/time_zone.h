#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace wendrel::testing {

// The process's local time zone set from a POSIX TZ text ("JST-9", "UTC0")
// for the object's life, and the earlier one back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        set(tz);
    }
    ~ScopedTimeZone() { set(old_ ? old_->c_str() : nullptr); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void set(const char* tz) {
#ifdef _WIN32
        _putenv_s("TZ", tz != nullptr ? tz : "");
        _tzset();
#else
        if (tz != nullptr) {
            ::setenv("TZ", tz, 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
#endif
    }

    std::optional<std::string> old_;
};

}  // namespace wendrel::testing
