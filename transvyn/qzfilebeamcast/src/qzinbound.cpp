/*
 * Works out the names a received file goes by, measures the room in the inbound directory, and
 * moves a finished file to its destination. NameInboundFile expands and checks the destination and
 * derives the inbound name from it. DestinationDirectory then holds the destination's directory
 * open between Open and Take, so the move goes to the directory that was checked even if its path
 * is renamed meanwhile. Failures come back as an HRESULT, and naming and room checks also fill a
 * LogReport.
 */
#include "qzfilebeamcast/qzinbound.h"

#include "base/paths.h"
#include "base/utf.h"
#include "transvyn/qzpathsymbols.h"
#include "transvyn/qzerrnohresult.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qz::beam {
namespace {

// Copies the open file `in` into directory dir under leaf: written under a temporary name, flushed, renamed.
HRESULT CopyInto(int in, int dir, const std::string& leaf) {
  // The temporary file sits in the destination directory so that the final rename stays on one
  // volume. The cut to 200 bytes leaves space for the added dot and suffix within the usual
  // 255-byte name limit.
  const std::string temporary = "." + leaf.substr(0, 200) + ".new";
  int out = -1;
  HRESULT hr = qz::OpenDataFileAt(dir, temporary, O_WRONLY | O_CREAT | O_TRUNC, 0640, &out);
  if (FAILED(hr)) return hr;
  std::vector<uint8_t> chunk(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) hr = FileErrnoHResult(errno);
    if (n <= 0) break;
    // write may take fewer bytes than offered, so the rest of the chunk is offered again from
    // done.
    for (ssize_t done = 0; done < n && SUCCEEDED(hr);) {
      ssize_t w = ::write(out, chunk.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        hr = FileErrnoHResult(errno);
      } else {
        done += w;
      }
    }
    if (FAILED(hr)) break;
  }
  // Flushed before the rename, so the final name does not appear ahead of its data. The result of
  // close counts too, since some file systems report a failed write only there.
  if (SUCCEEDED(hr) && ::fsync(out) != 0) hr = FileErrnoHResult(errno);
  if (::close(out) != 0 && SUCCEEDED(hr)) hr = FileErrnoHResult(errno);
  if (SUCCEEDED(hr) && ::renameat(dir, temporary.c_str(), dir, leaf.c_str()) != 0) hr = FileErrnoHResult(errno);
  if (FAILED(hr)) ::unlinkat(dir, temporary.c_str(), 0);
  return hr;
}

// What an operator reads for a failed open of a directory: the system's text for the errno it carries, or why
// the way down from the drive root was refused.
std::u16string DirectoryErrorText(HRESULT hr) {
  // Must come first: E_ACCESSDENIED is 0x80070005, itself of FACILITY_WIN32, and its code 5 would
  // be worded as errno 5, an input/output error.
  if (hr == E_ACCESSDENIED) return u"a symbolic link, a file or \"..\" on the way, or under no drive root";
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return qz::ToUtf16(std::strerror(HRESULT_CODE(hr)));
  return u"the directory cannot be opened";
}

// "/a/b" gives "/a", "/b" gives "/", and a plain "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? std::string(".") : at == 0 ? std::string("/") : path.substr(0, at);
}

std::string LeafOf(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? path : path.substr(at + 1);
}

// 16 hex digits of FNV-1a over the text: the same on every machine and every run.
std::u16string Digest(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return qz::ToUtf16(hex);
}

}  // namespace

// Both separators count. A path that ends in one yields an empty name, which NameInboundFile
// refuses.
std::u16string BareName(std::u16string_view path) {
  const size_t at = path.find_last_of(u"/\\");
  return std::u16string(at == std::u16string_view::npos ? path : path.substr(at + 1));
}

// Builds the names in a local and hands them over only on success; on failure names is untouched
// and failure says why.
HRESULT NameInboundFile(const std::u16string& inbound_setting, const std::u16string& destination_path,
                        const std::u16string& registry_key, int32_t file_version, std::string_view transfer,
                        InboundNames* names, LogReport* failure) {
  auto outside = [&] {
    *failure = {3, kPathOutsideRoot, E_ACCESSDENIED, u"Path outside its root", {{u"Filename", destination_path}}};
    return E_ACCESSDENIED;
  };
  InboundNames n;
  if (FAILED(qz::MapPath(inbound_setting, &n.inbound_dir)) || !qz::IsUnderDriveRoot(n.inbound_dir)) return outside();
  const int code = ExpandSymbols(destination_path, registry_key, nullptr, &n.expanded);
  if (code >= kSymbolSyntax) {
    *failure = {3, kSymbolsRefused, E_FAIL,
                code == kSymbolSyntax ? u"Invalid syntax in symbolic filename"
                                      : u"Symbols in symbolic filename could not be resolved",
                {{u"Filename", destination_path}}};
    return E_FAIL;
  }
  const std::u16string bare = BareName(n.expanded);
  // The bare name becomes part of a file name in the inbound directory, so it must be a real leaf.
  if (bare.empty() || bare == u"." || bare == u"..") return outside();
  if (FAILED(qz::MapPath(n.expanded, &n.destination)) || !qz::IsUnderDriveRoot(n.destination)) return outside();
  n.database_name = bare;
  // Version 3 of a.txt becomes a.txt.3; a negative version adds nothing.
  if (file_version >= 0) n.database_name += u"." + qz::ToUtf16(std::to_string(file_version));
  // Two transfers of the same bare name (another destination, a TCP and a multicast one) never share a file.
  std::string identity(transfer);
  // The zero byte keeps the two parts distinct, so "ab" with "c" and "a" with "bc" do not give the
  // same text to hash.
  identity.push_back('\0');
  identity += n.destination;
  n.inbound_name = n.database_name + u"." + Digest(identity);
  if (FAILED(qz::ResolveUnder(n.inbound_dir, n.inbound_name, &n.inbound_file))) {
    // A directory that cannot be read hides where the name would lead: the directory is at fault.
    uint64_t room = 0;
    // InboundRoom is called for its error and its report here; the room itself is not used.
    const HRESULT hr = InboundRoom(n.inbound_dir, &room, failure);
    return FAILED(hr) ? hr : outside();
  }
  *names = std::move(n);
  return S_OK;
}

