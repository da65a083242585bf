/*
 * Gives the addon's version string as a compile-time constant.
 */
#pragma once

namespace korvane::addon {

inline constexpr const char* kVersion = "0.1.0";

}  // namespace korvane::addon
