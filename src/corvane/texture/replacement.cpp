#include "corvane/texture/replacement.h"

#include "corvane/gx/api.h"

namespace corvane::texture {

ReplacementResult find_cached_replacement(const gx::TexObj&) { return {}; }

ReplacementResult find_replacement(const gx::TexObj&, const ReplacementKey&) { return {}; }

bool replacements_active() { return false; }

LoadStats process_completed_loads() { return {}; }

}  // namespace corvane::texture
