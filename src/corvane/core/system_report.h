// System report: CPU, memory, operating system and graphics adapters, logged at start-up.
#pragma once

#include <string>
#include <vector>

namespace corvane::system_report {

// The report's lines.
std::vector<std::string> collect();
// Writes the report to the log.
void log_report();

}  // namespace corvane::system_report
