#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "startup/startup.h"

namespace plivora {
namespace {

TEST(WindowOptions, SizesFromTheSavedStateWithDefaultsAndMinimums) {
    struct Case {
        int saved_width, saved_height;
        int width, height;
    };
    const std::vector<Case> cases = {
        {0, 0, 1600, 950},        // no saved size
        {1600, 950, 1600, 950},
        {1200, 800, 1200, 800},
        {1000, 700, 1000, 700},
        {999, 699, 1000, 700},    // below the minimum
        {1, 1, 1000, 700},
        {-500, -1, 1000, 700},
        {0, 800, 1600, 800},      // each side on its own
        {1200, 0, 1200, 950},
        {5120, 2880, 5120, 2880},
    };
    for (const auto& c : cases) {
        SavedWindowState saved;
        saved.width = c.saved_width;
        saved.height = c.saved_height;
        const WindowOptions options = Startup::window_options(saved);
        EXPECT_EQ(options.width, c.width) << c.saved_width << "x" << c.saved_height;
        EXPECT_EQ(options.height, c.height) << c.saved_width << "x" << c.saved_height;
        EXPECT_EQ(options.min_width, 1000);
        EXPECT_EQ(options.min_height, 700);
    }

    const WindowOptions defaults = Startup::window_options(SavedWindowState{});
    EXPECT_EQ(defaults.width, 1600);
    EXPECT_EQ(defaults.height, 950);
    EXPECT_EQ(defaults.title, "Plivora");
    EXPECT_TRUE(defaults.frameless);
    EXPECT_FALSE(defaults.host_dragging);
    EXPECT_FALSE(defaults.user_agent.has_value());
}

TEST(WindowOptions, PassesEachSavedCoordinateOnItsOwn) {
    struct Case {
        std::optional<int> x, y;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt}, {120, std::nullopt}, {std::nullopt, 80},
        {0, 0},                       {-1920, -40},        {30000, 20000},
    };
    for (const auto& c : cases) {
        SavedWindowState saved;
        saved.x = c.x;
        saved.y = c.y;
        const WindowOptions options = Startup::window_options(saved);
        EXPECT_EQ(options.x, c.x);
        EXPECT_EQ(options.y, c.y);
    }
}

}  // namespace
}  // namespace plivora
