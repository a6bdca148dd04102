// The inverse search's stand-in when SyncTeX has nothing: the project line that best
// matches the text the page found around the spot.
#include "latex/synctex.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/contents_hint.hpp"
#include "latex/file_listing.hpp"
#include "latex/synctex_files.hpp"

#include <algorithm>

namespace latex {

namespace fs = std::filesystem;
using state::Json;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Cuts the query at punctuation and keeps pieces of 6 bytes or more: "see fig. 2, the heat
// equation" gives "see fig" and "the heat equation", while "2" is dropped.
std::vector<std::string> phrases_of(const std::string& query) {
  std::vector<std::string> out;
  std::string piece;
  auto flush = [&] {
    std::string t = state::trim_unicode(piece);
    if (t.size() >= 6) out.push_back(t);
    piece.clear();
  };
  for (char c : query) {
    if (std::string_view("(),.:;[]\n").find(c) != std::string_view::npos) flush();
    else piece += c;
  }
  flush();
  return out;
}

// Only ASCII letters and digits make a word, so "théorème" falls into "th", "or" and "me", all
// under 5 bytes and dropped.
std::vector<std::string> words_of(const std::string& query) {
  std::vector<std::string> out;
  std::string word;
  // Runs one step past the end so that the last word is stored by the same branch as the others.
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && state::is_ascii_alnum(query[i])) {
      word += query[i];
      continue;
    }
    if (word.size() >= 5) out.push_back(word);
    word.clear();
  }
  // Longest first, so the cut to six loses the shortest words; words of equal length stay in query
  // order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (out.size() > 6) out.resize(6);
  return out;
}

// A needle counts once per line, however often it occurs and whether one or both forms hold it.
long long score_line(const std::vector<Needle>& needles, const std::string& plain, const std::string& clean) {
  long long score = 0;
  for (const auto& n : needles)
    if (plain.find(n.text) != std::string::npos || clean.find(n.text) != std::string::npos) score += n.weight;
  return score;
}

// The positions of `places` (file, line) sorted by where SyncTeX puts them in the PDF; those
// it does not place keep their order after the others.
std::vector<size_t> in_document_order(const fs::path& pdf, const std::vector<std::pair<std::string, long long>>& places) {
  struct Placed {
    size_t index;
    bool found;
    long long page;
    double v;
  };
  std::vector<Placed> placed;
  for (size_t i = 0; i < places.size(); ++i) {
    Json at = run_synctex_forward(pdf, places[i].first, places[i].second, 0);
    bool found = state::json_bool(at, "found") == true;
    placed.push_back({i, found, found ? at.value("page", 0LL) : 0, found && at["v"].is_number() ? at["v"].get<double>() : 0});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
    if (a.found != b.found) return a.found;
    // Two places that were not found compare as equal, which lets the stable sort keep their
    // order.
    return a.found && (a.page != b.page ? a.page < b.page : a.v < b.v);
  });
  std::vector<size_t> order;
  for (const Placed& p : placed) order.push_back(p.index);
  return order;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && state::iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

// Longer and more complete matches weigh more. "Heat equation" (13 bytes) gives the head at 39,
// the same text as a phrase at 26 and the word "equation" at 8; "heat" is too short. A line with
// the whole text scores 73, one with only "equation" scores 8.
std::vector<Needle> build_needles(std::string_view hint) {
  std::string query = collapse_white_space(state::trim_unicode(hint));
  if (state::utf8_length(query) < 3) return {};
  query = state::ascii_lower(query);

  std::vector<Needle> needles;
  std::string head = state::utf8_prefix(query, 72);
  if (head.size() >= 6) needles.push_back({head, 3 * static_cast<long long>(head.size())});
  for (auto& p : phrases_of(query)) needles.push_back({p, 2 * static_cast<long long>(p.size())});
  for (auto& w : words_of(query)) needles.push_back({w, static_cast<long long>(w.size())});
  // A short query such as "lim" passes the 3-character test but is too short for a head, phrase or
  // word, so it becomes the one needle itself.
  if (needles.empty()) needles.push_back({query, static_cast<long long>(query.size())});
  return needles;
}

