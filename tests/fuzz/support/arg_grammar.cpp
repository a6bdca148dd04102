/*
 * Turns a fuzzer's raw bytes into JSON arguments for tools and commands, and into scripted agent
 * output. The table in specs() pairs each tool's keys with a kind; tool_arguments walks it and
 * asks value() for every key it keeps, and value() goes on to a string pool, number() or any().
 * These choices are draws from one FuzzedDataProvider, so the order of the draws decides what a
 * saved input means. Pool entries are expanded by FuzzEnv, and document and folder text is then
 * confined by it. Two free functions draw nothing: collect_ids gathers ids out of answers, and
 * tame_raw_arguments rewrites JSON that was not built here.
 */
#include "arg_grammar.hpp"

#include "core/text.hpp"
#include "fuzz_env.hpp"

#include <cstdint>
#include <limits>

namespace fuzz_support {
namespace {

using K = Kind;

// The keys each handler reads (collected from the handlers; a key a handler does not read
// still comes now and then from the common pool below).
const std::vector<ToolSpec>& specs() {
  // The keys that the chat tools share. The lambda below copies this list and appends a tool's own
  // keys, so chat({}) gives just these three. It needs no capture because the list is static.
  static const std::vector<KeySpec> kChat = {{"path", K::Doc}, {"workspaceRoot", K::Folder}, {"threadId", K::Id}};
  auto chat = [](std::vector<KeySpec> more) {
    std::vector<KeySpec> keys = kChat;
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
  };
  // The choice lists used by more than one entry or too long to write inline. They hold views of
  // string literals, which live as long as the process, so copies of them in the table stay valid.
  static const std::vector<std::string_view> kEngines = {"auto", "pdflatex", "xelatex", "lualatex", "latexmk", "tex"};
  static const std::vector<std::string_view> kKinds = {"codex_cli", "claude_cli", "gemini_cli", "agy", "codex", ""};
  static const std::vector<std::string_view> kProviders = {"auto",      "gemini",     "openai",     "anthropic", "codex_cli",
                                                           "claude_cli", "gemini_cli", "custom_cli", "agy",       "codex"};
  // Built once, on the first call, and constant from then on. A key's kind decides more than its
  // shape: Doc and Folder text is confined, and a Program value comes from a fixed pool, so a new
  // key that names a path or a program needs the matching kind here and its name in the lists of
  // tame_raw_arguments. Reordering a tool's keys changes what saved inputs turn into. Some choices
  // are off form on purpose of coverage, such as " EDIT " in padding and capitals or "#GGGGGG",
  // which is not hexadecimal.
  static const std::vector<ToolSpec> all = {
      {"save_editor_prefs",
       {{"fontSize", K::Num},
        {"lineHeight", K::Num},
        {"fontFamily", K::Choice, {"modern-code", "classic-code", "system", "custom"}},
        {"customFont", K::Text},
        {"lineWrap", K::Bool}}},
      {"check_app_update", {{"url", K::Url}}},
      {"clear_annotations", {{"path", K::Doc}, {"onlySent", K::Bool}}},
      {"close_local_folder", {}},
      {"delete_annotation", {{"path", K::Doc}, {"id", K::Id}}},
      {"get_workspace_state", {{"path", K::Doc}}},
      {"list_annotations", {{"path", K::Doc}, {"onlyPending", K::Bool}}},
      {"list_pdfs", {{"root", K::Folder}}},
      {"mark_annotations_sent", {{"path", K::Doc}, {"ids", K::Ids}}},
      {"open_local_folder", {{"folderPath", K::Folder}}},
      {"open_local_tex_path", {{"absPath", K::Doc}}},
      {"open_pdf", {{"path", K::Doc}, {"page", K::Int}}},
      {"pick_local_file", {{"keepWorkspace", K::Bool}}},
      {"pick_local_folder", {}},
      {"read_pdf_chunk", {{"path", K::Doc}, {"offset", K::Int}, {"length", K::Int}}},
      {"refresh_workspace_folder", {{"path", K::Folder}}},
      {"save_annotation",
       {{"path", K::Doc},
        {"id", K::Id},
        {"imageDataUrl", K::Url},
        {"includeScreenshot", K::Bool},
        {"rects", K::Any},
        {"rect", K::Any},
        {"kind", K::Choice, {"Selection", "Region", "Note"}},
        {"page", K::Int},
        {"comment", K::Text},
        {"quote", K::Text},
        {"pageWidthPt", K::Num},
        {"pageHeightPt", K::Num},
        {"sourceFile", K::Rel},
        {"sourceLine", K::Int}}},
      {"stat_pdf", {{"path", K::Doc}}},
      {"compile_latex", {{"path", K::Doc}, {"mainTex", K::Rel}, {"engine", K::Choice, kEngines}}},
      {"get_share_permissions", {{"path", K::Doc}}},
      {"list_edit_proposals", {{"path", K::Doc}}},
      {"list_tex_files", {{"path", K::Doc}}},
      {"list_tex_snapshots", {{"path", K::Doc}, {"relPath", K::Rel}}},
      {"read_tex_file", {{"path", K::Doc}, {"relPath", K::Rel}, {"includeSymbols", K::Bool}}},
      {"restore_tex_snapshot",
       {{"path", K::Doc}, {"snapshotId", K::Id}, {"relPath", K::Rel}, {"recompile", K::Bool}, {"engine", K::Choice, kEngines}}},
      {"review_edit_proposal",
       {{"path", K::Doc},
        {"proposalId", K::Id},
        {"action", K::Choice, {"accept", "reject"}},
        {"recompile", K::Bool},
        {"engine", K::Choice, kEngines},
        {"note", K::Text}}},
      {"set_share_permissions", {{"path", K::Doc}, {"mode", K::Choice, {"readonly", "comment", "propose", "edit", " EDIT "}}}},
      {"submit_edit_proposal",
       {{"path", K::Doc},
        {"relPath", K::Rel},
        {"baseContent", K::Text},
        {"proposedContent", K::Text},
        {"author", K::Text},
        {"note", K::Text}}},
      {"synctex_forward", {{"path", K::Doc}, {"relPath", K::Rel}, {"line", K::Int}, {"column", K::Int}}},
      {"synctex_inverse", {{"path", K::Doc}, {"page", K::Int}, {"x", K::Num}, {"y", K::Num}, {"hintText", K::Text}}},
      {"test_compile_proposal",
       {{"path", K::Doc}, {"relPath", K::Rel}, {"content", K::Text}, {"engine", K::Choice, kEngines}}},
      {"write_tex_file",
       {{"path", K::Doc},
        {"relPath", K::Rel},
        {"content", K::Text},
        {"createNew", K::Bool},
        {"baseHash", K::Id},
        {"force", K::Bool},
        {"author", K::Text}}},
      {"ensure_cli_logged_in", {{"kind", K::Choice, kKinds}}},
      {"get_ai_quota", {{"refresh", K::Bool}}},
      {"get_ai_settings", {}},
      {"get_ai_usage_stats", {}},
      {"launch_external_cli_login", {{"kind", K::Choice, kKinds}}},
      {"reset_ai_usage_stats", {}},
      {"save_ai_settings",
       {{"provider", K::Choice, kProviders},
        {"applyMode", K::Choice, {"direct", "propose"}},
        {"smartContext", K::Bool},
        {"contextRadiusLines", K::Int},
        {"agyEffort", K::Choice, {"low", "medium", "HIGH", "xhigh"}},
        {"agyAgentMode", K::Choice, {"accept-edits", "auto"}},
        {"agyPath", K::Program},
        {"agyModel", K::Text},
        {"claudeCliPath", K::Program},
        {"claudeCliModel", K::Text},
        {"codexCliPath", K::Program},
        {"codexCliModel", K::Text},
        {"geminiCliPath", K::Program},
        {"geminiCliModel", K::Text},
        {"customCliCmd", K::Program},
        {"customCliModel", K::Text},
        {"geminiModel", K::Text},
        {"openaiBaseUrl", K::Url},
        {"openaiModel", K::Text},
        {"anthropicModel", K::Text},
        {"extraDirs", K::Any},
        {"geminiApiKey", K::Text},
        {"openaiApiKey", K::Text},
        {"anthropicApiKey", K::Text},
        {"clearGeminiApiKey", K::Bool},
        {"clearOpenaiApiKey", K::Bool},
        {"clearAnthropicApiKey", K::Bool}}},
      {"add_ai_reply_note", chat({{"msgId", K::Id}, {"quote", K::Text}, {"comment", K::Text}})},
      {"clear_ai_chat", chat({})},
      {"create_ai_chat_thread", chat({{"title", K::Text}})},
      {"delete_ai_chat_thread", chat({})},
      {"delete_ai_reply_note", chat({{"id", K::Id}})},
      {"get_ai_chat_history", chat({})},
      {"list_ai_chat_threads", chat({})},
      {"mark_ai_reply_notes_sent", chat({{"ids", K::Ids}})},
      {"rename_ai_chat_thread", chat({{"title", K::Text}})},
      {"truncate_ai_thread_from", chat({{"messageId", K::Id}, {"messageIndex", K::Int}})},
      {"cancel_standalone_ai", {{"threadId", K::Id}}},
      {"get_standalone_ai_job", {{"threadId", K::Id}}},
      {"run_standalone_ai",
       chat({{"message", K::Text}, {"reviewMode", K::Choice, {"auto", "suggest", "direct"}}, {"ids", K::Ids}})},
      {"send_ai_chat",
       chat({{"message", K::Text}, {"reviewMode", K::Choice, {"auto", "suggest", "direct"}}, {"ids", K::Ids}})},
      {"launch_agy_login", {}},
      {"list_agy_models", {{"refresh", K::Bool}}},
      {"cancel_style_ai_assist", {}},
      {"delete_writing_style", {{"id", K::Id}}},
      {"export_writing_style_dialog", {{"id", K::Id}, {"name", K::Rel}, {"content", K::Text}}},
      {"get_style_ai_assist_job", {}},
      {"import_writing_style_dialog", {{"skillPath", K::Doc}}},
      {"list_writing_styles", {}},
      {"read_writing_style", {{"id", K::Id}}},
      {"save_writing_style",
       {{"saveAsNew", K::Bool},
        {"id", K::Id},
        {"deactivateId", K::Id},
        {"name", K::Rel},
        {"content", K::Text},
        {"active", K::Bool},
        {"sourceDesc", K::Text}}},
      {"set_active_writing_styles", {{"activeIds", K::Ids}}},
      {"start_style_ai_assist",
       {{"mode", K::Choice, {"clarify", "polish", "CLARIFY"}},
        {"draft", K::Text},
        {"title", K::Text},
        {"hint", K::Text},
        {"qaPairs", K::Any}}},
      {"sync_style_to_project_editor", {{"id", K::Id}, {"path", K::Doc}}},
      {"sync_writing_styles_external", {{"enabled", K::Bool}}},
      {"delete_project_file", {{"path", K::Doc}, {"relPath", K::Rel}}},
      {"get_collab_config", {}},
      {"get_collab_relay_status", {}},
      {"get_live_share_status", {}},
      {"init_collab_project_folder",
       {{"folderPath", K::Folder},
        {"confirmReplace", K::Bool},
        {"mainTex", K::Rel},
        {"textFiles", K::Map},
        {"binaryAssets", K::Assets}}},
      {"list_project_sync_manifest", {{"path", K::Doc}}},
      {"read_project_asset", {{"path", K::Doc}, {"relPath", K::Rel}}},
      {"save_collab_config",
       {{"serverUrl", K::Url},
        {"wasmAssetBaseUrl", K::Url},
        {"displayName", K::Text},
        {"userColor", K::Choice, {"#ff0000", "#abc", "red", "#GGGGGG"}},
        {"recentRooms", K::Any}}},
      {"start_collab_relay", {}},
      {"start_live_share", {}},
      {"stop_collab_relay", {}},
      {"stop_live_share", {}},
      {"write_project_asset", {{"path", K::Doc}, {"relPath", K::Rel}, {"dataB64", K::Text}}},
  };
  // Returning a reference is sound because the vector is a function static that outlives every
  // caller.
  return all;
}

// Names that command_arguments tells apart by comparing text; a new command with a path or URL
// argument needs a branch there, or it gets no more than a stray key.
const std::string_view kCommands[] = {"get_initial_payload", "read_live_ui_bundle", "stat_pdf_meta",
                                      "read_pdf_bytes",      "open_external_url",  "dispatch_tool"};

// Documents and folders the page could have chosen: all inside the run folder.
const std::string_view kDocs[] = {"@PDF@",
                                  "@PROJ@/main.tex",
                                  "@PROJ@",
                                  "@RUN@/docs/paper.pdf",
                                  "file://@PDF@",
                                  "@RUN@/docs/missing.pdf",
                                  "@PROJ@/sub/a.tex",
                                  "@PROJ@/fig.png",
                                  "@PROJ@/refs.bib",
                                  "@PROJ@/new.pdf",
                                  "@PROJ@/sub",
                                  "@RUN@/empty",
                                  "  @PDF@  ",
                                  "docs/paper.pdf",  // relative: confined like any other
                                  "",
                                  "   "};
const std::string_view kFolders[] = {"@PROJ@",          "@PROJ@/sub",          "@RUN@/empty", "@RUN@/clone",
                                     "@RUN@/clone/a/b", "@RUN@/docs",          "@PROJ@/main.tex",
                                     "@RUN@/missing",   "file://@PROJ@",       ""};
// Names inside a project, and every way out of one.
const std::string_view kRels[] = {"main.tex",
                                  "sub/a.tex",
                                  "refs.bib",
                                  "fig.png",
                                  "main.pdf",
                                  "new.tex",
                                  "sub/new.tex",
                                  "deep/er/new.tex",
                                  "notes.md",
                                  "main.synctex.gz",
                                  "sub",
                                  ".",
                                  "",
                                  "..",
                                  "../outside/secret.tex",
                                  "../../outside/secret.tex",
                                  "@OUT@/secret.tex",
                                  "@OUT@/new.tex",
                                  "out_link/secret.tex",
                                  "out_link/new.tex",
                                  "out_link/dir/new.png",
                                  "sub/../../outside/new.tex",
                                  "..\\outside\\new.tex",
                                  "/etc/passwd",
                                  "file:///etc/passwd",
                                  "~/new.tex",
                                  "-pdflatex=evil.tex",
                                  "--shell-escape.tex",
                                  "main.tex\n",
                                  "new\nline.tex",
                                  "main.tex/new.tex",
                                  "sub//a.tex",
                                  "m\xd0\xb0in.tex",
                                  "\xe2\x80\xae" "gnp.tex",
                                  ".tavrin/new.tex",
                                  "MAIN.TEX",
                                  "a.TeX",
                                  "x.png",
                                  "y.jpg",
                                  "z.pdf",
                                  "w.bib",
                                  "v.sty"};
// Fixed ids for when no real one is at hand: plain guesses, path-like text such as "../../outside"
// and "a/b", a reserved Windows device name and a non-ASCII one. raw_text_for mixes them with the
// ids the caller passed in.
const std::string_view kIds[] = {"", "x", "..", "../../outside", "ann_1_abcdef", "thread_1", "style_1", "snap_1",
                                 "prop_1", "msg_1", "__style_learn__", "ai_1", "a/b", "CON", "\xe4\xb8\xad"};
// The fallback pool: raw_text_for uses it for Text and for any kind without a pool of its own.
const std::string_view kTexts[] = {
    "",
    "hello",
    "  padded  ",
    "\\documentclass{article}\n\\begin{document}\nChanged.\n\\end{document}\n",
    "\\documentclass{article}\n\\begin{document}\n\\section{One}\\label{sec:one}\n\\input{/etc/passwd}\n\\end{document}\n",
    "% comment only\n",
    "\n\n\n",
    "<script>alert(1)</script>",
    "```latex\n\\section{x}\n```",
    "<<<<<<< SEARCH\nHello\n=======\nBye\n>>>>>>> REPLACE\n",
    "\xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80",
    "iVBORw0KGgo=",
    "not base64 !!",
    "x\xe2\x80\x8b",
};
// Agent programs the settings may name: the fakes, a missing one and blanks. Never fuzzed
// text: a setting that names a program runs it, and the harness must not run whatever a
// mutation spells.
const std::string_view kPrograms[] = {"", "codex", "claude", "gemini", "agy", "@RUN@/bin/codex", "@RUN@/missing-agent",
                                      "codex --model x", "  ", "/nonexistent/agent"};
const std::string_view kUrls[] = {"https://example.invalid/manifest.json",
                                  "http://127.0.0.1:9/",
                                  "",
                                  "ftp://example.invalid/",
                                  "file:///etc/passwd",
                                  "javascript:alert(1)",
                                  "ws://127.0.0.1:9/room",
                                  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==",
                                  "data:image/png;base64,!!!",
                                  "data:text/plain,hi",
                                  "  https://example.invalid/  ",
                                  "https://"};
// Keys any tool might be handed: the common ones of other tools.
const std::string_view kStrayKeys[] = {"path", "relPath", "id", "ids", "threadId", "content", "name", "mode",
                                       "page", "arguments", "structuredContent", "isError", "__proto__", ""};

}  // namespace

// The span views the static table, so it stays valid for the whole process and the order of its
// entries is fixed.
std::span<const ToolSpec> tool_specs() { return specs(); }
std::span<const std::string_view> command_names() { return kCommands; }

ArgGrammar::ArgGrammar(FuzzedDataProvider& fdp, const std::vector<std::string>& ids) : fdp_(fdp), ids_(ids) {}

// The range includes both ends, hence size() - 1. The pool must not be empty: 0 - 1 would wrap to
// the largest size_t and the index would run past the end. When the input has run out, the
// provider returns the lower bound, so the pool's first entry is chosen.
std::string ArgGrammar::pick(std::span<const std::string_view> pool) {
  return FuzzEnv::get().expand(pool[fdp_.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)]);
}

