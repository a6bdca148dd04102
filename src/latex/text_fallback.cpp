// The inverse search's stand-in when SyncTeX has nothing: the project line that best
// matches the text the page found around the spot.
#include "latex/synctex.hpp"

#include "core/documents.hpp"
#include "core/text.hpp"
#include "latex/file_listing.hpp"
#include "latex/synctex_files.hpp"

#include <algorithm>

namespace latex {

using state::Json;

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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

std::vector<std::string> words_of(const std::string& query) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i <= query.size(); ++i) {
    if (i < query.size() && state::is_ascii_alnum(query[i])) {
      word += query[i];
      continue;
    }
    if (word.size() >= 5) out.push_back(word);
    word.clear();
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  if (out.size() > 6) out.resize(6);
  return out;
}

long long score_line(const std::vector<Needle>& needles, const std::string& plain, const std::string& clean) {
  long long score = 0;
  for (const auto& n : needles)
    if (plain.find(n.text) != std::string::npos || clean.find(n.text) != std::string::npos) score += n.weight;
  return score;
}

bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && state::iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::vector<Needle> build_needles(std::string_view hint) {
  std::string query = collapse_white_space(state::trim_unicode(hint));
  if (state::utf8_length(query) < 3) return {};
  query = state::ascii_lower(query);

  std::vector<Needle> needles;
  std::string head = state::utf8_prefix(query, 72);
  if (head.size() >= 6) needles.push_back({head, 3 * static_cast<long long>(head.size())});
  for (auto& p : phrases_of(query)) needles.push_back({p, 2 * static_cast<long long>(p.size())});
  for (auto& w : words_of(query)) needles.push_back({w, static_cast<long long>(w.size())});
  if (needles.empty()) needles.push_back({query, static_cast<long long>(query.size())});
  return needles;
}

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

std::optional<Json> fallback_text_lookup_in_project(std::string_view hint, const std::filesystem::path& pdf) {
  std::vector<Needle> needles = build_needles(hint);
  if (needles.empty()) return std::nullopt;
  Json listing = list_project_tex_files(pdf);
  std::string root = listing["projectRoot"].is_string() ? listing["projectRoot"].get<std::string>() : "";
  if (!listing["files"].is_array()) return std::nullopt;

  long long best_score = 0;
  Json best;
  for (const auto& f : listing["files"]) {
    if (!f.contains("relPath") || !f["relPath"].is_string()) continue;
    std::string rel = f["relPath"];
    if (!ends_with_ascii_ci(rel, ".tex") && !ends_with_ascii_ci(rel, ".tikz")) continue;
    auto text = state::read_text_file(std::filesystem::path(root) / rel);
    if (!text) continue;
    long long number = 0;
    for (auto raw : state::split_lines(*text)) {
      ++number;
      std::string line = state::trim_unicode(raw);
      if (line.empty() || line.front() == '%') continue;
      std::string plain = state::ascii_lower(line);
      std::string clean = state::ascii_lower(collapse_white_space(clean_tex_line(line)));
      long long score = score_line(needles, plain, clean);
      if (score > best_score) {
        best_score = score;
        best = Json{{"found", true},
                    {"relPath", rel},
                    {"line", number},
                    {"snippet", state::utf8_prefix(line, 180)},
                    {"fallback", "text"}};
      }
    }
  }
  if (best.is_null()) return std::nullopt;
  return best;
}

}  // namespace latex
