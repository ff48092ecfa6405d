// The window state reader on any bytes, and the writer's bytes of whatever it
// read, read back.
#include <cstdlib>

#include "fuzz_input.h"
#include "window/window_state.h"

using namespace plivora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::expand_nesting(fuzz::as_text(data, size));
    const SavedWindowState state = _parse_window_state(text);
    if (state.width < 1000 || state.height < 700) std::abort();
    const std::string written = _format_window_state(state);
    if (!(_parse_window_state(written) == state)) std::abort();
    if (_format_window_state(_parse_window_state(written)) != written) std::abort();
    return 0;
}
