// The optional step: SyncTeX both ways on a real compiled document, named by an
// environment variable; silent when there is none.
#include "core/paths.hpp"
#include "core/text.hpp"
#include "selftest/checks.hpp"
#include "selftest/run.hpp"

#include <cstdlib>

namespace selftest {

// The inverse lookup runs first because its file and line feed the forward one, so no source name
// of the document has to be known in advance.
std::string real_synctex_step(Run& run) {
  const char* named = std::getenv(kSynctexPdfEnv);
  if (!named || !*named || !state::is_file(named)) return "";
  std::string pdf = state::utf8_lossy(fs::path(named).string());

  // The point is fixed at page 2, (150, 240), so the named PDF needs a second page with a source
  // position found there; otherwise the step fails instead of being skipped.
  Json inverse = run.tool("synctex_inverse", {{"path", pdf}, {"page", 2}, {"x", 150.0}, {"y", 240.0}});
  check(json_equal_exact(at(inverse, {"structuredContent", "found"}), true),
        "synctex_inverse failed on real PDF: " + render(inverse));
  const std::string rel = require_string(at(inverse, {"structuredContent", "relPath"}), "synctex_inverse relPath");
  const Json& line = at(inverse, {"structuredContent", "line"});
  check(line.is_number_integer(), "synctex_inverse line must be an integer, got " + render(line));

  Json forward = run.tool("synctex_forward", {{"path", pdf}, {"relPath", rel}, {"line", line}, {"column", 1}});
  check(json_equal_exact(at(forward, {"structuredContent", "found"}), true), "synctex_forward failed: " + render(forward));
  // Only "found" is checked on the way back; the page is printed and not compared with 2.
  return "[PASS] real SyncTeX bidirectional (" + rel + ":" + render(line) + " -> p." +
         render(at(forward, {"structuredContent", "page"})) + ")";
}

}  // namespace selftest
