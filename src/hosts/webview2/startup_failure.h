// Why the browser could not be had, told apart by the runtime's HRESULT, and
// the one message box that says so before the program ends.
#pragma once

#include <windows.h>

#include <string>

namespace plivora::webview2 {

enum class StartupFailure {
    runtime_missing,       // no runtime, or one that would not start
    data_folder_unusable,  // the user data folder: in use, access denied, disk full
    browser_gone,          // the browser process kept dying
};

StartupFailure classify_creation_failure(HRESULT result);

// Shows the message for `failure` (UI thread). `data_folder` names the
// folder in the data-folder message.
void show_startup_failure(HWND owner, StartupFailure failure, const std::wstring& data_folder);

}  // namespace plivora::webview2
