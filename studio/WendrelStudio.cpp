// The calibration studio's entry: the window beside the control window's
// executable, on the same base directory and the same saved settings.

#include "Models/settings_file.h"
#include "infrastructure/worker_loop.h"
#include "shell/platform_credential_store.h"
#include "shell/program_shell.h"
#include "studio/studio_window.h"

int main(int argc, char** argv) {
    wendrel::ProgramShell shell(argc, argv, "WendrelStudio", "studio.log");

    // The worker of the live frames, then the settings they use, then the
    // window; torn down in reverse, the worker last.
    wendrel::WorkerLoop loop;
    wendrel::PlatformCredentialStore credentials;
    wendrel::StudioWindow window(shell.base_dir(), wendrel::load_config_model(shell.base_dir(), credentials)->snapshot(),
                                 loop);
    window.show();
    return shell.exec();
}
