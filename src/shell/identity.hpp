// Who the application is: fixed when the executable is built.
#pragma once

namespace shell {

inline constexpr const char* kProductName = "Ostrivane";
inline constexpr const char* kVersion = "2.0.0";
inline constexpr const char* kAppIdentifier = "com.tavrin.desktop";
inline constexpr const char* kPackageName = "tavrin";
inline constexpr const char* kDescription = "Tavrin Standalone Desktop App";
inline constexpr const char* kAuthors = "Tavrin";

// The window's label, title and sizes (device-independent pixels).
inline constexpr const char* kWindowLabel = "main";
inline constexpr int kWindowWidth = 1380;
inline constexpr int kWindowHeight = 880;
inline constexpr int kWindowMinWidth = 820;
inline constexpr int kWindowMinHeight = 560;

// The page's own origin under the app's URL scheme.
inline constexpr const char* kScheme = "tavrin";
inline constexpr const char* kOrigin = "tavrin://localhost";

}  // namespace shell
