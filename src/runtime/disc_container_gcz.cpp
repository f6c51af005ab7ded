// GCZ images (zlib-compressed blocks).
#include "runtime/disc_container.h"

namespace disc {

bool openGcz(Reader&, std::string& error) {
    error = "GCZ images are not supported yet";
    return false;
}

}  // namespace disc
