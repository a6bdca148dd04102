#include "ai/edit_blocks.hpp"

#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "latex/project.hpp"

namespace ai {
namespace {

constexpr std::string_view kFile = "<<<FILE:";
constexpr std::string_view kPathEnd = ">>>";
constexpr std::string_view kSearch = "<<<SEARCH>>>";
constexpr std::string_view kReplace = "<<<REPLACE>>>";
constexpr std::string_view kEnd = "<<<END>>>";

std::string trim_line_breaks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

ParsedReply parse_patch_blocks(std::string_view reply) {
  ParsedReply out;
  std::string text;
  size_t cursor = 0;
  while (true) {
    size_t open = reply.find(kFile, cursor);
    if (open == std::string_view::npos) {
      text += reply.substr(cursor);
      break;
    }
    text += reply.substr(cursor, open - cursor);
    size_t path_end = reply.find(kPathEnd, open + kFile.size());
    size_t end = path_end == std::string_view::npos ? path_end : reply.find(kEnd, path_end + kPathEnd.size());
    if (end == std::string_view::npos) {
      text += reply.substr(open);
      break;
    }
    std::string_view body = reply.substr(path_end + kPathEnd.size(), end - path_end - kPathEnd.size());
    size_t search = body.find(kSearch);
    size_t replace = search == std::string_view::npos ? search : body.find(kReplace, search + kSearch.size());
    if (replace != std::string_view::npos) {
      std::string_view path = reply.substr(open + kFile.size(), path_end - open - kFile.size());
      out.patches.push_back(ParsedPatch{
          state::trim_unicode(path),
          trim_line_breaks(body.substr(search + kSearch.size(), replace - search - kSearch.size())),
          trim_line_breaks(body.substr(replace + kReplace.size())),
      });
    }
    cursor = end + kEnd.size();
  }
  out.text = state::trim_unicode(text);
  return out;
}

std::filesystem::path edit_root_of(const std::filesystem::path& target) {
  if (state::is_dir(target)) return state::canonical_path(target);
  return latex::resolve_latex_project(target).root;
}

AppliedPatches apply_parsed_patches(const std::filesystem::path& target, const std::vector<ParsedPatch>& patches) {
  AppliedPatches out;
  const std::filesystem::path root = edit_root_of(target);
  for (const ParsedPatch& p : patches) {
    auto file = latex::resolve_project_any_file(root, p.file, latex::TEXT_EXTS, false);
    if (!file) {
      std::string error = "Invalid target path '" + p.file + "'";
      out.errors.push_back(error);
      out.refused.push_back(std::move(error));
      continue;
    }
    auto recorded = out.changes.find(file->rel);
    std::string current;
    if (recorded != out.changes.end()) {
      current = recorded->second.after;
    } else if (auto text = state::read_text_file(file->abs)) {
      current = std::move(*text);
    }
    size_t at = p.search.empty() ? std::string::npos : current.find(p.search);
    if (at == std::string::npos) {
      out.errors.push_back("SEARCH snippet did not match in " + file->rel);
      continue;
    }
    std::string before = recorded != out.changes.end() ? recorded->second.before : current;
    std::string after = current;
    after.replace(at, p.search.size(), p.replace);
    out.changes[file->rel] = FileChange{std::move(before), std::move(after)};
  }
  return out;
}

}  // namespace ai
