// The workbench's command line beyond the COM switches: "DEV" (after '-' or '/', matched exactly in upper
// case) followed by a word names the rendering service's registry key below which the tests read their
// device settings. The key must lie below Software\Ventry Networks\; anything else (and "DEV" without a
// word) leaves the default.
#pragma once

#include <string>
#include <vector>

namespace qz::screeningroom {

inline constexpr char kDefaultRenderingKeyUtf8[] = "Software\\Ventry Networks\\Halvora";

// The rendering key from the program's arguments (without the program name).
std::string RenderingKeyFromArguments(const std::vector<std::string>& args);

// Whether key names a key below Software\Ventry Networks\ (letter case ignored, no empty components).
bool IsVentryKey(const std::string& key);

}  // namespace qz::screeningroom
