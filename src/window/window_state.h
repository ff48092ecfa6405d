// The window state file: the window's normal geometry and maximized state
// between runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The reader's rules applied to the bytes of a file.
SavedWindowState _parse_window_state(std::string_view bytes);

// Writes the window's state; every failure is ignored.
void _save_window_state(Window& window, const std::filesystem::path& path,
                        const std::filesystem::path& state_dir);

// The record the writer would write for the window now: the restore rect
// while maximized, else the current geometry. Empty when the geometry cannot
// be read.
std::optional<SavedWindowState> _window_state_record(Window& window);

// The file's exact bytes for a record: one line, no line break at the end.
std::string _format_window_state(const SavedWindowState& state);

// Replaces the file with the record (atomically, or in place where the
// directory takes no new files); false on failure.
bool _write_window_state(const SavedWindowState& state, const std::filesystem::path& path,
                         const std::filesystem::path& state_dir);

}  // namespace plivora
