// The path mapper: file names that arrive in Windows form (from the registry, the database, costumes) become
// POSIX paths under configured drive roots, and names taken from data are confined to the directory they
// belong to.
//
// Drive roots come from a reader installed by the registry library (HKLM\SOFTWARE\Ventry Networks\Path
// Mapping, one REG_SZ per drive letter, e.g. "D" = "/srv/ventry/d"); without a reader no drive is known.
//
//   MapPath(u"D:\\Media\\Img\\Logo.png")  -> "/srv/ventry/d/media/img/logo.png" when that file exists in that
//                                           case; each component is matched exactly first, then ignoring case
//   ResolveUnder("/srv/ventry/d/media", u"img\\logo.png") -> the same file, never outside the directory
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <array>
#include <string>
#include <string_view>

namespace qz {

// The configured roots of every drive, by letter (roots[drive - 'A']); empty for a drive not configured.
using DriveRoots = std::array<std::string, 26>;

// Where the drive roots come from: the configured root of one drive letter ('A'..'Z', upper case), or empty
// when the drive is not configured; and the roots of every drive in one read, which answers as `root` would
// for each letter (what looks at all the roots, as IsUnderDriveRoot does, reads them once this way).
struct DriveRootReader {
  std::string (*root)(char16_t drive);
  DriveRoots (*roots)();
};

// Installs the reader (null removes it; it must stay valid while installed) and returns the one it replaces.
const DriveRootReader* SetDriveRootReader(const DriveRootReader* reader);

// The configured root of a drive letter (either case), or empty.
std::string DriveRoot(char16_t drive);

// True for a name in Windows form: a drive letter and a colon ("D:...") or a UNC name ("\\server\share").
bool IsWindowsFormPath(std::u16string_view path);

// Maps a Windows-form path ("X:\a\b", '\' and '/' both separate) to drive X's root followed by the components;
// each component names an existing entry exactly, else the one entry that matches it ignoring case, else it is
// kept as written (a file about to be made). Empty and "." components are dropped. A POSIX path ("/...") is
// returned unchanged. Refused with E_ACCESSDENIED: "..", UNC names, relative names ("a\b", "X:a"), unknown
// drives, NUL characters.
HRESULT MapPath(std::u16string_view path, std::string* out);

// Joins a name taken from data under a directory (already mapped): '\' and '/' separate, empty and "."
// components are dropped, each component is matched as MapPath does. Refused with E_ACCESSDENIED: "..", a
// drive ("X:"), a leading separator, NUL, an empty name, and a result whose real path (links followed) leaves
// the real path of the directory.
HRESULT ResolveUnder(const std::string& root, std::u16string_view name, std::string* out);

// True when the real path of path (links followed, as far as it exists) lies under the real path of a
// configured drive root.
bool IsUnderDriveRoot(const std::string& path);

// Opens the directory path (a POSIX path under a configured drive root, as MapPath makes them) by walking down
// from its root one component at a time, never through a symbolic link: a link, a file or ".." on the way is
// refused with E_ACCESSDENIED, as is a path under no root; a component that does not exist fails with
// HRESULT_FROM_WIN32(ENOENT). *fd receives the directory descriptor (close-on-exec) for openat/renameat, so
// what is made there stays under the root whatever the path names by then.
HRESULT OpenDirectoryUnderDriveRoot(const std::string& path, int* fd);

// The failure of OpenDataFile for a name that is there but is no regular file (a named pipe, a device, a socket,
// a directory).
constexpr HRESULT kNotARegularFile = HRESULT_FROM_WIN32(ERROR_BAD_FILE_TYPE);

// Opens a file whose name came from data (the registry, the site database, the network, a playlist) for
// reading or writing, so that the name can neither hang the caller nor lead it to another file. flags are
// open(2)'s (O_RDONLY, O_WRONLY, O_RDWR with O_CREAT, O_EXCL, O_TRUNC, O_APPEND); mode is for a file made.
// The way down from the drive root that holds path (from "/" for a path under no root) is walked one component
// at a time and no symbolic link is followed at any step; the file is opened without blocking (a named pipe
// with no writer does not hold the caller) and must be a regular file; its name is looked at again after the
// open and must still be the file the descriptor holds. O_TRUNC is applied only once all of that held, so a
// refusal changes nothing on disk.
// Fails with E_ACCESSDENIED for a relative name, "..", NUL, a link or a file where a directory belongs, and a
// name replaced while it was opened; kNotARegularFile for a named pipe, device, socket or directory;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) / (ERROR_PATH_NOT_FOUND) for a missing file or directory on the way;
// else the Win32 error of the failing call. why (optional) receives the reason in words, for the caller's record.
// *fd receives a close-on-exec descriptor in blocking mode (unless flags asked for O_NONBLOCK).
HRESULT OpenDataFile(const std::string& path, int flags, unsigned mode, int* fd, std::u16string* why = nullptr);

// The same for the entry name (one component) of a directory already opened along a way without links, as
// OpenDirectoryUnderDriveRoot opens one.
HRESULT OpenDataFileAt(int dir, const std::string& name, int flags, unsigned mode, int* fd,
                       std::u16string* why = nullptr);

// OpenDataFile for a name a caller or an operator gives, which may be relative: a relative name is taken from
// the working directory, and the whole name is then opened as OpenDataFile opens it.
HRESULT OpenNamedFile(const std::string& name, int flags, unsigned mode, int* fd, std::u16string* why = nullptr);

// The whole content of the regular file of that name, opened for reading as OpenNamedFile opens it; on failure
// *content is empty and why (optional) says why in words.
HRESULT ReadNamedFile(const std::string& name, std::string* content, std::u16string* why = nullptr);

// The last-write time of a regular file as a FILETIME (100-ns ticks since 1601, UTC). False when the file does
// not exist or is not a regular file.
bool FileLastWriteTime(const std::string& path, FILETIME* time);

}  // namespace qz
