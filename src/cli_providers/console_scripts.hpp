// The consoles in which the user signs in to an agent or installs it. On Windows a
// console is `cmd.exe /c start "<title>" powershell.exe -NoExit -ExecutionPolicy Bypass
// -Command <script>`; those scripts are built here as text. On Linux the same console
// runs an argument array in a terminal window, and nothing downloaded is ever run: where
// the Windows script would install, the Linux console shows how to.
#pragma once

#include "cli_providers/command.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace cli_providers {

struct ConsoleLaunch {
  std::string title;
  std::string windows_script;           // the PowerShell text (tested as text)
  std::vector<std::string> linux_argv;  // what the terminal window runs here
};

// The content of a PowerShell single-quoted string: every single quote doubled.
std::string powershell_single_quoted(std::string_view text);

// Writes `banner` and starts the found agent: "Write-Host '<banner>' -ForegroundColor
// Cyan; & '<path>'".
ConsoleLaunch sign_in_console(std::string_view title, std::string_view banner, std::string_view exe_path);

enum class InstallKind { CodexCli, ClaudeCli, GeminiCli, Agy };
// The installer console of an agent that was not found. Claude Code (without npm) and agy
// download their vendor's installer from `installer_url` (HTTPS only), which runs only
// when PowerShell finds its Authenticode signature valid.
ConsoleLaunch install_console(InstallKind kind, std::string_view title, std::string_view installer_url);
// The vendors' installer addresses, set when the program is built ("" when unset).
std::string default_installer_url(InstallKind kind);

// The line a console writes when a downloaded installer is not run.
inline constexpr std::string_view kInstallerRefusedLine = "The installer could not be verified, so nothing was run.";

// `cmd.exe /d /v:off /s /c "start "<title>" powershell.exe -NoExit -ExecutionPolicy
// Bypass -Command "<script>""`. A title or script holding a double quote, a percent sign,
// a line break or a NUL cannot pass cmd.exe literally and is refused.
state::Result<std::string> windows_console_command_line(std::string_view title, std::string_view script);

// Opens the console on this platform; the system's text when it could not.
state::ErrorText open_agent_console(const ConsoleLaunch& launch);

}  // namespace cli_providers
