# The libraries of the MinGW-w64 build (cmake/mingw-w64-toolchain.cmake):
# Debian carries none of them for Windows, so they come from
#   - the prefix that scripts/windows-libs.sh builds from Debian's sources
#     (WENDREL_WINDOWS_PREFIX: Qt, OpenCV, libjpeg-turbo, libpng);
#   - Debian's portable sources, compiled here: Boost (headers, and
#     Boost.JSON's implementation), the few files of ICU's common library
#     that the character properties need, GoogleTest;
#   - Windows itself: SHA-256, Base64 and the Credential Manager.
# They are made to look like what find_package() gives on Linux (Boost::json,
# ICU::uc, GTest::gmock_main, ...), so that the folders' lists stay one.

if(NOT WENDREL_WINDOWS_PREFIX OR NOT EXISTS "${WENDREL_WINDOWS_PREFIX}")
  message(FATAL_ERROR "WENDREL_WINDOWS_PREFIX (${WENDREL_WINDOWS_PREFIX}) is not a prefix built by scripts/windows-libs.sh")
endif()
list(PREPEND CMAKE_PREFIX_PATH "${WENDREL_WINDOWS_PREFIX}")

set(WENDREL_BOOST_INCLUDE "/usr/include/boost" CACHE PATH "Boost's headers (portable; used headers-only)")
set(WENDREL_GOOGLETEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest's sources (Debian package googletest)")
set(WENDREL_ICU_SOURCE "" CACHE PATH "ICU's source folder, the one that holds common/ (scripts/icu-source.sh)")
if(NOT EXISTS "${WENDREL_ICU_SOURCE}/common/uchar.cpp")
  message(FATAL_ERROR "WENDREL_ICU_SOURCE (${WENDREL_ICU_SOURCE}) holds no ICU sources: run scripts/install-deps.sh")
endif()

# Boost through a folder of its own, never the build machine's /usr/include,
# so that no Linux system header can stand in for a Windows one.
set(_portable "${CMAKE_BINARY_DIR}/portable-include")
file(MAKE_DIRECTORY "${_portable}")
if(NOT EXISTS "${_portable}/boost")
  file(CREATE_LINK "${WENDREL_BOOST_INCLUDE}" "${_portable}/boost" SYMBOLIC)
endif()
add_library(wendrel_boost_headers INTERFACE)
target_include_directories(wendrel_boost_headers SYSTEM INTERFACE "${_portable}")
target_link_libraries(wendrel_boost_headers INTERFACE ws2_32 mswsock)
add_library(Boost::headers ALIAS wendrel_boost_headers)
add_library(wendrel_boost_json STATIC "${CMAKE_CURRENT_LIST_DIR}/boost_json.cpp")
target_link_libraries(wendrel_boost_json PUBLIC wendrel_boost_headers)
target_compile_definitions(wendrel_boost_json PUBLIC BOOST_ASIO_NO_DEPRECATED)
add_library(Boost::json ALIAS wendrel_boost_json)

# The files of ICU's common library behind the general category, the digit
# value and White_Space: their data is compiled in, no data file is loaded. A
# link error names the file to add when the code calls more of ICU.
add_library(wendrel_icu_common STATIC
  "${WENDREL_ICU_SOURCE}/common/cmemory.cpp"
  "${WENDREL_ICU_SOURCE}/common/uchar.cpp"
  "${WENDREL_ICU_SOURCE}/common/utf_impl.cpp"
  "${WENDREL_ICU_SOURCE}/common/utrie2.cpp"
)
target_include_directories(wendrel_icu_common SYSTEM PUBLIC "${WENDREL_ICU_SOURCE}/common")
target_compile_definitions(wendrel_icu_common PUBLIC U_STATIC_IMPLEMENTATION PRIVATE U_COMMON_IMPLEMENTATION)
add_library(ICU::uc ALIAS wendrel_icu_common)

find_package(OpenCV REQUIRED COMPONENTS core imgcodecs imgproc)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)

if(WENDREL_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own list names the targets GTest::gtest, GTest::gmock_main, ...
  add_subdirectory("${WENDREL_GOOGLETEST_SOURCE}" googletest EXCLUDE_FROM_ALL)
endif()
