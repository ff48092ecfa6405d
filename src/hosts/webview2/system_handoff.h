// Addresses that belong to the desktop rather than the window (another web
// site, a mail or phone link) go to the user's default handler.
//
// Thread safety: any thread; replacing the launcher is for tests, before the
// window exists.
#pragma once

#include <functional>
#include <string>

namespace plivora::webview2 {

// Opens `url` with its default handler (ShellExecuteW "open", the URL as the
// one argument, never through a shell). Only what
// NavigationPolicy::may_hand_to_system admits is ever handed over; false when
// refused or the launch failed.
bool hand_to_system(const std::string& url);

// Replaces the launch itself (the URL has passed the check); an empty
// function restores ShellExecuteW.
void set_system_launcher(std::function<bool(const std::wstring& url)> launcher);

}  // namespace plivora::webview2
