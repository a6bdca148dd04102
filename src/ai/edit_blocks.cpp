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
  std::string gap;
  size_t cursor = 0;
  while (true) {
    size_t open = reply.find(kFile, cursor);
    if (open == std::string_view::npos) {
      gap += reply.substr(cursor);
      break;
    }
    gap += reply.substr(cursor, open - cursor);
    size_t path_end = reply.find(kPathEnd, open + kFile.size());
    size_t end = path_end == std::string_view::npos ? path_end : reply.find(kEnd, path_end + kPathEnd.size());
    if (end == std::string_view::npos) {
      gap += reply.substr(open);
      break;
    }
    ReplyBlock block{std::string(reply.substr(open, end + kEnd.size() - open)), std::nullopt};
    std::string_view body = reply.substr(path_end + kPathEnd.size(), end - path_end - kPathEnd.size());
    size_t search = body.find(kSearch);
    size_t replace = search == std::string_view::npos ? search : body.find(kReplace, search + kSearch.size());
    if (replace != std::string_view::npos) {
      std::string_view path = reply.substr(open + kFile.size(), path_end - open - kFile.size());
      block.patch = out.patches.size();
      out.patches.push_back(ParsedPatch{
          state::trim_unicode(path),
          trim_line_breaks(body.substr(search + kSearch.size(), replace - search - kSearch.size())),
          trim_line_breaks(body.substr(replace + kReplace.size())),
      });
    }
    out.gaps.push_back(std::move(gap));
    gap.clear();
    out.blocks.push_back(std::move(block));
    cursor = end + kEnd.size();
  }
  out.gaps.push_back(std::move(gap));
  out.text = reply_keeping_blocks(out, {});
  return out;
}

bool holds_block_start(std::string_view reply) { return reply.find(kFile) != std::string_view::npos; }

std::string reply_keeping_blocks(const ParsedReply& parsed, const std::vector<bool>& kept) {
  std::string text;
  for (size_t i = 0; i < parsed.gaps.size(); ++i) {
    text += parsed.gaps[i];
    if (i >= parsed.blocks.size()) continue;
    const std::optional<size_t>& patch = parsed.blocks[i].patch;
    if (patch && *patch < kept.size() && kept[*patch]) text += parsed.blocks[i].raw;
  }
  return state::trim_unicode(text);
}

std::filesystem::path edit_root_of(const std::filesystem::path& target) {
  if (state::is_dir(target)) return state::canonical_path(target);
  return latex::resolve_latex_project(target).root;
}

state::Result<latex::ResolvedProjectFile> check_block_target(const std::filesystem::path& root, const std::string& file) {
  using R = state::Result<latex::ResolvedProjectFile>;
  auto resolved = latex::resolve_project_any_file(root, file, latex::TEXT_EXTS, true);
  if (!resolved) return R::fail("Invalid target path '" + file + "'");
  if (!state::path_exists(resolved->abs))
    return R::fail("File not found: '" + file + "' (an edit block changes a file that exists; it creates none)");
  if (!state::is_file(resolved->abs)) return R::fail("Invalid target path '" + file + "'");
  return resolved;
}

bool apply_block(std::string& text, const ParsedPatch& patch) {
  size_t at = patch.search.empty() ? std::string::npos : text.find(patch.search);
  if (at == std::string::npos) return false;
  text.replace(at, patch.search.size(), patch.replace);
  return true;
}

std::string no_match_error(const std::string& rel) { return "SEARCH snippet did not match in " + rel; }

AppliedPatches apply_parsed_patches(const std::filesystem::path& target, const std::vector<ParsedPatch>& patches) {
  AppliedPatches out;
  const std::filesystem::path root = edit_root_of(target);
  for (const ParsedPatch& p : patches) {
    auto file = check_block_target(root, p.file);
    if (!file) {
      out.errors.push_back(file.error());
      out.refused.push_back(file.error());
      continue;
    }
    auto recorded = out.changes.find(file->rel);
    std::string current;
    if (recorded != out.changes.end()) {
      current = recorded->second.after;
    } else if (auto text = state::read_text_file(file->abs)) {
      current = std::move(*text);
    }
    std::string after = current;
    if (!apply_block(after, p)) {
      out.errors.push_back(no_match_error(file->rel));
      continue;
    }
    std::string before = recorded != out.changes.end() ? recorded->second.before : current;
    out.changes[file->rel] = FileChange{std::move(before), std::move(after)};
  }
  return out;
}

}  // namespace ai
