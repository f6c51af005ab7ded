/*
 * Holds the one process-wide configuration record and hands out read-only and writable references
 * to the same object, without a lock.
 */
#include "corvane/core/config.h"

namespace corvane {

namespace {
InitConfig g_config;
}

const InitConfig& config() { return g_config; }
InitConfig& mutable_config() { return g_config; }

}  // namespace corvane
