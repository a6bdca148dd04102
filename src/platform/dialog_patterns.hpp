// File-name patterns for native dialogs whose matching is case-sensitive.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "pdf" -> "*.[pP][dD][fF]": matches the extension in any letter case.
std::string any_case_extension_glob(std::string_view extension);

}  // namespace platform
