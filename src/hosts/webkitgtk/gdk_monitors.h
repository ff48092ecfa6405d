// Monitor work areas from GDK.
#pragma once

#include "platform/monitors.h"

namespace plivora {

class GtkHost;

class GdkMonitors final : public Monitors {
public:
    explicit GdkMonitors(GtkHost& host);
    std::optional<ScreenRect> work_area_near(int x, int y) override;
    std::optional<ScreenRect> primary_work_area() override;

private:
    GtkHost& m_host;
};

}  // namespace plivora
