// Calls into pieces that other work brings (the updater, the GX API's start-up and scale
// setters, texture packs, the layer's PAD API). Each stands in until its piece lands.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace app::pending {

inline void finishPendingUpdate() {}
inline bool managedByLauncher() {
    const char* v = std::getenv("TESSARY");
    return v != nullptr && std::strcmp(v, "1") == 0;
}
inline void startUpdateCheck() {}
inline bool restart(int, char**) { return false; }

inline void gxInit(void*, uint32_t) {}
inline void requestScaleMode(bool) {}
inline void setResolutionScale(float) {}
inline void loadTexturePack(const std::string&) {}

}  // namespace app::pending
