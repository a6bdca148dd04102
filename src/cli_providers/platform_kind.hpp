// Which system's rules a pure function applies: the Windows rules stay testable here.
#pragma once

namespace cli_providers {

enum class Platform { Windows, Linux };
constexpr Platform kThisPlatform =
#ifdef _WIN32
    Platform::Windows;
#else
    Platform::Linux;
#endif

}  // namespace cli_providers
