// The real systemd-analyze's verdict on the installed timer with the drop-ins of a user's
// systemd folder: the units as the build makes them, copied into a scratch folder, and a runtime
// folder of their own, so that the check needs no user manager and touches nothing of the
// user's. Shared by the tests of the schedule and of the window that saves it.
#pragma once

#include <filesystem>
#include <string>

#include "launch/capture.h"
#include "tests/support/files.h"

namespace peliron::test {

// `scratch` is made; `home` and `config` are HOME and XDG_CONFIG_HOME; `path` the PATH.
inline launch::Captured verifyTimer(const std::string& scratch, const std::string& home,
                                    const std::string& config, const std::string& path) {
    namespace fs = std::filesystem;
    const std::string units = scratch + "/units", runtime = scratch + "/runtime";
    fs::create_directories(units);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::string packaged = PELIRON_TEST_DATA "/../../packaging/systemd/";
    writeFile(units + "/peliron-patrol.timer", readFile(packaged + "peliron-patrol.timer"));
    std::string service = readFile(packaged + "peliron-patrol.service.in");
    service.replace(service.find("@bindir@"), 8, PELIRON_BIN_DIR);
    writeFile(units + "/peliron-patrol.service", service);
    return launch::runCaptured(
        {"systemd-analyze", "--user", "verify", "--man=no", units + "/peliron-patrol.timer"},
        {"PATH=" + path, "HOME=" + home, "XDG_CONFIG_HOME=" + config, "XDG_RUNTIME_DIR=" + runtime},
        std::chrono::seconds(60));
}

}  // namespace peliron::test
