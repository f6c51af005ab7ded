// Shared between the hardware files; not for other subsystems.
#pragma once

#include <cstdint>

namespace hw {

// Sets bit 15 of the VI display interrupt 0 status register.
void setViInterruptStatus();

}  // namespace hw
