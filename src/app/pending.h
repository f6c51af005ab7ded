// Calls into pieces still being built elsewhere (texture packs, the layer's PAD API). Each
// stands in until its piece lands.
#pragma once

#include <string>

namespace app::pending {

inline void loadTexturePack(const std::string&) {}

}  // namespace app::pending
