#include "platform/dpi.h"

namespace plivora {

void _enable_windows_dpi_awareness() {}

}  // namespace plivora
