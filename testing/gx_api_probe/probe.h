#pragma once
// gx_api_probe's script runner: one GX API call per line, "NAME ARG ...". Integers are
// decimal or 0x hex, floats carry a '.', booleans are 0 or 1, a colour is r,g,b,a, a matrix
// (or a table, list or viewport) its values comma-separated row by row, a pointer a number
// passed on as the pointer value. Texture, palette, light and render-mode objects are the
// probe's own, named by a slot number 0-7 (render modes start as the built-in default;
// VIConfigure also takes "null"). GXBeginDisplayList takes the capacity of a list the probe
// owns; call_display_list takes the block's bytes as numbers. GXPushDebugGroup and
// GXInsertDebugMarker take the rest of the line as the label.

#include <iosfwd>
#include <string>
#include <vector>

namespace gxprobe {

struct Line {
    std::string name;
    std::vector<std::string> args;
    std::string rest;  // everything after the name, leading spaces removed
};

// Splits one script line; false for a comment or an empty line.
bool splitLine(const std::string& text, Line& line);

// Runs corvane::gx::init, then the script; prints "init HEX" and "NAME HEX" lines to `out`.
// Returns the exit code: 0, or 2 after "gx_api_probe: line N: ..." on standard error.
int runScript(std::istream& script, std::ostream& out);

}  // namespace gxprobe
