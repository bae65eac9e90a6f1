// The operators' copy of a shared store as its writers keep it: a base (<store>-read, a whole SQLite file) and a
// page file beside it (<store>-read-pages) to which each publication appends the pages it changed, as one commit
// of frames whose checksums chain from the page file's header. The page file names its base (device, inode,
// modification time, size): one that names another base is not read. A reader takes the frames up to the last
// whole commit and reads each page from the newest frame holding it, else from the base; it takes no lock.
//
// Also here: the pages a commit of the publisher's private copy (the mirror, in write-ahead logging) wrote, read
// from the mirror's log.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace qz::sqlite::paged {

// Which base a page file belongs to.
struct BaseName {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
  int64_t size = 0;
  bool operator==(const BaseName&) const = default;
};
BaseName NameOfBase(const struct stat& st);

constexpr size_t kHeaderBytes = 64;
constexpr size_t kFrameHeaderBytes = 16;

// What a scan of a page file found.
struct Scan {
  bool valid = false;        // the header is whole and names the base given
  uint32_t page_size = 0;
  uint64_t generation = 0;   // the mirror the base was made from
  uint32_t pages = 0;        // the database's size in pages after the last whole commit; 0 before the first
  off_t committed = 0;       // where the last whole commit ends (the header's end before the first)
  off_t seen = 0;            // how much of the file the scan read (torn frames included)
  uint64_t chain = 0;        // the checksum chain's value at `committed`
  std::unordered_map<uint32_t, off_t> where;  // with an index: each page's data in its newest committed frame
};
Scan ScanPageFile(int fd, const BaseName& base, bool with_index);
// Where a scan of the page file found its last whole commit ending, as the last publisher recorded it: its end,
// the chain there and the database's size in pages it gave (the header's checksum and 0 at the header's end), and
// the file as that publisher left it (its inode and modification time, its size the end).
struct Resume {
  off_t committed = 0;
  uint64_t chain = 0;
  uint32_t pages = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
};
// The scan of the page file a publisher recorded, without reading its frames again: valid only when the file is
// as that publisher left it (written by nobody since), its header names the base and the commit frame ending there
// carries that chain and size; else the caller scans the whole file.
Scan ResumePageFile(int fd, const BaseName& base, const Resume& from);
// How many bytes of page files' frames the scans of this process read.
uint64_t BytesScanned();
// Whether the page file's header is whole and names the base (its header alone read).
bool NamesBase(int fd, const BaseName& base);

// A new page file's contents (its header alone): for the base, made from the mirror `generation`.
std::vector<unsigned char> PageFileHeader(const BaseName& base, uint32_t page_size, uint64_t generation);

// The pages the committed frames of a write-ahead log hold (the newest frame of each), and the database's size
// after its last commit. Frames past the last whole commit, or of an earlier use of the log, are left out.
struct LogPages {
  uint32_t page_size = 0;
  uint32_t db_pages = 0;
  std::map<uint32_t, off_t> where;  // page -> offset of its data in the log
};
LogPages ReadLogPages(int fd);

// Appends the log's pages to the page file as one commit after scan->committed (what lies past it, a commit a
// killed publisher left unfinished, is cut off first), and moves the scan to its end. False with errno set.
bool AppendCommit(int pages_fd, Scan* scan, int log_fd, const LogPages& log);

// The read-only file system of the copies: "qzcopy", registered once. A database opened through it (a base's
// path, with immutable=1) reads the base and its page file as one file.
const char* CopyVfsName();

// What a connection to a copy read (asked with sqlite3_file_control and kCopyStateOp).
struct CopyState {
  uint64_t base_dev = 0;
  uint64_t base_ino = 0;
  uint64_t pages_ino = 0;  // 0: no page file
  off_t pages_seen = 0;
};
constexpr int kCopyStateOp = 0x515A4301;

// Whether what st describes may be read as part of a copy: a plain file of one link that nobody outside root and
// the site's accounts can write to (sqlitestore.cpp).
bool PublishedFileOk(const struct stat& st);

}  // namespace qz::sqlite::paged
