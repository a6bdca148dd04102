// Standard output kept for the process's own answers (the test host's answer lines, the
// self-test's report). Libraries print diagnostics there: TeX Live's SyncTeX parser writes
// lines such as "Negative width" to `stdout` while it answers a lookup.
#pragma once

#include <cstdio>

namespace platform {

// The original standard output as a stream of its own; from then on file descriptor 1 (and
// so `stdout`) leads to standard error. Call before other threads print; later calls give the
// same stream. When the descriptors cannot be moved, `stdout` itself.
std::FILE* claim_standard_output();

}  // namespace platform
