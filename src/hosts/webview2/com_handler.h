// A WebView2 completion or event handler made from a C++ callable: the COM
// object counts its references and forwards Invoke to the callable.
#pragma once

#include <windows.h>

#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace plivora::webview2 {

template <typename Interface, typename Method = decltype(&Interface::Invoke)>
class ComHandler;

template <typename Interface, typename... Args>
class ComHandler<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
public:
    ComHandler(const IID& iid, std::function<HRESULT(Args...)> function)
        : m_iid(iid), m_function(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, m_iid) || IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG remaining = --m_references;
        if (remaining == 0) delete this;
        return remaining;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        return m_function ? m_function(args...) : S_OK;
    }

private:
    ~ComHandler() = default;

    // The first reference is the one ComPtr takes when it wraps the object.
    std::atomic<ULONG> m_references{0};
    IID m_iid;
    std::function<HRESULT(Args...)> m_function;
};

// The handler with one reference, owned by the returned pointer. Not through
// ComPtr::Attach: mingw-w64's Attach adds a reference of its own, which
// would keep every handler (and what it captures) alive for ever.
template <typename Interface, typename Function>
Microsoft::WRL::ComPtr<Interface> make_handler(const IID& iid, Function&& function) {
    return Microsoft::WRL::ComPtr<Interface>(
        new ComHandler<Interface>(iid, std::forward<Function>(function)));
}

// An event handler that gives the event's arguments to `method` of the object
// behind `weak` while that object lives. The runtime holds its handlers until
// Close: a strong reference would keep the object alive as long. An event
// without arguments is dropped.
template <typename Interface, typename Owner, typename Args>
Microsoft::WRL::ComPtr<Interface> make_event_handler(const IID& iid, std::weak_ptr<Owner> weak,
                                                     void (Owner::*method)(Args*)) {
    return make_handler<Interface>(iid, [weak = std::move(weak), method](auto*, Args* args) {
        const std::shared_ptr<Owner> self = weak.lock();
        if (self && args) (self.get()->*method)(args);
        return S_OK;
    });
}

}  // namespace plivora::webview2
