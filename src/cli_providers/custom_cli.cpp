/*
 * Turns the user's command template into a running agent. The template is split into tokens first
 * and its placeholders are filled inside each token afterwards, so spaces or quotes in a prompt or
 * a path stay within one argument. The prompt file is written before expansion, because a
 * filled-in argument may tell the agent to read it. Expansion also decides whether the prompt goes
 * to standard input.
 */
#include "cli_providers/custom_cli.hpp"

#include "cli_providers/command.hpp"
#include "core/documents.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

#include <array>

namespace cli_providers {
namespace {

// Length of the UTF-8 sequence that starts at text[i] (1 for a stray byte).
size_t sequence_length(std::string_view text, size_t i) {
  auto b = static_cast<unsigned char>(text[i]);
  // The lead byte alone gives the length. A sequence cut off by the end of the text is shortened
  // to what is left, so the caller's view stays inside it: 0xE2 with one byte after it gives 2,
  // not 3.
  size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  return std::min(n, text.size() - i);
}

}  // namespace

// An empty `current` means that no token is pending, so runs of blanks add nothing and neither
// does a bare "". A quote left open takes the rest of the text into one token. For example, run
// --dir="a b" 'c' gives run, --dir=a b and c.
std::vector<std::string> split_command_template(std::string_view template_text) {
  std::string text = state::trim_unicode(template_text);
  std::vector<std::string> tokens;
  std::string current;
  char quote = 0;
  for (size_t i = 0; i < text.size();) {
    // White space can be a multi-byte character, so blanks are tested on the whole sequence;
    // quotes and backslashes are ASCII and need only the first byte.
    size_t n = sequence_length(text, i);
    std::string_view ch(text.data() + i, n);
    char c = text[i];
    i += n;
    if (quote == 0) {
      if (state::is_blank(ch)) {
        if (!current.empty()) tokens.push_back(std::move(current));
        current.clear();
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else {
        current += ch;
      }
    } else if (c == quote) {
      quote = 0;
    } else if (quote == '"' && c == '\\' && i < text.size() && (text[i] == '"' || text[i] == '\\')) {
      current += text[i];
      ++i;
    } else {
      current += ch;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

state::Result<ExpandedCustomCli> expand_custom_cli_template(std::string_view template_text,
                                                            const std::filesystem::path& prompt_file,
                                                            std::string_view prompt_value,
                                                            const std::filesystem::path& cwd, std::string_view model) {
  using R = state::Result<ExpandedCustomCli>;
  std::vector<std::string> tokens = split_command_template(template_text);
  if (tokens.empty()) return R::fail("Custom CLI command template is empty. Enter a command in AI Settings.");
  // The placeholder table holds only views, so these strings must outlive it.
  const std::string prompt_file_key = state::path_key(prompt_file), cwd_key = state::path_key(cwd);
  const std::string model_trimmed = state::trim_unicode(model);
  const std::array<std::pair<std::string_view, std::string_view>, 4> placeholders{{
      {"{prompt_file}", prompt_file_key},
      {"{prompt}", prompt_value},
      {"{cwd}", cwd_key},
      {"{model}", model_trimmed},
  }};
  ExpandedCustomCli out;
  std::vector<std::string> kept;
  for (const std::string& token : tokens) {
    // Tested on the token as the user wrote it, so a {prompt} that happens to stand in a folder or
    // model name does not close standard input.
    if (token.find("{prompt_file}") != std::string::npos || token.find("{prompt}") != std::string::npos)
      out.uses_prompt_placeholder = true;
    std::string expanded;
    for (size_t i = 0; i < token.size();) {
      bool replaced = false;
      for (const auto& [name, value] : placeholders) {
        if (token.compare(i, name.size(), name) == 0) {
          expanded += value;
          i += name.size();
          replaced = true;
          break;
        }
      }
      if (!replaced) expanded += token[i++];
    }
    // A lone {model} with a blank model vanishes here instead of reaching the program as an empty
    // argument.
    if (!expanded.empty()) kept.push_back(std::move(expanded));
  }
  if (kept.empty()) return R::fail("Custom CLI command template produced no executable name.");
  out.program = std::move(kept.front());
  out.args.assign(std::make_move_iterator(kept.begin() + 1), std::make_move_iterator(kept.end()));
  return R::ok(std::move(out));
}

std::string custom_cli_prompt_value(std::string_view prompt, const std::filesystem::path& prompt_file) {
  // The limit counts bytes, not characters: 3500 ASCII letters still go inline, while 1200
  // three-byte characters make 3600 bytes and are replaced by the pointer to the file.
  if (prompt.size() <= 3500) return std::string(prompt);
  return "Read `" + state::path_key(prompt_file) + "` in this workspace first and follow all instructions inside.";
}

state::Result<state::SharedText> exec_custom_cli(std::string_view template_text, const std::string& prompt,
                                                 const std::filesystem::path& cwd, const std::filesystem::path& tmp_dir,
                                                 std::string_view model, const CancelFlag& cancel,
                                                 const ProgressCallback& progress) {
  using R = state::Result<state::SharedText>;
  const std::filesystem::path prompt_file = tmp_dir / "prompt.md";
  state::ErrorText written = ensure_real_folder(tmp_dir);
  if (!written) written = state::write_file_bytes(prompt_file, prompt);
  if (written) return R::fail("Failed writing prompt file for Custom CLI: " + *written);
  auto expanded = expand_custom_cli_template(template_text, prompt_file, custom_cli_prompt_value(prompt, prompt_file),
                                             cwd, model);
  if (!expanded) return R::fail(expanded.error());
  platform::ProcessSpec spec = build_cli_command(expanded->program, expanded->args);
  spec.cwd = cwd;
  RunnerTexts texts{"Running Custom CLI (" + expanded->program + ")...",
                    "Failed starting Custom CLI `" + expanded->program + "`: ",
                    "Custom CLI `" + expanded->program + "` exited with code "};
  std::optional<std::string> input;
  // Standard input gets the whole prompt; the 3500-byte limit applies only to the placeholder.
  if (!expanded->uses_prompt_placeholder) input = prompt;
  return run_plain_text_agent(std::move(spec), std::move(input), texts, cancel, progress);
}

}  // namespace cli_providers
