#include <windows.h>

#include "platform/dpi.h"

namespace plivora {
namespace {

// Each function is looked up at run time: older systems lack the first two,
// and a missing export must fall through to the next step, not fail to load.
template <typename Function>
Function find_export(HMODULE module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

void _enable_windows_dpi_awareness() {
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    using SetAwarenessFn = HRESULT(WINAPI*)(int);
    using SetAwareFn = BOOL(WINAPI*)();

    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) user32 = LoadLibraryW(L"user32.dll");

    // 1. Per-monitor v2 (DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 is -4).
    if (auto set_context = find_export<SetContextFn>(user32, "SetProcessDpiAwarenessContext")) {
        if (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)))) return;
    }

    // 2. PROCESS_PER_MONITOR_DPI_AWARE from shcore; once called, that is the
    // answer, whatever it returns.
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        if (auto set_awareness = find_export<SetAwarenessFn>(shcore, "SetProcessDpiAwareness")) {
            // E_ACCESSDENIED only says the awareness is already fixed (by the
            // manifest); either way the process has its answer.
            (void)set_awareness(2);
            return;
        }
    }

    // 3. System DPI awareness; its result does not matter.
    if (auto set_aware = find_export<SetAwareFn>(user32, "SetProcessDPIAware")) (void)set_aware();
}

}  // namespace plivora
