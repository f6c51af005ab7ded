// The card module's log record: every card line goes out as "corvane::card".
#pragma once

#include "corvane/core/log.h"

namespace corvane::card::detail {

inline constexpr corvane::LogModule kLog{"corvane::card"};

}  // namespace corvane::card::detail
