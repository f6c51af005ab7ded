#include "app/settings.h"

namespace settings {

Settings& get() {
    static Settings* s = new Settings();  // read by detached threads until exit
    return *s;
}

}  // namespace settings
