// The window state file: the window's normal geometry and maximized state
// between runs.
#pragma once

#include <filesystem>
#include <optional>

namespace plivora {

class Window;

struct SavedWindowState {
    std::optional<int> x;
    std::optional<int> y;
    int width = 1600;
    int height = 950;
    bool maximized = false;
    friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// Never fails: a missing or malformed file gives the defaults.
SavedWindowState _load_window_state(const std::filesystem::path& path);

// Writes the window's state; every failure is ignored.
void _save_window_state(Window& window, const std::filesystem::path& path,
                        const std::filesystem::path& state_dir);

}  // namespace plivora