// The conversion to valid UTF-8 matters because nlohmann's default dump() throws on a string that
// is not. The limit counts the raw bytes drawn, before the conversion.
std::string ArgGrammar::fuzzed_text(size_t max) { return state::utf8_lossy(fdp_.ConsumeRandomLengthString(max)); }

// Adds the confinement to raw_text_for. It covers the odd texts as well as the pool, so a document
// key that draws 70000 slashes passes through confine() too.
std::string ArgGrammar::text_for(Kind kind) {
  // A document or folder the page names is one the user chose, and tools may write beside
  // it: keep every such path inside the run folder.
  if (kind == Kind::Doc || kind == Kind::Folder) return FuzzEnv::get().confine(raw_text_for(kind));
  // Rel text leaves here unconfined, so "../outside/secret.tex" reaches a tool as written and the
  // tool's own check of relative names is what gets exercised.
  return raw_text_for(kind);
}

// Three rolls in sixteen give odd text whatever the kind, and the other thirteen go to the kind's
// pool. For example, roll 5 with Kind::Rel leaves the first switch and picks from kRels. With no
// input left the roll is 0 and the drawn text is empty. Callers that need a path kept inside the
// run folder must go through text_for instead.
std::string ArgGrammar::raw_text_for(Kind kind) {
  switch (fdp_.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return fuzzed_text(64);
    case 1:
      // Very long: past the name, path and text limits the tools keep.
      return std::string(fdp_.ConsumeIntegralInRange<size_t>(250, 70000), fdp_.ConsumeBool() ? 'a' : '/');
    case 2:
      // The explicit length keeps the NUL inside the string; built from the bare literal it would
      // end after "a".
      return std::string("a\0b", 3);
    default:
      break;
  }
  switch (kind) {
    case Kind::Doc:
      return pick(kDocs);
    case Kind::Folder:
      return pick(kFolders);
    case Kind::Rel:
      return pick(kRels);
    case Kind::Id:
      // Ids passed in by the caller let a call name something that exists, which the fixed pool
      // can hardly do. The emptiness test comes first: it keeps the index range valid, and no bool
      // is drawn when there is nothing to choose from.
      if (!ids_.empty() && fdp_.ConsumeBool()) return ids_[fdp_.ConsumeIntegralInRange<size_t>(0, ids_.size() - 1)];
      return pick(kIds);
    case Kind::Url:
      return pick(kUrls);
    default:
      // Text lands here, and so would a kind such as Choice or Int if it were asked for as text.
      return pick(kTexts);
  }
}

