#pragma once

namespace plivora {

// Asks the system to let the web view render at each monitor's own pixel
// density. Does nothing off Windows.
void _enable_windows_dpi_awareness();

}  // namespace plivora
