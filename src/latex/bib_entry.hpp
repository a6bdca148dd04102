// A spot in the bibliography maps to the .bbl file that BibTeX or biber wrote: the entry
// there is found again in the project's .bib by its key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace latex {

// The key of the entry that `line` (1-based) of a .bbl text belongs to: the last
// \bibitem[label]{key} (BibTeX) or \entry{key} (biblatex) that starts at or before it.
std::optional<std::string> bbl_entry_key(std::string_view bbl, std::int64_t line);
// The 1-based line of a .bib text where the entry `key` begins ("@type{key," or
// "@type(key,"); nothing when the text has no such entry. BibTeX matches keys without regard
// to case (biber with it): the caller asks exactly first.
std::optional<std::int64_t> bib_entry_line(std::string_view bib, std::string_view key, bool ignore_case = false);

}  // namespace latex
