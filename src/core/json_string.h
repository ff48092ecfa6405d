// Writing a text as a JSON string literal in ASCII only, so that the same
// bytes serve a stored JSON file and a string in a page script.
#pragma once

#include <string>
#include <string_view>

namespace plivora {

// The UTF-8 `text` as a double-quoted JSON string: quotes, backslashes and
// control characters escaped (\b \f \n \r \t, the others as \u00XX), every
// character beyond ASCII as \uXXXX, above U+FFFF as a surrogate pair. U+2028
// and U+2029, which end a line in older script engines, are escaped with the
// rest. A malformed sequence becomes U+FFFD; a NUL byte is written as \u0000.
std::string ascii_json_string(std::string_view text);

}  // namespace plivora
