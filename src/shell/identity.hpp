// The window's label, sizes and origin; the product identity itself is in core/identity.hpp.
#pragma once

#include "core/identity.hpp"

namespace shell {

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