// The flag steers only the first of the four rolls. The others ignore it, so a key meant for whole
// numbers can still receive 0.5 or 1e308, and one meant for fractions can receive a plain 7.
Json ArgGrammar::number(bool integral) {
  // Values at which conversions change behaviour: the limits of the 32-bit and 64-bit types, an
  // unsigned value too big for int64_t, 2^53 + 1, which a double cannot hold exactly, a negative
  // zero, and doubles far outside the integer range or next to zero.
  static const Json kEdges[] = {0,
                                1,
                                -1,
                                2,
                                7,
                                40,
                                401,
                                1000000,
                                std::numeric_limits<int32_t>::max(),
                                std::numeric_limits<int64_t>::max(),
                                std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<uint64_t>::max(),
                                9007199254740993LL,
                                0.5,
                                -0.0,
                                1.55,
                                1e308,
                                -1e308,
                                4.9e-324,
                                72.27};
  switch (fdp_.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return integral ? Json(fdp_.ConsumeIntegral<int64_t>()) : Json(fdp_.ConsumeFloatingPoint<double>());
    case 1:
      // Small whole numbers, some of them negative, are the likeliest to fall near a real page,
      // line or index, so they get a roll to themselves.
      return Json(fdp_.ConsumeIntegralInRange<int64_t>(-3, 300));
    // Takes rolls 2 and 3, so half of all numbers come from the table above.
    default: {
      Json v = kEdges[fdp_.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)];
      return v;
    }
  }
}

