// Version texts as the update check compares them: the runs of decimal digits
// in the text, each an integer of unbounded size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivora {

// Every maximal run of Unicode decimal digits in `value`, in order, each as
// its base-10 value written in ASCII digits without leading zeros ("007" and
// "٠٠٧" both give "7"). Other characters, malformed UTF-8 included, only
// separate runs; a text without digits gives an empty sequence.
std::vector<std::string> _parse_version(std::string_view value);

// True when `remote` is strictly newer than `local`: both sequences padded
// with zeros to equal length and compared element by element. False when
// either has no digits.
bool _is_remote_newer(std::string_view remote, std::string_view local);

}  // namespace plivora
