// Path helpers of the compressor: wide paths become UTF-8 for the system calls, and outputs are first made
// as an exclusive temporary file beside their final name.
#pragma once

#include <string>
#include <string_view>

namespace qz::compressor {

// The directory part of a path ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// A new candidate name for a temporary file in `directory` that will become `final_name`: hidden, and
// different on every call.
std::string TempNameIn(const std::string& directory, const std::string& final_name);

}  // namespace qz::compressor