// Opens the directory first and then the leaf relative to it. The file's descriptor stays valid
// after the directory's is closed.
HRESULT OpenUnderDriveRoot(const std::string& path, int flags, mode_t mode, int* fd) {
  *fd = -1;
  int dir = -1;
  HRESULT hr = qz::OpenDirectoryUnderDriveRoot(DirectoryOf(path), &dir);
  if (FAILED(hr)) return hr;
  hr = qz::OpenDataFileAt(dir, LeafOf(path), flags, mode, fd);
  ::close(dir);
  return hr;
}

DestinationDirectory::~DestinationDirectory() {
  if (dir_ >= 0) ::close(dir_);
}

// May be called again: the directory held before is closed first. A path ending in "/" has an
// empty leaf and is refused.
HRESULT DestinationDirectory::Open(const std::string& path) {
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  leaf_ = LeafOf(path);
  if (leaf_.empty() || leaf_ == "." || leaf_ == "..") return E_ACCESSDENIED;
  return qz::OpenDirectoryUnderDriveRoot(DirectoryOf(path), &dir_);
}

// Needs a successful Open first, else E_HANDLE. A rename replaces an existing destination in one
// step.
HRESULT DestinationDirectory::Take(const std::string& from) {
  if (dir_ < 0) return E_HANDLE;
  int from_dir = -1;
  HRESULT hr = qz::OpenDirectoryUnderDriveRoot(DirectoryOf(from), &from_dir);
  if (FAILED(hr)) return hr;
  const std::string from_leaf = LeafOf(from);
  if (::renameat(from_dir, from_leaf.c_str(), dir_, leaf_.c_str()) == 0) {
    ::close(from_dir);
    return S_OK;
  }
  // EXDEV means the two directories are on different volumes, where only a copy can work. Other
  // errors are converted before close, which may change errno.
  if (errno != EXDEV) {
    hr = FileErrnoHResult(errno);
    ::close(from_dir);
    return hr;
  }
  int in = -1;
  hr = qz::OpenDataFileAt(from_dir, from_leaf, O_RDONLY, 0, &in);
  if (FAILED(hr)) {
    ::close(from_dir);
    return hr;
  }
  hr = CopyInto(in, dir_, leaf_);
  ::close(in);
  // The source goes only once the copy is complete. Failing to remove it does not turn the
  // finished move into an error.
  if (SUCCEEDED(hr)) ::unlinkat(from_dir, from_leaf.c_str(), 0);
  ::close(from_dir);
  return hr;
}

// The destination is opened before the source is touched, so a refused destination leaves the
// source in place.
HRESULT MoveIntoPlace(const std::string& from, const std::string& to) {
  DestinationDirectory destination;
  const HRESULT hr = destination.Open(to);
  return FAILED(hr) ? hr : destination.Take(from);
}

// Room is f_bavail, the blocks open to unprivileged users, times f_frsize: 1000 blocks of 4096
// bytes give 4096000.
HRESULT InboundRoom(const std::string& inbound_dir, uint64_t* room, LogReport* failure) {
  *room = 0;
  int dir = -1;
  HRESULT hr = qz::OpenDirectoryUnderDriveRoot(inbound_dir, &dir);
  struct statvfs volume {};
  if (SUCCEEDED(hr) && ::fstatvfs(dir, &volume) != 0) hr = FileErrnoHResult(errno);
  if (dir >= 0) ::close(dir);
  if (FAILED(hr)) {
    *failure = {1,
                kInboundDirectoryUnusable,
                hr,
                u"Inbound directory not usable",
                {{u"Directory", qz::ToUtf16(inbound_dir)}, {u"Error", DirectoryErrorText(hr)}}};
    return hr;
  }
  *room = static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
  return S_OK;
}

}  // namespace qz::beam
