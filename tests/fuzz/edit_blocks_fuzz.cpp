// The edit-block parser and applier on an arbitrary reply and an arbitrary main.tex.
// Input: the reply, a NUL, then the bytes of main.tex (without a NUL: the reply alone).
// The parser's promises: each block's parts are pieces of the reply, trimmed as stated, a
// block never runs past its "<<<END>>>"; the text left is trimmed. The applier's: it writes
// nothing, changes only project text files, starts each file from what is on disk, and an
// answer holds only the source and the blocks' replacements.
#include "ai/edit_blocks.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "fuzz_files.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

using fuzz_support::write_file;

fs::path g_base;  // holds the project and a file outside it
fs::path g_root;  // the project: main.tex, sub/sec.tex and a link out
constexpr std::string_view kOutside = "outside text\n";
constexpr std::string_view kSec = "A line in sec.\nSecond line.\n";

std::string file_bytes(const fs::path& path) {
  auto bytes = state::read_file_bytes(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

bool has_outer_line_break(std::string_view s) {
  auto is_break = [](char c) { return c == '\r' || c == '\n'; };
  return !s.empty() && (is_break(s.front()) || is_break(s.back()));
}

void check_parsed(std::string_view reply, const ai::ParsedReply& parsed) {
  size_t ends = 0;
  for (size_t at = reply.find("<<<END>>>"); at != std::string_view::npos; at = reply.find("<<<END>>>", at + 1)) ++ends;
  CHECK(parsed.patches.size() <= ends);
  for (const ai::ParsedPatch& p : parsed.patches) {
    for (const std::string* part : {&p.file, &p.search, &p.replace}) {
      CHECK(reply.find(*part) != std::string_view::npos);
      CHECK(part->find("<<<END>>>") == std::string::npos);
      (void)state::Json(*part).dump();
    }
    CHECK(p.file == state::trim_unicode(p.file) && p.file.find(">>>") == std::string::npos);
    CHECK(!has_outer_line_break(p.search) && !has_outer_line_break(p.replace));
  }
  // The pieces put together again are the reply, byte for byte.
  CHECK(parsed.gaps.size() == parsed.blocks.size() + 1);
  std::string whole;
  for (size_t i = 0; i < parsed.gaps.size(); ++i) {
    whole += parsed.gaps[i];
    if (i < parsed.blocks.size()) whole += parsed.blocks[i].raw;
  }
  CHECK(whole == reply);
  CHECK(parsed.text == state::trim_unicode(parsed.text));
  if (reply.find("<<<FILE:") == std::string_view::npos)
    CHECK(parsed.patches.empty() && parsed.text == state::trim_unicode(reply));
  (void)state::Json(parsed.text).dump();
}

void check_applied(const ai::ParsedReply& parsed, const ai::AppliedPatches& applied, std::string_view main_bytes) {
  const size_t blocks = parsed.patches.size();
  CHECK(applied.errors.size() <= blocks && applied.refused.size() <= applied.errors.size());
  CHECK(applied.changes.size() <= blocks - applied.errors.size());
  size_t replacements = 0;
  for (const ai::ParsedPatch& p : parsed.patches) replacements += p.replace.size();
  for (const auto& [rel, change] : applied.changes) {
    fs::path abs = state::canonical_path(g_root / rel);
    CHECK(!fs::path(rel).is_absolute());
    CHECK(state::path_text(abs).rfind(state::path_text(g_root) + "/", 0) == 0);
    auto on_disk = state::read_text_file(g_root / rel);
    CHECK(on_disk && *on_disk == change.before);
    CHECK(change.after.size() <= change.before.size() + replacements);
    (void)state::Json(change.after).dump();
  }
  for (const std::string& e : applied.errors) (void)state::Json(e).dump();
  // Applying reads only: nothing on disk changed.
  CHECK(file_bytes(g_root / "main.tex") == main_bytes);
  CHECK(file_bytes(g_root / "sub" / "sec.tex") == kSec);
  CHECK(file_bytes(g_base / "outside.tex") == kOutside);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz_support::scratch_folder("edit-blocks");
  g_root = g_base / "project";
  fs::create_directories(g_root / "sub");
  write_file(g_root / "sub" / "sec.tex", kSec);
  write_file(g_base / "outside.tex", kOutside);
  fs::create_directory_symlink(g_base, g_root / "out");  // "out/outside.tex" leads out
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t cut = bytes.find('\0');
  // A reply reaches the parser as text: the providers' answers are JSON strings.
  std::string reply = state::utf8_lossy(bytes.substr(0, cut));
  std::string_view main_bytes = cut == std::string_view::npos ? std::string_view("x\n") : bytes.substr(cut + 1);
  write_file(g_root / "main.tex", main_bytes);

  ai::ParsedReply parsed = ai::parse_patch_blocks(reply);
  check_parsed(reply, parsed);
  check_applied(parsed, ai::apply_parsed_patches(g_root, parsed.patches), main_bytes);
  return 0;
}
