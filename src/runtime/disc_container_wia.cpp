// WIA and RVZ images.
#include "runtime/disc_container.h"

namespace disc {

bool openWia(Reader&, std::string& error) {
    error = "WIA and RVZ images are not supported yet";
    return false;
}

}  // namespace disc
