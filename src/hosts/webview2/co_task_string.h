// A wide string that the runtime or the shell allocated with CoTaskMemAlloc
// and the caller frees: filled through `text`, freed when it goes.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <string>

namespace plivora::webview2 {

struct CoTaskString {
    LPWSTR text = nullptr;

    CoTaskString() = default;
    CoTaskString(const CoTaskString&) = delete;
    CoTaskString& operator=(const CoTaskString&) = delete;
    ~CoTaskString() { CoTaskMemFree(text); }

    // Empty for a null string as for an empty one.
    std::wstring value() const { return text ? std::wstring(text) : std::wstring(); }
    bool empty() const { return !text || !*text; }
};

}  // namespace plivora::webview2
