// What both file receivers (multicast and TCP) share about where a file lands: the inbound file's name under
// the inbound directory, the destination after path symbols, both mapped through the drive roots and kept
// under one, and the final move into place.
#pragma once

#include "qzfilebeamcast/qzsockethandler.h"

#include <string>

namespace qzbeam {

struct InboundNames {
  std::string inbound_dir;      // mapped inbound directory
  std::string inbound_file;     // inbound_dir / bare destination name [+ "." + FileVersion]
  std::string destination;      // mapped destination
  std::u16string expanded;      // the destination text after symbols
  std::u16string inbound_name;  // bare destination name [+ "." + FileVersion]
};

// The last component of a Windows- or POSIX-form path (the whole text without a separator).
std::u16string BareName(std::u16string_view path);

// Names the inbound file. On failure *failure holds the report: "Path outside its root" (0xC00030A0,
// E_ACCESSDENIED) for a path that leaves its root or names no file, or the symbol failures (0xC0003027).
HRESULT NameInboundFile(const std::u16string& inbound_setting, const std::u16string& destination_path,
                        const std::u16string& registry_key, int32_t file_version, InboundNames* names,
                        LogReport* failure);

// Renames the file into place, or copies it (flushed, under a temporary name) across file systems.
HRESULT MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace qzbeam
