// What both file receivers (multicast and TCP) share about where a file lands: the inbound file's name under
// the inbound directory, the destination after path symbols, both mapped through the drive roots and kept
// under one, and the final move into place.
#pragma once

#include "transvyn/qzsockethandler.h"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace qz::beam {

struct InboundNames {
  std::string inbound_dir;        // mapped inbound directory
  std::string inbound_file;       // inbound_dir / inbound_name
  std::string destination;        // mapped destination
  std::u16string expanded;        // the destination text after symbols
  std::u16string database_name;   // bare destination name [+ "." + FileVersion]: the name the site database keeps
  std::u16string inbound_name;    // database_name + "." + 16 hex digits that tell this transfer from any other
};

// The last component of a Windows- or POSIX-form path (the whole text without a separator).
std::u16string BareName(std::u16string_view path);

// Names the inbound file. `transfer` is what makes this transfer the one it is (the same text names the same
// inbound file again, so a receiver that was stopped or killed finds its file and list; any other text, or
// another destination, names another file). On failure *failure holds the report: "Path outside its root"
// (0xC00030A0, E_ACCESSDENIED) for a path that leaves its root or names no file, the symbol failures
// (0xC0003027), or InboundRoom's "Inbound directory not usable" for an inbound directory that cannot be read.
HRESULT NameInboundFile(const std::u16string& inbound_setting, const std::u16string& destination_path,
                        const std::u16string& registry_key, int32_t file_version, std::string_view transfer,
                        InboundNames* names, LogReport* failure);

// The room the inbound directory's file system has for a transfer (bytes an unprivileged writer may still take).
// The directory is opened as the transfer will use it, from its drive root; when it cannot be (missing,
// unreadable, a link or a file on the way) the failure is the directory's, not the transfer's: *failure holds
// "Inbound directory not usable" (kInboundDirectoryUnusable, the open's result, parameters Directory and Error).
HRESULT InboundRoom(const std::string& inbound_dir, uint64_t* room, LogReport* failure);

// Opens (flags as open(2)) a file in a directory reached from its drive root without a symbolic link on the
// way, as qz::OpenDataFileAt opens a name there: no link, only a regular file, a named pipe refused at once.
// *fd receives the descriptor; E_ACCESSDENIED for a way that leaves the root.
HRESULT OpenUnderDriveRoot(const std::string& path, int flags, mode_t mode, int* fd);

// Where a complete file goes: the directory of its destination, opened from the drive root without following a
// link (checked when the file is placed, not when the transfer began), and the last name in it.
class DestinationDirectory {
 public:
  DestinationDirectory() = default;
  ~DestinationDirectory();
  DestinationDirectory(const DestinationDirectory&) = delete;
  DestinationDirectory& operator=(const DestinationDirectory&) = delete;

  HRESULT Open(const std::string& path);
  // Renames from into place (replacing a file there), or copies it (flushed, under a temporary name) across
  // file systems and then removes it.
  HRESULT Take(const std::string& from);

 private:
  int dir_ = -1;
  std::string leaf_;
};

// DestinationDirectory::Open and Take in one.
HRESULT MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace qz::beam
