// The options table: the host's options as pages of rows shown inside the game's menus,
// each row bound to one field of the settings record through a choice index.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/settings.h"

namespace recompmenu {

// Live-apply work of a row: 1 display, 2 full screen, 4 audio, 256 next start.
enum ApplyFlags : uint32_t { kApplyDisplay = 1, kApplyFullscreen = 2, kApplyAudio = 4, kApplyNextStart = 256 };

struct Row {
    const char* label;
    std::vector<const char*> choices;
    bool toggle;  // two choices side by side; otherwise a list shown through a value-text table
    std::function<int()> get;
    std::function<void(int)> set;
    uint32_t applyFlags;
};

struct Page {
    const char* title;
    std::vector<Row> rows;  // at most four are shown
    bool showsRestartNote;
};

// Built on first use (TESSARY is read then) and kept until exit.
const std::vector<Page>& pages();

// An on/off row of a bool field: "on" is choice 0.
Row onOff(const char* label, bool settings::Settings::*member, unsigned flags);

}  // namespace recompmenu
