// The source editor's preferences, clamped and defaulted on every save and read.
#pragma once

#include "core/json.hpp"

namespace state {

// Starts from `base` when it is an object (else the defaults) and applies each valid key of
// `input`. Font families of the back end and of the page are both accepted.
Json sanitize_editor_prefs(const Json* input, const Json* base);
Json default_editor_prefs();

}  // namespace state
