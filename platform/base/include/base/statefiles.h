// Files and directories of the site's shared state: the state directory, directories made with exact
// modes, and files opened in directories other accounts of the site can write to.
//
// The state directory is QZ_STATE_DIR, by default /var/lib/ventry. Every directory the platform makes gets
// the mode it asks for whatever the umask (1770 for the state directory and the shared directories where the
// site's accounts meet: sticky, so that each account's entries there, the shared directories among them, can
// be removed or renamed only by that account, the directory's owner or root). A shared directory (or the
// state directory above it) another account made is used only when it is a site account's and sticky or
// writable by its owner alone; any other is refused, with a record naming it. A file
// opened in a shared directory is never reached through a symbolic link, must be a regular file with one
// link (a hard link planted there has two), and must belong to this process's account, to root or to the
// account that owns the directory: a file planted by anybody else is refused, never written.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace qz {

inline constexpr const char* kDefaultStateDirectory = "/var/lib/ventry";

// QZ_STATE_DIR (without trailing slashes), or kDefaultStateDirectory.
std::string StateDirectory();

// Makes path and each missing directory above it with exactly `mode`. 0 when path is a directory (not a
// symbolic link to one) afterwards, else an errno value (ENOTDIR when path or a parent is no directory,
// ELOOP when path is a symbolic link).
int MakeDirectories(const std::string& path, mode_t mode);

// Makes a shared directory of the state (the endpoints of local servers, the live monitor's sockets, the
// named objects): its missing parents and itself with 1770 (sticky), itself given to the site's service group
// (SiteGroup). A directory this process's account owns is mended to that mode and group when it has another
// (the state directory above it only made sticky when its group may write to it); one of another account is
// used as it is when it is a site account's and no member of the group can rename what is in it, and refused
// with EPERM and a record otherwise. 0, or an errno value as MakeDirectories gives.
int MakeSharedDirectory(const std::string& path);

// Makes a directory of this process's account alone (0700), with missing parents as MakeSharedDirectory
// makes them, or checks the one there, mending its mode: what an account keeps for itself in the state
// directory (the receive service's journal of started programs). 0, or an errno value: EPERM, with a record
// naming it, when another account's directory stands there (nothing in it is read as this account's), ELOOP
// for a symbolic link, ENOTDIR for anything else.
int MakePrivateDirectory(const std::string& path);

// Opens the file at path in a shared directory for reading and writing, creating it with exactly `mode`
// when `create` is set and it is missing (*created tells). -1 with errno set when it cannot be opened or is
// refused: ELOOP for a symbolic link, EINVAL for a file that is not a regular file or has more than one
// link, EPERM for a file of another account. An existing file of this process's account gets `mode` too (an
// earlier version may have made it with a wider one).
int OpenSharedFile(const std::string& path, bool create, mode_t mode, bool* created = nullptr);

// A record of what the site's accounts met in their shared state (a refused directory or file, a name set aside):
// in the system log, which keeps what the accounts of the site do, and on standard error, with the program's name
// and process id. The second writes each text once in the process's life (what is met at every look-up).
void RecordSiteState(const std::string& text);
void RecordSiteStateOnce(const std::string& text);
// A file mode's permission bits in octal, four digits ("2775"), for such records.
std::string OctalMode(mode_t mode);

// The package's accounts and group, the defaults of the site's settings: what a process that installs no
// resolver (a tool that reads none of the settings) takes as the site's accounts and group.
inline constexpr const char* kPackageServiceAccount = "ventry";
inline constexpr const char* kPackageRenderingAccount = "HVService";
inline constexpr const char* kPackageServiceGroup = "ventry";

// The site's service group, which owns what this process makes in the shared state for the site's other
// accounts (named objects): the layer that reads the site's settings installs the resolver (the calls
// between processes do, when their library is loaded). Without a resolver, the package's group
// (kPackageServiceGroup) where the machine has it; -1 without a group. The resolver is
// called outside every lock of this layer's callers' making, and must not make named objects itself.
using SiteGroupResolver = gid_t (*)();
void SetSiteGroupResolver(SiteGroupResolver resolver);
gid_t SiteGroup();

// The group of the site's own accounts alone (the service account, the rendering service's account and every
// account of the trust list; operators are not in it): what those accounts write together (the registry store,
// the event log, the named objects they share, the site database, media and spools) belongs to it, writable by
// its members, so that each writes directly, with the kernel checking the right. Its membership, which only
// root changes, also bounds the trust list. Tests install a resolver; without one, the package's group where
// the machine has it, -1 without one.
inline constexpr const char* kPackageSiteAccountGroup = "ventry-site";
using SiteAccountGroupResolver = gid_t (*)();
void SetSiteAccountGroupResolver(SiteAccountGroupResolver resolver);
gid_t SiteAccountGroup();
// Whether this process may write what the site's accounts write together: root, or a process that has the
// site-account group as its effective or a supplementary group.
bool InSiteAccountGroup();
// Gives the file or directory open at fd to the site-account group, when there is one and this process may;
// nothing otherwise.
void GiveToSiteAccountGroup(int fd);

