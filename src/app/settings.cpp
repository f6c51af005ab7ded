#include "app/settings.h"

namespace settings {

Settings& get() {
    static Settings* s = new Settings();  // read by detached threads until exit
    return *s;
}

std::recursive_mutex& recordMutex() {
    static std::recursive_mutex* m = new std::recursive_mutex();  // as long as the record
    return *m;
}

}  // namespace settings
