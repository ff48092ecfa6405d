// Feature detection by QueryInterface, not by version numbers: a newer
// interface of a runtime object, or null where this runtime lacks it.
#pragma once

#include <windows.h>

#include <wrl/client.h>

namespace plivora::webview2 {

template <typename Interface>
Microsoft::WRL::ComPtr<Interface> query(IUnknown* object, const IID& iid) {
    Microsoft::WRL::ComPtr<Interface> found;
    if (!object ||
        FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(found.GetAddressOf()))))
        found.Reset();
    return found;
}

}  // namespace plivora::webview2
