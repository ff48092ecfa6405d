// The Windows window's rectangle rules, as values: the edges of reach, of work
// areas and of auto-hide bars, DPI rounding and saturation.
#include "hosts/webview2/window_rects.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "hosts/webview2/app_bars.h"

namespace plivora {

std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
    return out << '{' << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
}
std::ostream& operator<<(std::ostream& out, const WindowRect& r) {
    return out << '{' << r.x << ',' << r.y << ' ' << r.width << 'x' << r.height << '}';
}

namespace webview2 {
namespace {

constexpr int limit = static_cast<int>(reachable_limit);

std::string text(const RECT& r) {
    return std::to_string(r.left) + ',' + std::to_string(r.top) + ',' + std::to_string(r.right) +
           ',' + std::to_string(r.bottom);
}

TEST(WindowRects, MovesAndResizesStopAtTheEdgeOfReachWithoutWrapping) {
    const ScreenRect window{0, 0, 800, 600};
    struct Case {
        int x, y;
        std::optional<ScreenRect> moved;
    };
    const std::vector<Case> moves = {
        {100, 50, ScreenRect{100, 50, 900, 650}},
        {-1280, -200, ScreenRect{-1280, -200, -480, 400}},
        {limit - 800, limit - 600, ScreenRect{limit - 800, limit - 600, limit, limit}},
        {limit - 799, 0, std::nullopt},
        {0, limit - 599, std::nullopt},
        {-limit, -limit, ScreenRect{-limit, -limit, -limit + 800, -limit + 600}},
        {-limit - 1, 0, std::nullopt},
        {INT_MAX, 0, std::nullopt},
        {0, INT_MIN, std::nullopt},
    };
    for (const Case& c : moves)
        EXPECT_EQ(moved_rect(window, c.x, c.y), c.moved) << c.x << ',' << c.y;

    const ScreenRect placed{100, 200, 900, 800};
    struct Size {
        int width, height;
        std::optional<ScreenRect> resized;
    };
    const std::vector<Size> sizes = {
        {1024, 768, ScreenRect{100, 200, 1124, 968}},
        {0, 0, ScreenRect{100, 200, 100, 200}},
        {limit - 100, 10, ScreenRect{100, 200, limit, 210}},
        {limit - 99, 10, std::nullopt},
        {10, limit - 199, std::nullopt},
        {INT_MAX, INT_MAX, std::nullopt},
        {INT_MIN, 10, std::nullopt},
    };
    for (const Size& c : sizes)
        EXPECT_EQ(resized_rect(placed, c.width, c.height), c.resized) << c.width << 'x' << c.height;
}

TEST(WindowRects, AMaximizeLeavesEachAutoHideEdgeFreeAndNothingElseIsChanged) {
    const ScreenRect work{0, 0, 1920, 1040};
    const WindowRect maximize{-1, -1, 1922, 1042};
    const ScreenRect left_work{-1280, 0, 0, 1024};
    const WindowRect left_maximize{-1281, -1, 1282, 1026};
    struct Case {
        ScreenRect work;
        WindowRect target;
        unsigned edges;
        WindowRect cleared;
    };
    const std::vector<Case> cases = {
        {work, maximize, 0, maximize},
        {work, maximize, app_bar_bottom, {-1, -1, 1922, 1039}},
        {work, maximize, app_bar_left, {2, -1, 1919, 1042}},
        {work, maximize, app_bar_top | app_bar_right, {-1, 2, 1919, 1039}},
        {work, maximize, app_bar_left | app_bar_top | app_bar_right | app_bar_bottom,
         {2, 2, 1916, 1036}},
        // Not this work area's maximize: a window placed by hand, the work
        // area exactly, a maximize one pixel short.
        {work, {100, 100, 800, 600}, app_bar_bottom, {100, 100, 800, 600}},
        {work, {0, 0, 1920, 1040}, app_bar_bottom, {0, 0, 1920, 1040}},
        {work, {-1, -1, 1922, 1041}, app_bar_bottom, {-1, -1, 1922, 1041}},
        // A monitor left of the primary one.
        {left_work, left_maximize, app_bar_right, {-1281, -1, 1279, 1026}},
        {left_work, maximize, app_bar_right, maximize},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clear_auto_hide_edges(c.target, c.work, c.edges), c.cleared)
            << c.target << " edges " << c.edges << " on " << c.work;
}

TEST(WindowRects, TheMonitorOfATargetIsTheOneHoldingItsMiddle) {
    const ScreenRect work{0, 0, 1920, 1040};
    struct Case {
        WindowRect rect;
        bool held;
    };
    const std::vector<Case> cases = {
        {{-1, -1, 1922, 1042}, true},
        {{1880, 0, 79, 10}, true},   // middle 1919
        {{1880, 0, 80, 10}, false},  // middle 1920: the next monitor's
        {{-41, 0, 80, 10}, false},    // middle -1
        {{0, 1000, 10, 79}, true},   // middle 1039
        {{0, 1001, 10, 78}, false},  // middle 1040
        {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, false},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds_middle(work, c.rect), c.held) << c.rect;
}

TEST(WindowRects, TheMinimumSizeRoundsToTheNearestPixelAndFitsTheWorkArea) {
    const std::optional<RECT> full_hd = RECT{0, 0, 1920, 1040};
    const std::optional<RECT> small = RECT{0, 0, 1280, 680};
    struct Case {
        int width, height;
        double scale;
        std::optional<RECT> work;
        LONG cx, cy;
    };
    const std::vector<Case> cases = {
        {800, 600, 1.0, full_hd, 800, 600},
        {800, 600, 1.5, full_hd, 1200, 900},
        // 1003.75 and 752.5: rounded, not cut.
        {803, 602, 1.25, full_hd, 1004, 753},
        // Larger than the work area: the area and its overhang.
        {1000, 600, 1.5, small, 1282, 682},
        {1000, 600, 1.5, std::nullopt, 1500, 900},
        {0, 0, 2.0, full_hd, 0, 0},
    };
    for (const Case& c : cases) {
        const SIZE size = minimum_track_size(c.width, c.height, c.scale, c.work);
        EXPECT_EQ(size.cx, c.cx) << c.width << " at " << c.scale;
        EXPECT_EQ(size.cy, c.cy) << c.height << " at " << c.scale;
    }
}

TEST(WindowRects, CssPixelsBecomeClientPixelsRoundedAndHeldWithinReach) {
    struct Case {
        WindowRect css;
        double scale;
        std::string client;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 40}, 1.0, "10,20,40,60"},
        // Edges, not lengths, are scaled: 61.5 and 91.5 round up.
        {{10, 20, 31, 41}, 1.5, "15,30,62,92"},
        {{1, 1, 1, 1}, 1.25, "1,1,3,3"},
        {{-3, -3, 2, 2}, 1.5, "-5,-5,-2,-2"},
        // A page's numbers beyond any monitor saturate, never wrap.
        {{INT_MAX, INT_MIN, INT_MAX, INT_MAX}, 1.5,
         std::to_string(limit) + ',' + std::to_string(-limit) + ',' + std::to_string(limit) +
             ",-2"},
        {{-5, 0, INT_MAX, 10}, 2.0, "-10,0," + std::to_string(limit) + ",20"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(css_to_client(c.css, c.scale)), c.client) << c.css << " at " << c.scale;
}

TEST(WindowRects, AnOpeningWindowSitsInTheMiddleOfTheWorkAreaOrItsCorner) {
    struct Case {
        RECT work;
        int width, height;
        LONG x, y;
    };
    const std::vector<Case> cases = {
        {{0, 0, 1920, 1040}, 800, 600, 560, 220},
        {{0, 0, 1921, 1041}, 800, 600, 560, 220},
        {{-1280, 40, 0, 1064}, 1000, 1000, -1140, 52},
        {{0, 0, 1920, 1040}, 2000, 600, 0, 220},
        {{100, 50, 1380, 770}, 2000, 2000, 100, 50},
    };
    for (const Case& c : cases) {
        const POINT at = centred_in(c.work, c.width, c.height);
        EXPECT_EQ(at.x, c.x) << text(c.work);
        EXPECT_EQ(at.y, c.y) << text(c.work);
    }
}

TEST(WindowRects, AMinimizedWindowsNormalRectangleTakesTheChangeTheFlagsAllow) {
    const RECT normal{100, 100, 900, 700};
    const SIZE minimum{500, 200};
    struct Case {
        int left, top, width, height;
        UINT flags;
        std::string placed;
    };
    const std::vector<Case> cases = {
        {300, 200, 0, 0, SWP_NOSIZE, "300,200,1100,800"},
        {0, 0, 1024, 768, SWP_NOMOVE, "100,100,1124,868"},
        // Below the minimum the system keeps the minimum.
        {0, 0, 400, 100, SWP_NOMOVE, "100,100,600,300"},
        {-50, -60, 640, 480, 0, "-50,-60,590,420"},
        {300, 200, 1, 1, SWP_NOMOVE | SWP_NOSIZE, "100,100,900,700"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(placed_normal_rect(normal, c.left, c.top, c.width, c.height, c.flags,
                                          minimum)),
                  c.placed)
            << c.placed;
    EXPECT_EQ(text(resized_in_place({2000, 100, 3000, 900}, {500, 300, 1300, 900})),
              "500,300,1500,1100");
}

}  // namespace
}  // namespace webview2
}  // namespace plivora
