#include "hosts/webview2/startup_failure.h"

namespace plivora::webview2 {

StartupFailure classify_creation_failure(HRESULT result) {
    static const DWORD folder_errors[] = {
        ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_DISK_FULL,
        ERROR_HANDLE_DISK_FULL, ERROR_WRITE_PROTECT, ERROR_PATH_NOT_FOUND,
        // In use by another browser started with other options.
        ERROR_INVALID_STATE,
    };
    if (result == E_ACCESSDENIED) return StartupFailure::data_folder_unusable;
    for (const DWORD error : folder_errors)
        if (result == HRESULT_FROM_WIN32(error)) return StartupFailure::data_folder_unusable;
    return StartupFailure::runtime_missing;
}

void show_startup_failure(HWND owner, StartupFailure failure, const std::wstring& data_folder) {
    std::wstring text;
    std::wstring title;
    switch (failure) {
    case StartupFailure::runtime_missing:
        text = L"Plivora needs the Microsoft Edge WebView2 Runtime, which is not installed "
               L"on this computer or could not be started.\n\n"
               L"Download the Evergreen WebView2 Runtime from "
               L"https://developer.microsoft.com/microsoft-edge/webview2/ , install it and "
               L"start Plivora again.";
        title = L"Plivora - Microsoft Edge WebView2 Runtime required";
        break;
    case StartupFailure::data_folder_unusable:
        text = L"Plivora cannot use its browser data folder:\n\n" +
               (data_folder.empty() ? std::wstring(L"(the default folder)") : data_folder) +
               L"\n\nIt may be in use by another program, access to it may be denied, or the "
               L"disk may be full. Close other copies of Plivora, free some disk space or "
               L"check the folder's permissions, and start Plivora again.";
        title = L"Plivora - browser data folder unavailable";
        break;
    case StartupFailure::browser_gone:
        text = L"The Microsoft Edge WebView2 Runtime that shows Plivora's pages stopped "
               L"working several times in a row, so Plivora has to close.\n\n"
               L"Start Plivora again. If this keeps happening, repair or reinstall the "
               L"Evergreen WebView2 Runtime from "
               L"https://developer.microsoft.com/microsoft-edge/webview2/ .";
        title = L"Plivora - the browser stopped working";
        break;
    }
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace plivora::webview2
