// The scripts the update puts into the page: the notice that an installer is
// starting, and the toast when it could not be started.
#pragma once

#include <string>
#include <string_view>

namespace plivora {

// A version text made safe to show: &, <, >, " and ' as character
// references, then backslashes and line breaks escaped for a single-quoted
// script string. Digits and dots pass unchanged.
std::string escape_notice_text(std::string_view text);

// _UPDATE_NOTICE_JS for the running and the offered version.
std::string _update_notice_js(std::string_view app_version, std::string_view offered_version);

// _UPDATE_FAILED_JS.
std::string_view _update_failed_js();

}  // namespace plivora
