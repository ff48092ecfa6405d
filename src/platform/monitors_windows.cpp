#include <windows.h>

#include "platform/monitors_windows.h"

namespace plivora {
namespace {

ScreenRect to_screen_rect(const RECT& rect) {
    return {static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
            static_cast<int>(rect.bottom)};
}

class Win32Monitors final : public Monitors {
public:
    std::optional<ScreenRect> work_area_near(int x, int y) override {
        const POINT point{x, y};
        HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
        if (!monitor) return std::nullopt;
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
        return to_screen_rect(info.rcWork);
    }

    std::optional<ScreenRect> primary_work_area() override {
        RECT rect{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &rect, 0)) return std::nullopt;
        return to_screen_rect(rect);
    }
};

double monitor_scale(HMONITOR monitor) {
    // GetDpiForMonitor (shcore, Windows 8.1) gives each monitor its own
    // density; without it every monitor has the system DPI.
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = [] {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(reinterpret_cast<void*>(
                            GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (get_dpi && SUCCEEDED(get_dpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &dpi_x, &dpi_y)) &&
        dpi_x > 0)
        return dpi_x / 96.0;
    if (HDC screen = GetDC(nullptr)) {
        const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
        ReleaseDC(nullptr, screen);
        if (dpi > 0) return dpi / 96.0;
    }
    return 1.0;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* monitors = reinterpret_cast<std::vector<MonitorDescription>*>(data);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        monitors->push_back({to_screen_rect(info.rcMonitor), to_screen_rect(info.rcWork),
                             monitor_scale(monitor), (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
    }
    return TRUE;
}

}  // namespace

Monitors& system_monitors() {
    static Win32Monitors monitors;
    return monitors;
}

std::vector<MonitorDescription> describe_monitors() {
    std::vector<MonitorDescription> monitors;
    if (!EnumDisplayMonitors(nullptr, nullptr, collect_monitor,
                             reinterpret_cast<LPARAM>(&monitors)))
        monitors.clear();
    return monitors;
}

}  // namespace plivora
