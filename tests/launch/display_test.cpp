// The display check before a Windows start: no display named, one that nobody serves, a name
// that is no display.
#include "launch/display.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace peliron::launch
