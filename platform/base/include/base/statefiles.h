// Files and directories of the site's shared state: the state directory, directories made with exact
// modes, and files opened in directories other accounts of the site can write to.
//
// The state directory is QZ_STATE_DIR, by default /var/lib/ventry. Every directory the platform makes gets
// the mode it asks for whatever the umask (0770 for the state directory and everything below it, 1770 for
// the shared directories where the site's accounts meet: sticky, so that each account's files there can be
// removed or renamed only by that account, the directory's owner or root). A file
// opened in a shared directory is never reached through a symbolic link, must be a regular file with one
// link (a hard link planted there has two), and must belong to this process's account, to root or to the
// account that owns the directory: a file planted by anybody else is refused, never written.
#pragma once

#include <sys/types.h>

#include <string>

namespace qz {

inline constexpr const char* kDefaultStateDirectory = "/var/lib/ventry";

// QZ_STATE_DIR (without trailing slashes), or kDefaultStateDirectory.
std::string StateDirectory();

// Makes path and each missing directory above it with exactly `mode`. 0 when path is a directory (not a
// symbolic link to one) afterwards, else an errno value (ENOTDIR when path or a parent is no directory,
// ELOOP when path is a symbolic link).
int MakeDirectories(const std::string& path, mode_t mode);

// Makes a shared directory of the state (the endpoints of local servers, the live monitor's sockets, the
// named objects): its missing parents with 0770, itself with 1770 (sticky), given to the site's service
// group (SiteGroup). A directory this process's account owns is mended to that mode and group when it has
// another; one of another account is used as it is. 0, or an errno value as MakeDirectories gives.
int MakeSharedDirectory(const std::string& path);

// Opens the file at path in a shared directory for reading and writing, creating it with exactly `mode`
// when `create` is set and it is missing (*created tells). -1 with errno set when it cannot be opened or is
// refused: ELOOP for a symbolic link, EINVAL for a file that is not a regular file or has more than one
// link, EPERM for a file of another account.
int OpenSharedFile(const std::string& path, bool create, mode_t mode, bool* created = nullptr);

// The site's service group, which owns what this process makes in the shared state for the site's other
// accounts (named objects): the layer that reads the site's settings installs the resolver (the calls
// between processes do, when their library is loaded). -1 without a resolver or a group. The resolver is
// called outside every lock of this layer's callers' making, and must not make named objects itself.
using SiteGroupResolver = gid_t (*)();
void SetSiteGroupResolver(SiteGroupResolver resolver);
gid_t SiteGroup();

// Gives the file or directory open at fd to the site's service group (SiteGroup), when there is one and this
// process may (root or a member); nothing otherwise.
void GiveToSiteGroup(int fd);

}  // namespace qz
