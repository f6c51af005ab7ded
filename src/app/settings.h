// The application's settings record. Stand-in: defaults only, no settings.ini yet.
#pragma once

#include <string>

namespace settings {

struct Settings {
    bool widescreen = true;     // "widescreen"
    int hud = 0;                // "hud": 1 "stretched", 0 "centered"
    bool stretch_menus = true;  // "stretch_menus"
    std::string disc;           // the remembered disc image
};

// The one record; lives until exit.
Settings& get();

}  // namespace settings
