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

#include "ai/chat_turn.hpp"

#include <filesystem>
#include <map>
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

struct ParsedReply {
  std::vector<ParsedPatch> patches;  // in reply order
  std::string text;                  // the reply without its blocks, trimmed
};

// Never fails: a block without SEARCH/REPLACE yields nothing and still leaves the text; a
// block left open (no ">>>" or no "<<<END>>>") and everything after it stay in the text.
ParsedReply parse_patch_blocks(std::string_view reply);

struct AppliedPatches {
  std::map<std::string, FileChange> changes;  // only files some block changed, by path
  std::vector<std::string> errors;            // one per failed block, in block order
  // The errors of blocks whose target was refused (outside the project, through a link
  // out of it, not a project text file, or missing): the user is told of these even when
  // other blocks applied.
  std::vector<std::string> refused;
};

// The folder edit blocks resolve against: the folder itself when the chat is on a folder,
// else the project folder of the document.
std::filesystem::path edit_root_of(const std::filesystem::path& target);

// Each block in order, on the text the blocks before it produced: its first occurrence of
// `search` replaced. Reads project files and nothing else.
AppliedPatches apply_parsed_patches(const std::filesystem::path& target, const std::vector<ParsedPatch>& patches);

}  // namespace ai
