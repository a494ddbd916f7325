#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace wendrel::testing {

// True when this Windows program runs under Wine rather than Windows: a test
// whose subject Wine does not do as Windows does says so and skips.
inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace wendrel::testing