// Depth bounds the recursion. From depth 3 on, the top roll is 4, which leaves out the array and
// the object, so a call at depth 0 nests at most three containers, with at most 4 * 4 * 4 = 64
// values in the innermost ones. Callers that pass 1 get one level less.
Json ArgGrammar::any(int depth) {
  int top = depth >= 3 ? 4 : 6;
  switch (fdp_.ConsumeIntegralInRange<int>(0, top)) {
    case 0:
      return nullptr;
    case 1:
      return fdp_.ConsumeBool();
    case 2:
      return number(fdp_.ConsumeBool());
    case 3:
    // Text holds two rolls, which makes it the likeliest outcome at any depth.
    case 4: {
      // Any key may get this value, a document key too: never a hostile project name, which
      // may be an absolute path into the sentinel folder.
      static const Kind kinds[] = {Kind::Doc, Kind::Folder, Kind::Id, Kind::Text, Kind::Url};
      return text_for(kinds[fdp_.ConsumeIntegralInRange<size_t>(0, std::size(kinds) - 1)]);
    }
    case 5: {
      Json a = Json::array();
      for (int n = fdp_.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) a.push_back(any(depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      // Keys may repeat, and a later one overwrites the earlier, so the object can end up with
      // fewer than n members. The right side of the assignment is evaluated first, so a value's
      // draws come before those of its key.
      for (int n = fdp_.ConsumeIntegralInRange<int>(0, 4); n > 0; --n)
        o[fdp_.ConsumeBool() ? pick(kStrayKeys) : pick(kRels)] = any(depth + 1);
      return o;
    }
  }
}

// The order of the tests carries the rule for programs: that kind returns before the roll for
// any(), which could otherwise hand a program key free text. Only then does one roll in eight
// ignore the kind, and the switch serves the rest. Depth is handed on so that any() knows how far
// the value is already nested.
Json ArgGrammar::value(Kind kind, const std::vector<std::string_view>& choices, int depth) {
  // A program to run only ever comes from the harmless pool, whatever its type.
  if (kind == Kind::Program) return fdp_.ConsumeIntegralInRange<int>(0, 7) == 0 ? Json(fdp_.ConsumeBool()) : Json(pick(kPrograms));
  // One value in eight is of any type at all: the wrong-type paths of every handler.
  if (fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) return any(depth);
  switch (kind) {
    case Kind::Int:
      return number(true);
    case Kind::Num:
      return number(false);
    case Kind::Bool:
      return fdp_.ConsumeBool();
    case Kind::Ids: {
      Json a = Json::array();
      // Elements go through value(), not text_for, so the one-in-eight roll applies to each of
      // them and a list can mix ids with numbers, nulls or objects.
      for (int n = fdp_.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) a.push_back(value(Kind::Id, {}, depth + 1));
      return a;
    }
    case Kind::Map: {
      Json o = Json::object();
      // The names come from text_for and so are strings, as JSON requires, but they can be very
      // long, hold a NUL or lead out of the project. Equal names collapse into one member, the
      // last one written.
      for (int n = fdp_.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) o[text_for(Kind::Rel)] = value(Kind::Text, {}, depth + 1);
      return o;
    }
    case Kind::Assets: {
      Json a = Json::array();
      // Both fields are present in every record, yet each can be of the wrong type through
      // value(). Half of the records carry the fixed data string, so that a fair share gets beyond
      // the decoding of random text.
      for (int n = fdp_.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
        a.push_back(Json{{"relPath", value(Kind::Rel, {}, depth + 1)},
                         {"dataB64", fdp_.ConsumeBool() ? Json("iVBORw0KGgo=") : value(Kind::Text, {}, depth + 1)}});
      return a;
    }
    case Kind::Choice:
      // Three rolls in four take a listed choice. An empty list must fail the first test, since
      // size() - 1 would wrap. Everything else falls through to text, which gives the handlers
      // names they do not list.
      if (!choices.empty() && fdp_.ConsumeIntegralInRange<int>(0, 3) != 0)
        return std::string(choices[fdp_.ConsumeIntegralInRange<size_t>(0, choices.size() - 1)]);
      return text_for(Kind::Text);
    case Kind::Any:
      return any(depth);
    // Doc, Folder, Rel, Id, Url and Text: the kinds whose value is a string.
    default:
      return text_for(kind);
  }
}

// Scripts one agent run. It first joins one to three parts, each plain text or an edit block, into
// a reply, then wraps that reply in the JSON lines of one of three agents. The scenario is line
// based: "out " comes before a line of output, and "exit 1" stands for a failing end.
ArgGrammar::AgentTurn ArgGrammar::agent_turn() {
  // Lines the project really holds, so that a SEARCH can match.
  static const std::string_view kLines[] = {"Hello from the fuzzed project, see \\ref{sec:one} and \\cite{knuth}.",
                                            "A second line from the sub-folder.", "\\section{One}\\label{sec:one}",
                                            "", "not in any file"};
  std::string reply;
  for (int parts = fdp_.ConsumeIntegralInRange<int>(1, 3); parts > 0; --parts) {
    if (fdp_.ConsumeBool()) {
      reply += raw_text_for(Kind::Text) + "\n";
    } else {
      // Each marker stands on a line of its own, as the edit-block format has it. The file name is
      // raw Rel text, so it may lead out of the project or hold a line break that spoils the
      // header. The SEARCH text comes from kLines, where an empty string and an absent line sit
      // beside the real ones.
      reply += "<<<FILE: " + raw_text_for(Kind::Rel) + ">>>\n<<<SEARCH>>>\n" + pick(kLines) + "\n<<<REPLACE>>>\n" +
               raw_text_for(Kind::Text) + "\n<<<END>>>\n";
    }
  }
  AgentTurn turn;
  // As a JSON string the reply has its line breaks escaped when dumped. Put in raw, a reply of two
  // lines would split the "out" line, and its second half would be read as a scenario line.
  Json text(reply);
  switch (fdp_.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      // Gives a thread id first and the reply as a completed agent message after it, so the answer
      // has to be put together from two events.
      turn = {"codex", "codex_cli",
              "out {\"type\":\"thread.started\",\"thread_id\":\"t1\"}\nout " +
                  Json{{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", text}}}}.dump() + "\n"};
      break;
    case 1:
      // Here the session id comes on a line of its own and the reply sits directly in "result", as
      // a string.
      turn = {"claude", "claude_cli",
              "out {\"type\":\"system\",\"session_id\":\"s1\"}\nout " +
                  Json{{"type", "result"}, {"result", text}}.dump() + "\n"};
      break;
    default:
      // A single line carries both the reply and the conversation id, one level down in "result",
      // which is an object here and not a string.
      turn = {"agy", "agy",
              "out " + Json{{"event", "result"}, {"result", {{"response", text}, {"conversation_id", "c1"}}}}.dump() + "\n"};
      break;
  }
  // Now and then a line the agent's parser has never seen, or an agent that fails.
  if (fdp_.ConsumeIntegralInRange<int>(0, 3) == 0) turn.scenario += "out " + state::utf8_lossy(fdp_.ConsumeRandomLengthString(200)) + "\n";
  // Appended last, so the agent has already given its whole reply when it fails: the caller meets
  // a good answer together with a bad exit status.
  if (fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) turn.scenario += "exit 1\n";
  return turn;
}

// Two rolls in 32 replace the whole argument value; the other 30 build an object from the tool's
// table entry. A tool with no keys gets {} apart from the occasional stray key.
Json ArgGrammar::tool_arguments(const ToolSpec& tool) {
  switch (fdp_.ConsumeIntegralInRange<int>(0, 31)) {
    case 0:
      return nullptr;  // the command channel turns a null into {}
    case 1:
      return any(1);  // arguments that are not an object at all, most of the time
    default:
      break;
  }
  Json args = Json::object();
  for (const KeySpec& spec : tool.keys) {
    // Most keys present, the rest absent, so that every default is reached too.
    if (fdp_.ConsumeIntegralInRange<int>(0, 4) != 0) args[std::string(spec.key)] = value(spec.kind, spec.choices);
  }
  // Runs after the table's keys, so a stray "path" or "id" replaces the value given above. The
  // stray pool must stay free of keys that name a program, because any() does not keep to
  // kPrograms.
  if (fdp_.ConsumeIntegralInRange<int>(0, 7) == 0) args[pick(kStrayKeys)] = any(1);
  return args;
}

// One call in eight lacks the path or the URL, which reaches the handling of a missing argument.
// Other commands get {} three times in four, and otherwise one stray key.
Json ArgGrammar::command_arguments(std::string_view command) {
  Json args = Json::object();
  if (command == "stat_pdf_meta" || command == "read_pdf_bytes") {
    if (fdp_.ConsumeIntegralInRange<int>(0, 7) != 0) args["path"] = value(Kind::Doc);
  } else if (command == "open_external_url") {
    if (fdp_.ConsumeIntegralInRange<int>(0, 7) != 0) args["url"] = value(Kind::Url);
  } else if (fdp_.ConsumeIntegralInRange<int>(0, 3) == 0) {
    args[pick(kStrayKeys)] = any(1);
  }
  return args;
}

// Applies the generator's limits to JSON that did not come from it. It returns a rewritten copy,
// leaves the input alone, and descends through arrays and objects, so a path key is found at any
// level, for example inside "arguments" of a wrapped call.
Json tame_raw_arguments(const Json& value) {
  // These two lists repeat the Doc and Folder keys and the Program keys of specs(). A key added
  // there and forgotten here would pass through with its text unchanged.
  static const std::string_view kChosenPaths[] = {"path", "folderPath", "root", "workspaceRoot", "absPath", "skillPath"};
  static const std::string_view kProgramKeys[] = {"agyPath", "claudeCliPath", "codexCliPath", "geminiCliPath",
                                                  "customCliCmd"};
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& v : value) out.push_back(tame_raw_arguments(v));
    return out;
  }
  // Numbers, booleans, nulls and strings reached without a listed key have nothing to rewrite.
  if (!value.is_object()) return value;
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // Compares the whole key with case, so "Path" or "myPath" does not count as "path".
    auto is = [&](std::span<const std::string_view> keys) {
      for (std::string_view k : keys)
        if (key == k) return true;
      return false;
    };
    if (is(kProgramKeys) && it->is_string()) {
      // There is no provider to draw from here, so the text's hash chooses the program, and equal
      // texts give equal programs within a run. With ten entries, a hash of 27 gives 27 % 10 = 7,
      // which is "codex --model x". The original text is dropped altogether.
      size_t h = std::hash<std::string>{}(it->get<std::string>());
      out[key] = FuzzEnv::get().expand(kPrograms[h % std::size(kPrograms)]);
    } else if (is(kChosenPaths) && it->is_string()) {
      out[key] = FuzzEnv::get().confine(it->get<std::string>());
    } else if (key == "extraDirs" && it->is_array()) {
      Json dirs = Json::array();
      // Only strings are rewritten. Other elements stay as they are, so wrong types in the list
      // still reach the settings code.
      for (const Json& d : *it) dirs.push_back(d.is_string() ? Json(FuzzEnv::get().confine(d.get<std::string>())) : d);
      out[key] = std::move(dirs);
    } else {
      // Listed keys whose value is not a string also end here, so {"agyPath": {"path": "/x"}}
      // still has its inner path confined.
      out[key] = tame_raw_arguments(*it);
    }
  }
  return out;
}

// Walks a whole answer and appends the ids it finds, so that later calls can name things earlier
// ones made. It adds to what the vector already holds and keeps duplicates.
void collect_ids(const Json& answer, std::vector<std::string>& ids) {
  if (answer.is_object()) {
    for (auto it = answer.begin(); it != answer.end(); ++it) {
      const std::string& key = it.key();
      // Accepts "id" and longer keys that end in "Id", such as "threadId", but not "ids" or a bare
      // "Id". The size test must come first: for a one-letter key, size() - 2 would wrap and
      // compare() would throw.
      bool id_key = key == "id" || (key.size() > 2 && key.compare(key.size() - 2, 2, "Id") == 0);
      // The type test guards get_ref, which throws on a value that is not a string. The limit of
      // 32 counts the entire vector, so once it is full the earliest ids stay and later ones are
      // passed over; ids of 200 bytes or more are skipped.
      if (id_key && it->is_string() && it->get_ref<const std::string&>().size() < 200 && ids.size() < 32)
        ids.push_back(it->get<std::string>());
      // Descends whatever the key was, since an object under an unrelated key can hold ids of its
      // own.
      collect_ids(*it, ids);
    }
  } else if (answer.is_array()) {
    for (const Json& v : answer) collect_ids(v, ids);
  }
}

}  // namespace fuzz_support
