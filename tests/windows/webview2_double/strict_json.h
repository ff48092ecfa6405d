#pragma once

#include <string_view>

namespace webview2_double {

// True when `text` (UTF-8) is exactly one JSON value and nothing else.
bool is_strict_json(std::string_view text);

}  // namespace webview2_double
