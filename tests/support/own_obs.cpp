/*
 * Gives a test its own OBS by running an outside script with "start" before the client connects
 * and "stop" after it has disconnected, and reads port and password from files in a temporary
 * directory.
 */
#include "support/own_obs.h"

#include "support/build_machine.h"

#include <chrono>
#include <cstdlib>

namespace wendrel::testing {

using namespace std::chrono_literals;

std::optional<RealObsSettings> OwnObsTest::find_obs() {
    const char* script = std::getenv("WENDREL_OBS_HEADLESS");
    if (script == nullptr || *script == '\0') return std::nullopt;
    script_ = script;
    if (!headless("start")) {
        ADD_FAILURE() << "could not start an OBS Studio of the test's own";
        return std::nullopt;
    }
    return RealObsSettings{read_text(own_obs_.path() / "port"), read_text(own_obs_.path() / "password")};
}

void OwnObsTest::TearDown() {
    RealObsTest::TearDown();
    // script_ is set before the start is tried, so a failed start is followed by a stop too.
    if (!script_.empty()) headless("stop");
}

bool OwnObsTest::headless(const char* command) {
    const std::string line = shell_quoted(script_) + " " + command + " " +
                             shell_quoted(build_machine_path(own_obs_.path())) + " >/dev/null";
    return run_on_build_machine(line, 120s) == 0;
}

}  // namespace wendrel::testing
