#pragma once
// The smoke tool's capture inputs: a peek list, one peek a line ("color X Y" or "depth X Y"),
// and the --copy-readback argument "ADDR:OUT" (ADDR in hex).
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corvane/gx/readback.h"

namespace smoke {

// One line; false when it is not "color X Y" or "depth X Y" with X and Y below 65536.
inline bool parse_peek_line(std::string_view line, corvane::gx::readback::PeekItem& out) {
  auto word = [&](std::string_view& w) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    size_t n = 0;
    while (n < line.size() && line[n] != ' ' && line[n] != '\t' && line[n] != '\r') ++n;
    w = line.substr(0, n);
    line.remove_prefix(n);
    return n != 0;
  };
  auto number = [&](uint16_t& v) {
    std::string_view w;
    if (!word(w)) return false;
    const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
    return r.ec == std::errc{} && r.ptr == w.data() + w.size();
  };
  std::string_view kind;
  if (!word(kind) || (kind != "color" && kind != "depth")) return false;
  out.kind = kind == "color" ? corvane::gx::readback::kPeekColor
                             : corvane::gx::readback::kPeekDepth;
  if (!number(out.x) || !number(out.y)) return false;
  std::string_view rest;
  return !word(rest);
}

// Every line of `text`; keys are line numbers from 1. False at the first bad line (`bad_line`
// gets its number); empty lines are bad too.
inline bool parse_peek_list(std::string_view text, std::vector<corvane::gx::readback::PeekItem>& out,
                            uint64_t& bad_line) {
  out.clear();
  uint64_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    corvane::gx::readback::PeekItem item{++number, 0, 0, 0};
    if (!parse_peek_line(line, item)) {
      bad_line = number;
      return false;
    }
    out.push_back(item);
  }
  return true;
}

// "ADDR:OUT": a non-zero hex address and a non-empty path.
inline bool parse_copy_readback(std::string_view arg, uint64_t& address, std::string& path) {
  const size_t colon = arg.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 >= arg.size()) return false;
  std::string_view hex = arg.substr(0, colon);
  if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
  const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), address, 16);
  if (r.ec != std::errc{} || r.ptr != hex.data() + hex.size() || address == 0) return false;
  path = std::string(arg.substr(colon + 1));
  return true;
}

}  // namespace smoke
