// The edit blocks a model writes into a reply when it cannot edit files itself:
//
//   <<<FILE: relative/path.tex>>>
//   <<<SEARCH>>>
//   exact existing lines
//   <<<REPLACE>>>
//   replacement lines
//   <<<END>>>
//
// Parsing is pure; applying works out the new texts in memory. Neither writes a file. A
// reply is outside input: a block's path is checked like any path from the page before a
// file is even read.
#pragma once

#include "core/result.hpp"
#include "latex/project.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ai {

struct ParsedPatch {
  std::string file;     // as written, white space trimmed
  std::string search;   // line breaks trimmed at both ends, spaces and tabs kept
  std::string replace;  // the same
  bool operator==(const ParsedPatch&) const = default;
};

// One block as it stands in the reply, from "<<<FILE:" through "<<<END>>>", and the patch
// it gives (none for a block without SEARCH and REPLACE).
struct ReplyBlock {
  std::string raw;
  std::optional<size_t> patch;
};

struct ParsedReply {
  std::vector<ParsedPatch> patches;  // in reply order
  std::string text;                  // the reply without its blocks, trimmed
  // The reply cut at its blocks: gaps[i] stands before blocks[i], the last gap after them.
  std::vector<std::string> gaps;
  std::vector<ReplyBlock> blocks;
};

// Never fails: a block without SEARCH/REPLACE yields nothing and still leaves the text; a
// block left open (no ">>>" or no "<<<END>>>") and everything after it stay in the text.
ParsedReply parse_patch_blocks(std::string_view reply);
// Whether a block starts anywhere in `reply`; without one, parse_patch_blocks finds no block
// and gives the reply trimmed.
bool holds_block_start(std::string_view reply);

// The reply with the blocks of the patches `kept` marks left where they stood, verbatim,
// and every other block taken out; trimmed. With none kept it is `text`.
std::string reply_keeping_blocks(const ParsedReply& parsed, const std::vector<bool>& kept);

struct FileChange {
  std::string before;
  std::string after;
};

struct AppliedPatches {
  std::map<std::string, FileChange> changes;  // only files some block changed, by path
  std::vector<std::string> errors;            // one per failed block, in block order
  // The errors of blocks whose target was refused (outside the project, through a link
  // out of it, not a project text file, or missing).
  std::vector<std::string> refused;
};

// The folder edit blocks resolve against: the folder itself when the chat is on a folder,
// else the project folder of the document.
std::filesystem::path edit_root_of(const std::filesystem::path& target);

// A block's target checked as any path from outside: inside the project, a project text
// file, and there (a block changes a file, it never creates one). The error says which.
state::Result<latex::ResolvedProjectFile> check_block_target(const std::filesystem::path& root, const std::string& file);

// The first occurrence of the block's search in `text` replaced; false, with `text` as it
// was, for an empty search or one that does not occur.
bool apply_block(std::string& text, const ParsedPatch& patch);
std::string no_match_error(const std::string& rel);

// Each block in order, on the text the blocks before it produced: its first occurrence of
// `search` replaced. Reads project files and nothing else.
AppliedPatches apply_parsed_patches(const std::filesystem::path& target, const std::vector<ParsedPatch>& patches);

}  // namespace ai
