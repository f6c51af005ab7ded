// What the updater's files share among themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/update.h"

namespace update::detail {

// Control bytes (below 0x20, 0x7F) written as \xNN, for log lines and messages.
std::string printable(std::string_view text);

// The system's text for an errno value.
std::string errorText(int code);

// The hook's answer for the step (0: go on), after a SIGKILL it may ask for.
int faultPoint(const char* step, int n);

// Names a detached thread and starts it; false when the system refuses.
bool startDetached(const char* name, void (*body)(void*), void* argument);

// Rolls back the install journal in the program folder, if there is one. Returns false when
// a file could not be restored (the journal then stays for the next start); `files` counts
// the journal's entries.
bool rollBackJournal(const std::string& folder, size_t& files, bool& found);

// The folder as an absolute, normal path without a trailing "/".
std::string absoluteFolder(const std::string& folder);

// Whether a path (absolute, UTF-8) lies inside the folder, with no link on the way down.
bool isInsideFolder(const std::string& folder, const std::string& path);

// Writes a file whole through the atomic writer; errno-style code out (0 on success).
bool writeFileAtomic(const std::string& path, std::string_view text, int& code);

uint64_t downloadLimit();

// Replaces the shared release record whole (the check thread's last step).
void publishRelease(const Release& release);

}  // namespace update::detail
