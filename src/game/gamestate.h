// What the host knows of the game's own state, read from guest memory.
#pragma once

namespace gamestate {

// A match runs: the mode object is set and its state is not the front end (0x80000); the
// state 0x200000 counts only while the match flag word is set.
bool inMatch();
// The match is in play (mode state 0x200000).
bool inPlay();

}  // namespace gamestate
