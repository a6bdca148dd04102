/*
 * Composes what a console window runs to sign in to an agent CLI or to install one: a PowerShell
 * script for Windows and an argument array for sh on Linux. sign_in_console and install_console
 * fill a ConsoleLaunch, windows_console_command_line wraps a title and script into one cmd.exe
 * line, and open_agent_console passes the title and the Linux arguments to the platform layer.
 * Banners, paths and addresses enter a PowerShell script through powershell_single_quoted and
 * reach sh as positional parameters.
 */
#include "cli_providers/console_scripts.hpp"

#include "core/text.hpp"
#include "platform/console.hpp"

#ifndef OSTRI_CLAUDE_INSTALLER_URL
#define OSTRI_CLAUDE_INSTALLER_URL ""
#endif
#ifndef OSTRI_AGY_INSTALLER_URL
#define OSTRI_AGY_INSTALLER_URL ""
#endif

namespace cli_providers {
namespace {

std::string write_host(std::string_view text, std::string_view colour) {
  return "Write-Host '" + powershell_single_quoted(text) + "' -ForegroundColor " + std::string(colour);
}

// Downloads the vendor's installer to a fresh temporary .ps1 and runs it, then `then`,
// only when its Authenticode signature is valid; otherwise writes the refusal.
std::string vendor_installer_branch(std::string_view url, std::string_view then) {
  const std::string refused = write_host(kInstallerRefusedLine, "Red");
  // Any other address leaves a script that just prints the refusal and downloads nothing.
  if (!state::starts_with(url, "https://")) return refused;
  // -ErrorAction Stop turns a failed download into an exception, so the catch prints the refusal
  // and the file is never started. The signature is read after the download and before `& $f`, and
  // `then` follows the installer in the same branch.
  return "$f = Join-Path $env:TEMP ([System.IO.Path]::GetRandomFileName() + '.ps1'); try { "
         "Invoke-WebRequest -UseBasicParsing -Uri '" +
         powershell_single_quoted(url) +
         "' -OutFile $f -ErrorAction Stop; if ((Get-AuthenticodeSignature -FilePath $f).Status -eq 'Valid') { & $f; " +
         std::string(then) + " } else { " + refused + " } } catch { " + refused + " }";
}

// Here: the instructions, then an interactive shell in which the user can follow them.
std::vector<std::string> linux_instructions(std::string_view text) {
  // The second "sh" fills $0, which makes the text $1. printf takes it as data for %s, so percent
  // signs and backslashes print as they are. exec then replaces this sh with the user's shell, or
  // /bin/sh when SHELL is unset or empty, which keeps the window open.
  return {"sh", "-c", "printf '%s\\n' \"$1\"; exec \"${SHELL:-/bin/sh}\"", "sh", std::string(text)};
}

}  // namespace

// A doubled quote is how a PowerShell single-quoted string holds one: it's becomes it''s. The
// caller adds the outer quotes.
std::string powershell_single_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

ConsoleLaunch sign_in_console(std::string_view title, std::string_view banner, std::string_view exe_path) {
  ConsoleLaunch launch;
  launch.title = std::string(title);
  // The call operator `&` is needed because PowerShell would otherwise just print a quoted path as
  // a string. On Linux exec puts the program in the place of sh.
  launch.windows_script = write_host(banner, "Cyan") + "; & '" + powershell_single_quoted(exe_path) + "'";
  // The banner and the path are arguments of a fixed script, never part of it.
  launch.linux_argv = {"sh", "-c", "printf '%s\\n' \"$1\"; exec \"$2\"", "sh", std::string(banner), std::string(exe_path)};
  return launch;
}

ConsoleLaunch install_console(InstallKind kind, std::string_view title, std::string_view installer_url) {
  ConsoleLaunch launch;
  launch.title = std::string(title);
  // The Windows scripts look for npm when they run in the console, not here. The Linux arguments
  // install nothing: they show the command to type. `installer_url` matters to ClaudeCli and Agy
  // alone.
  switch (kind) {
    case InstallKind::CodexCli:
      launch.windows_script =
          "Write-Host 'Installing OpenAI Codex CLI (@openai/codex)...' -ForegroundColor Cyan; if (Get-Command npm "
          "-ErrorAction SilentlyContinue) { npm install -g @openai/codex; codex login } else { Write-Host 'Install "
          "Node.js (to D:\\Application\\nodejs) or Codex Desktop App first, then run: npm install -g @openai/codex' "
          "-ForegroundColor Yellow }";
      launch.linux_argv = linux_instructions(
          "OpenAI Codex CLI is not installed. Install it with: npm install -g @openai/codex - then sign in with: "
          "codex login");
      break;
    case InstallKind::GeminiCli:
      launch.windows_script =
          "Write-Host 'Installing Google Gemini CLI (@google/gemini-cli)...' -ForegroundColor Cyan; if (Get-Command "
          "npm -ErrorAction SilentlyContinue) { npm install -g @google/gemini-cli; gemini } else { Write-Host 'Please "
          "install Node.js (to D:\\Application\\nodejs) first, then run: npm install -g @google/gemini-cli' "
          "-ForegroundColor Yellow }";
      launch.linux_argv = linux_instructions(
          "Google Gemini CLI is not installed. Install it with: npm install -g @google/gemini-cli - then run: gemini");
      break;
    case InstallKind::ClaudeCli:
      // npm is preferred; the vendor's installer sits in the else branch, whose closing brace is
      // added after it.
      launch.windows_script =
          "Write-Host 'Installing Claude Code CLI (@anthropic-ai/claude-code)...' -ForegroundColor Cyan; if "
          "(Get-Command npm -ErrorAction SilentlyContinue) { npm install -g @anthropic-ai/claude-code; claude auth "
          "login --claudeai } else { " +
          vendor_installer_branch(installer_url, "claude auth login --claudeai") + " }";
      launch.linux_argv = linux_instructions(
          "Claude Code CLI is not installed. Install it with: npm install -g @anthropic-ai/claude-code - then sign "
          "in with: claude auth login --claudeai");
      break;
    case InstallKind::Agy:
      launch.windows_script = write_host("Installing Antigravity CLI (agy)...", "Cyan") + "; " +
                              vendor_installer_branch(installer_url, "agy");
      launch.linux_argv = linux_instructions(
          "Antigravity CLI (agy) is not installed. Install it from its vendor, then run: agy");
      break;
  }
  return launch;
}

std::string default_installer_url(InstallKind kind) {
  switch (kind) {
    case InstallKind::ClaudeCli:
      return OSTRI_CLAUDE_INSTALLER_URL;
    case InstallKind::Agy:
      return OSTRI_AGY_INSTALLER_URL;
    // The remaining kinds install through npm and have no installer address.
    default:
      return "";
  }
}

state::Result<std::string> windows_console_command_line(std::string_view title, std::string_view script) {
  // Both pieces end up inside double quotes on a cmd.exe line, so the scripts above use single
  // quotes throughout. An installer address containing %20 makes the whole call fail, with the
  // script named in the text.
  for (std::string_view piece : {title, script})
    if (auto refused = cmd_piece_refusal(piece)) return state::Result<std::string>::fail(std::move(*refused));
  // `start` takes its first quoted argument as the window title, so the title must stay quoted and
  // come first. -NoExit leaves the window open after the script so that its output can be read,
  // and -ExecutionPolicy Bypass, which holds for this one PowerShell process, lets it run the
  // downloaded .ps1.
  return state::Result<std::string>::ok("cmd.exe /d /v:off /s /c \"start \"" + std::string(title) +
                                        "\" powershell.exe -NoExit -ExecutionPolicy Bypass -Command \"" +
                                        std::string(script) + "\"\"");
}

state::ErrorText open_agent_console(const ConsoleLaunch& launch) {
  return platform::open_console(launch.title, launch.linux_argv);
}

}  // namespace cli_providers