// Brings a source line nearer to the text seen on the page: command names go, their arguments
// stay, and "50\%" becomes "50%". "\section{Heat}" turns into "Heat" with spaces around it, which
// the caller collapses before matching.
std::string clean_tex_line(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    char c = line[i];
    if (c == '$' || c == '{' || c == '}' || c == '~') {
      out += ' ';
      ++i;
    } else if (c == '\\') {
      size_t j = i + 1;
      while (j < line.size() && (is_ascii_letter(line[j]) || line[j] == '*')) ++j;
      if (j > i + 1 && j < line.size() && line[j] == '{') out += ' ';
      i = j;  // a "\" before anything else is dropped alone
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Works in two passes over the same loaded sources: headings first if the hint reads as a contents
// entry, then a score for every line. A hint that yields no needles returns before the project is
// listed or a file is read.
std::optional<Json> fallback_text_lookup_in_project(std::string_view hint, const std::filesystem::path& pdf) {
  std::vector<Needle> needles = build_needles(hint);
  if (needles.empty()) return std::nullopt;
  Json listing = list_project_tex_files(pdf);
  std::string root = listing["projectRoot"].is_string() ? listing["projectRoot"].get<std::string>() : "";
  if (!listing["files"].is_array()) return std::nullopt;

  struct Source {
    std::string rel, text;
  };
  std::vector<Source> sources;
  for (const auto& f : listing["files"]) {
    if (!f.contains("relPath") || !f["relPath"].is_string()) continue;
    std::string rel = f["relPath"];
    if (!ends_with_ascii_ci(rel, ".tex") && !ends_with_ascii_ci(rel, ".tikz")) continue;
    // A file that cannot be read is left out, and the search goes on with the rest.
    auto text = state::read_text_file(std::filesystem::path(root) / rel);
    if (text) sources.push_back({std::move(rel), std::move(*text)});
  }
  auto answer = [](const std::string& rel, long long number, std::string_view line) {
    return Json{{"found", true},
                {"relPath", rel},
                {"line", number},
                {"snippet", state::utf8_prefix(state::trim_unicode(line), 180)},
                {"fallback", "text"}};
  };

  // A contents entry names its heading: the sectioning command with that title wins over any
  // sentence that shares its words.
  if (auto entry = contents_entry_of_hint(hint)) {
    std::vector<Heading> headings;
    // Runs parallel to `headings`: the same index gives the file a heading came from. The pointers
    // stay valid because `sources` no longer changes after loading.
    std::vector<const Source*> source_of;
    for (const Source& s : sources) {
      for (Heading& h : headings_of(s.text)) {
        headings.push_back(std::move(h));
        source_of.push_back(&s);
      }
    }
    std::vector<size_t> matches = headings_for_entry(*entry, headings);
    if (!matches.empty()) {
      size_t pick = matches.front();
      // Several headings alike ("Exercises" in every chapter): the contents tell which one
      // the entry is, and SyncTeX puts the headings in the document's order.
      if (matches.size() > 1) {
        auto toc = state::read_text_file(fs::path(state::canonical_path(pdf)).replace_extension(".toc"));
        // Without a readable .toc, or when the entry is not found in it, the first match in
        // listing order stands.
        auto nth = toc ? toc_occurrence(toc_entries(*toc), *entry, headings[pick].level) : std::nullopt;
        if (nth && *nth < matches.size()) {
          std::vector<std::pair<std::string, long long>> places;
          for (size_t i : matches) places.emplace_back(source_of[i]->rel, headings[i].line);
          // The order holds positions within `matches`, not within `headings`, hence the double
          // lookup. With matches {4, 9}, order {1, 0} and *nth 0, the pick is heading 9.
          pick = matches[in_document_order(pdf, places)[*nth]];
        }
      }
      const Source& s = *source_of[pick];
      // Heading lines count from 1 and the split lines from 0.
      return answer(s.rel, headings[pick].line, state::split_lines(s.text)[static_cast<size_t>(headings[pick].line - 1)]);
    }
  }

  long long best_score = 0;
  Json best;
  for (const Source& s : sources) {
    long long number = 0;
    for (auto raw : state::split_lines(s.text)) {
      ++number;
      std::string line = state::trim_unicode(raw);
      // Blank lines and whole-line comments are skipped only after `number` has moved on, so the
      // reported line still fits the file.
      if (line.empty() || line.front() == '%') continue;
      std::string plain = state::ascii_lower(line);
      // Lowercased like the needles, since the search in score_line is exact. Both forms are tried
      // because a hint may match the line as written or only once its markup is gone.
      std::string clean = state::ascii_lower(collapse_white_space(clean_tex_line(line)));
      long long score = score_line(needles, plain, clean);
      // Strictly greater, so on a tie the earliest line of the earliest listed file wins, and a
      // line that scores 0 is never taken: `best` then stays null and the lookup returns nothing.
      if (score > best_score) {
        best_score = score;
        best = answer(s.rel, number, line);
      }
    }
  }
  if (best.is_null()) return std::nullopt;
  return best;
}

}  // namespace latex
