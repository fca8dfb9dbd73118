// One private X server for a test program, started at its first use and ended with the
// program: the checks before a Windows start want a display that opens, and the tests must not
// depend on whether the machine has one.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "launch/privatedisplay.h"

namespace peliron::test {

inline const launch::PrivateDisplay& testDisplay() {
    static const launch::PrivateDisplay display = [] {
        launch::PrivateDisplay d = launch::PrivateDisplay::start();
        EXPECT_TRUE(d.ok()) << d.error();
        return d;
    }();
    return display;
}

// DISPLAY and XAUTHORITY of the test display, for an environment of "NAME=value" entries.
inline std::vector<std::string> testDisplayEnvironment() {
    const launch::PrivateDisplay& d = testDisplay();
    return {"DISPLAY=" + d.display(), "XAUTHORITY=" + d.authority()};
}

}  // namespace peliron::test
