#pragma once

#include "support/real_obs.h"
#include "support/temp_dir.h"

#include <optional>
#include <string>

namespace wendrel::testing {

// An end-to-end fixture with an OBS Studio of the test's own, started fresh
// for each test (scripts/obs-headless.sh, named by WENDREL_OBS_HEADLESS):
// for tests that need to know everything OBS has, which the OBS shared by
// the test run cannot promise. Skipped (or failed when required) like
// RealObsTest without it.
class OwnObsTest : public RealObsTest {
protected:
    std::optional<RealObsSettings> find_obs() override;
    void TearDown() override;

private:
    bool headless(const char* command);

    TempDir own_obs_;
    std::string script_;
};

}  // namespace wendrel::testing
