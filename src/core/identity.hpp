// Who the application is: fixed when the executable is built. The window's own constants
// (label, sizes, origin) are in shell/identity.hpp.
#pragma once

namespace state {

inline constexpr const char* kProductName = "Ostrivane";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kAppIdentifier = "com.tavrin.desktop";
inline constexpr const char* kPackageName = "tavrin";
inline constexpr const char* kDescription = "Tavrin Standalone Desktop App";
inline constexpr const char* kAuthors = "Tavrin";

}  // namespace state
