// The display check before a Windows start: no display named, one that nobody serves, a name
// that is no display.
#include "launch/display.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "launch/privatedisplay.h"
#include "tests/support/files.h"

namespace peliron::launch {
namespace {

TEST(DisplayProblem, NamesWhyADisplayCannotBeOpened) {
    struct Case {
        const char* display;
        const char* said;
    } cases[] = {
        {nullptr, "DISPLAY is not set"},
        {"", "DISPLAY is not set"},
        // No server listens on display 987 (the tests' servers take numbers from -displayfd).
        {":987", "the display :987 cannot be opened: no X server answers there"},
        {"no display at all", "the display no display at all cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.display ? c.display : "(unset)");
        const std::optional<std::string> problem = displayProblem(c.display);
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->rfind(c.said, 0), 0u) << *problem;
    }
}

// Sets an environment variable for the time of a scope.
class EnvFor {
  public:
    EnvFor(const char* name, const std::string& value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvFor() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The run's own X server opens with its cookie and with nothing else, and goes with its
// cookie when the run ends.
TEST(PrivateDisplay, OpensForThisUserOnlyAndGoesWhenTheRunEnds) {
    std::string display, authority;
    {
        const PrivateDisplay d = PrivateDisplay::start();
        ASSERT_TRUE(d.ok()) << d.error();
        display = d.display();
        authority = d.authority();
        EXPECT_EQ(display.rfind(":", 0), 0u) << display;
        EXPECT_EQ(std::filesystem::status(authority).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        {
            EnvFor cookie("XAUTHORITY", authority);
            EXPECT_EQ(displayProblem(display.c_str()), std::nullopt);
        }
        // Without the cookie the server refuses the connection.
        test::TempDir other;
        test::writeFile(other / "none", "", 0600);
        EnvFor noCookie("XAUTHORITY", other / "none");
        EXPECT_NE(displayProblem(display.c_str()), std::nullopt);
    }
    EnvFor cookie("XAUTHORITY", authority);
    EXPECT_NE(displayProblem(display.c_str()), std::nullopt) << "the server outlived the run";
    EXPECT_FALSE(std::filesystem::exists(authority));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(authority).parent_path()));
}

// Without Xvfb there is no private display, and the reason names the package.
TEST(PrivateDisplay, WithoutXvfbSaysWhichPackageIsMissing) {
    test::TempDir empty;
    EnvFor path("PATH", empty.path());
    const PrivateDisplay d = PrivateDisplay::start();
    EXPECT_FALSE(d.ok());
    EXPECT_NE(d.error().find("xvfb"), std::string::npos) << d.error();
}

}  // namespace
}  // namespace peliron::launch
