// Joining program arguments into one Windows command line.
#pragma once

#include <string>
#include <vector>

namespace plivora {

// The usual Windows quoting rules, as the C runtime and CommandLineToArgvW
// split them again: an argument that is empty or holds a space or a tab is
// put in double quotes; a double quote is escaped with a backslash, and the
// backslashes before it (and before a closing quote) are doubled; other
// backslashes stand for themselves.
std::string join_windows_command_line(const std::vector<std::string>& args);

}  // namespace plivora