// Gives the file or directory open at fd to the site's service group (SiteGroup), when there is one and this
// process may (root or a member); nothing otherwise.
void GiveToSiteGroup(int fd);

// The site's accounts: root, the service account and the accounts the site's other services run as (the
// rendering service's). Only they may serve, and only their named objects, locks and endpoints are used by
// the site's processes. The layer that reads the site's settings installs the resolver, as for SiteGroup; it
// lists the accounts besides root, and is called outside every lock of this layer's callers' making. Without
// a resolver, the package's accounts the machine has (kPackageServiceAccount, kPackageRenderingAccount).
using SiteAccountsResolver = std::vector<uid_t> (*)();
void SetSiteAccountsResolver(SiteAccountsResolver resolver);
// root first, then the resolver's accounts in its order, each once.
std::vector<uid_t> SiteAccounts();
bool IsSiteAccount(uid_t uid);

// Where each account keeps its own files in a shared directory: a directory of its own below the shared one,
// named for the account (its name, or its uid in decimal when it has none or is called "site"), owned by it,
// of the site's service group, and writable by nobody else (0750). A file there was made by that account (or root), so nothing a
// member of the group makes can stand at a site account's name: the group's members still open what is there
// (files 0660) and connect to its sockets, but each account makes its files only in its own directory.
std::string AccountDirectory(const std::string& shared, uid_t uid);

// Makes this process's own account directory in the shared directory (itself made as MakeSharedDirectory
// does) or checks the one there, mending its mode and group; *path receives it. What another account made at
// the name (a directory, a link, a file) is moved aside by root or the shared directory's owner, to a name
// beginning ".set-aside-" in the shared directory that *set_aside receives (empty when nothing was moved), with
// a record in the system log and on standard error: the new directory is made at a name of its own and swapped
// into place in one step, so an account that makes its entry at the name again and again never wins. The first
// call of a process in a shared directory also makes the other site accounts' directories there
// (MakeSiteAccountDirectories). 0, or an errno value: EPERM when a directory of another account stays at the
// name (the package makes the site accounts' own directories before any member can), ELOOP for a symbolic link,
// ENOTDIR for anything else.
int MakeOwnAccountDirectory(const std::string& shared, std::string* path, std::string* set_aside = nullptr);

// The directories of the site's accounts (SiteAccounts) besides this process's own in the shared directory. Root
// makes each that is missing or not its account's, owned by the account (as the package's tmpfiles make the
// package's accounts' and root's own), moving aside what another account made at the name; the shared
// directory's owner moves aside what an account that is not the site's made at a site account's name, so that
// the account makes its own at its first use. What a site account made is left as it is. 0, EPERM for any
// other caller, or the first errno value met.
int MakeSiteAccountDirectories(const std::string& shared);

// The directory in a shared directory that the site's accounts write together (the named events they share):
// "site", which no account's own directory is named (AccountDirectory names an account called so by its uid).
inline constexpr const char* kSiteAccountsDirectoryName = "site";
std::string SiteAccountsDirectory(const std::string& shared);

// Makes the site's accounts' directory in the shared directory (itself made as MakeSharedDirectory does), or
// checks the one there: 2770 (setgid, so that what each account makes there is the group's), of the
// site-account group (SiteAccountGroup, when the machine has one), owned by root or a site account. Only the
// group's members (InSiteAccountGroup) make entries there, so nothing an operator or a local user made can
// stand at a name in it. One of this account's with another mode or group is mended; what another account
// made at the name, or anything but a directory, is moved aside by root or the shared directory's owner as
// MakeOwnAccountDirectory moves it (*set_aside receives where), the new directory swapped into place in one
// step. *path receives the directory. 0, or an errno value: EPERM for a process outside the group, or when
// what stands there stays (with a record), ELOOP for a symbolic link, ENOTDIR for anything else.
int MakeSiteAccountsDirectory(const std::string& shared, std::string* path = nullptr, std::string* set_aside = nullptr);

// Whether dir is the account directory of uid: a directory (not a link) that uid owns and that neither its
// group nor others may write to.
bool IsAccountDirectory(const std::string& dir, uid_t uid);

// The account directories a look-up of a name in the shared directory reads, in order: the site accounts'
// (SiteAccounts order), then this process's own when it is not a site account. Only directories that pass
// IsAccountDirectory are listed; a process of an operator thus finds the site's objects first and its own
// after them, and a site account never reads what an operator made. None when the shared directory is refused
// (as MakeSharedDirectory refuses one). The list is read again only when the shared directory changed (one
// lstat tells: every entry made, removed or renamed there changes its modification time).
std::vector<std::string> LookUpDirectories(const std::string& shared);

// For a caller that has just made an lstat of the shared directory (seen) on its way to a look-up: the next
// LookUpDirectories of `shared` on this thread, when it comes within a few milliseconds, takes it instead of
// reading the directory again.
void NoteSharedDirectory(const std::string& shared, const struct stat& seen);

}  // namespace qz
