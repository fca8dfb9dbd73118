// A stored placement that no screen shows comes onto the nearest screen; one that a screen
// shows stays exactly where it is.
#include <gtest/gtest.h>

#include <QRect>
#include <vector>

#include "kit/window.h"

namespace peliron::test {
namespace {

struct PlacementCase {
    const char* what;
    QRect outer;
    std::vector<QRect> screens;
    // Only the top left corner is compared, so no case says anything about the size.
    QPoint expected;
};

// GoogleTest finds this overload through the namespace of its argument and prints the case's name
// in place of its raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.what;
}

class OntoScreens : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(OntoScreens, KeepsAReachableCaptionAndBringsBackALostOne) {
    const PlacementCase& c = GetParam();
    EXPECT_EQ(kit::ontoScreens(c.outer, c.screens), c.expected) << c.what;
}

// The four numbers are x, y, width and height, so the last column is 1919 and the last row 1079.
const QRect kFullHd(0, 0, 1920, 1080);
// A second screen to the right of the first, lower and smaller.
const QRect kRight(1920, 200, 1280, 800);

// A lost frame moves just far enough to fit: from (3000, 2000) it lands at x 1920 - 762 = 1158 and
// y 1080 - 45 = 1035. Showing a few pixels is not enough: at (1910, 1075) only 10 by 5 are visible
// and the frame moves, while at (-600, 40) a strip 162 wide remains and it stays. A frame of 2500
// cannot fit into 1920, and then its left edge goes to x 0. On the second screen the limits are
// 3200 - 762 = 2438 and 1000 - 45 = 955.
INSTANTIATE_TEST_SUITE_P(
    Kit, OntoScreens,
    ::testing::Values(
        PlacementCase{"on the screen", QRect(281, 281, 762, 45), {kFullHd}, QPoint(281, 281)},
        PlacementCase{"at the origin", QRect(0, 0, 1920, 45), {kFullHd}, QPoint(0, 0)},
        PlacementCase{
            "right at the bottom edge", QRect(100, 1035, 762, 45), {kFullHd}, QPoint(100, 1035)},
        PlacementCase{"partly off to the left, the caption still in reach",
                      QRect(-600, 40, 762, 45),
                      {kFullHd},
                      QPoint(-600, 40)},
        PlacementCase{"far off to the bottom right",
                      QRect(3000, 2000, 762, 45),
                      {kFullHd},
                      QPoint(1158, 1035)},
        PlacementCase{"a corner of a few pixels shown",
                      QRect(1910, 1075, 762, 45),
                      {kFullHd},
                      QPoint(1158, 1035)},
        PlacementCase{
            "caption above the top edge", QRect(300, -20, 762, 45), {kFullHd}, QPoint(300, 0)},
        PlacementCase{"off to the left", QRect(-2000, 500, 762, 45), {kFullHd}, QPoint(0, 500)},
        PlacementCase{
            "wider than the screen", QRect(-5000, 300, 2500, 45), {kFullHd}, QPoint(0, 300)},
        PlacementCase{"negative values from a 16-bit file",
                      QRect(-32768, -32768, 640, 45),
                      {kFullHd},
                      QPoint(0, 0)},
        PlacementCase{"on the second screen",
                      QRect(2000, 500, 762, 45),
                      {kFullHd, kRight},
                      QPoint(2000, 500)},
        PlacementCase{"beside the second screen, onto it",
                      QRect(3500, 600, 762, 45),
                      {kFullHd, kRight},
                      QPoint(2438, 600)},
        PlacementCase{"below the second screen, where the first does not reach",
                      QRect(2100, 1100, 762, 45),
                      {kFullHd, kRight},
                      QPoint(2100, 955)},
        PlacementCase{"no screen known", QRect(3000, 2000, 762, 45), {}, QPoint(3000, 2000)}));

}  // namespace
}  // namespace peliron::test
