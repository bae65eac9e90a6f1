// The operators' copy as a base and a page file, and the file system its readers open it through (see
// pagedcopy.h).
#include "pagedcopy.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace qz::sqlite::paged {
namespace {

// First eight bytes of a page file. ReadHeader compares them before it looks at another field, so
// a file that begins otherwise names no base.
constexpr char kMagic[8] = {'Q', 'Z', 'P', 'A', 'G', 'E', 'S', '1'};

// The page file's header, as written (this machine's byte order: the file never leaves it).
struct Header {
  char magic[8];
  uint32_t page_size;
  uint32_t reserved;
  uint64_t dev;
  uint64_t ino;
  int64_t mtime_ns;
  int64_t size;
  uint64_t generation;
  uint64_t checksum;  // of the bytes before it; the chain starts from it
};
// The header is copied to and from the file as raw bytes, so its size is part of the format: 8 +
// 2*4 + 6*8 = 64 bytes, with no padding. The first frame starts right after it.
static_assert(sizeof(Header) == kHeaderBytes);

// Stands before each page image, 16 bytes. With 4096-byte pages a frame is 4112 bytes, so the
// second frame starts at 64 + 4112 = 4176 and its data at 4192.
struct FrameHeader {
  uint32_t page;
  uint32_t commit;  // the database's size in pages on the last frame of a commit, else 0
  uint64_t chain;   // the chain over everything before, this frame's page and commit, and its data
};
static_assert(sizeof(FrameHeader) == kFrameHeaderBytes);

// Folds n bytes into the running value h, eight at a time. The words are taken with memcpy, so p
// needs no alignment. The result depends on h, which is what lets checksums be chained.
uint64_t Mix(uint64_t h, const unsigned char* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    // A multiplication carries a changed bit only upwards; the shift brings the high bits back
    // down so they affect the low ones too.
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// Starting from the chain before it ties a frame to its place: the same page and data after other
// frames, or behind another header, give another value.
uint64_t FrameChain(uint64_t before, uint32_t page, uint32_t commit, const unsigned char* data, size_t n) {
  unsigned char head[8];
  std::memcpy(head, &page, 4);
  std::memcpy(head + 4, &commit, 4);
  return Mix(Mix(before, head, 8), data, n);
}

bool ReadAll(int fd, void* buf, size_t n, off_t at) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, at);
    if (got < 0 && errno == EINTR) continue;
    // The end of the file also counts as failure, but leaves errno as it was. A caller that
    // reports errno must clear it first, as AppendCommit does.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

bool WriteAll(int fd, const void* buf, size_t n, off_t at) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write of nothing sets no errno, so one is given here and the caller has a reason to
      // report.
      if (put == 0) errno = ENOSPC;
      return false;
    }
    p += put;
    n -= static_cast<size_t>(put);
    at += put;
  }
  return true;
}

uint32_t Big32(const unsigned char* p) {
  // Each byte is widened to unsigned before the shift; a plain byte would become a signed int, and
  // a top byte of 0x80 or more would not fit in it.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// Device and inode alone could come back for a later file once the old one is removed, so the
// modification time and size belong to the name. The time is one count of nanoseconds: 5 s and 7
// ns give 5000000007.
BaseName NameOfBase(const struct stat& st) {
  return BaseName{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  static_cast<int64_t>(st.st_size)};
}

std::vector<unsigned char> PageFileHeader(const BaseName& base, uint32_t page_size, uint64_t generation) {
  // Zeroed first, because the checksum below also covers the reserved field.
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.page_size = page_size;
  h.dev = base.dev;
  h.ino = base.ino;
  h.mtime_ns = base.mtime_ns;
  h.size = base.size;
  h.generation = generation;
  // Must come after all other fields are set. ScanPageFile starts the frame chain from this value,
  // so frames written behind one header do not continue under a different one.
  h.checksum = Mix(0xCBF29CE484222325ull, reinterpret_cast<const unsigned char*>(&h), offsetof(Header, checksum));
  std::vector<unsigned char> out(sizeof h);
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

namespace {

// Reads the header: whether it is whole and names the base.
bool ReadHeader(int fd, const BaseName& base, Header* h) {
  if (!ReadAll(fd, h, sizeof *h, 0)) return false;
  if (std::memcmp(h->magic, kMagic, sizeof kMagic) != 0 ||
      h->checksum != Mix(0xCBF29CE484222325ull, reinterpret_cast<const unsigned char*>(h), offsetof(Header, checksum)))
    return false;
  // The page size sets the frame length and the buffers of the scan, so it is bounded and must be
  // a power of two: 4096 & 4095 is 0, while 6144 & 6143 is 4096 and is refused.
  return BaseName{h->dev, h->ino, h->mtime_ns, h->size} == base && h->page_size >= 512 && h->page_size <= 65536 &&
         (h->page_size & (h->page_size - 1)) == 0;
}

}  // namespace

// Looks at the header alone; says nothing about whether the frames behind it are whole.
bool NamesBase(int fd, const BaseName& base) {
  Header h{};
  return ReadHeader(fd, base, &h);
}

namespace {

// A plain count that orders no other memory, hence the relaxed operations on it.
std::atomic<uint64_t> g_scanned{0};

// Reads the frames from scan->committed on (scan->chain the chain there): each must continue the chain, and only
// what a commit frame closes counts.
void ScanFrames(int fd, const Header& h, bool with_index, Scan* scan) {
  // The frames are read in runs of many at a time.
  const size_t frame = kFrameHeaderBytes + h.page_size;
  // About 1 MiB a read: 255 frames with 4096-byte pages, 15 with 65536-byte ones, and at least one
  // in any case.
  const size_t run = std::max<size_t>(1, (1u << 20) / frame);
  std::vector<unsigned char> buf(run * frame);
  // Pages of a commit whose last frame has not been met yet. They reach scan->where together or
  // not at all, so a half-written commit stays invisible.
  std::vector<std::pair<uint32_t, off_t>> pending;
  uint64_t chain = scan->chain;
  off_t at = scan->committed;
  for (;;) {
    const ssize_t got = ::pread(fd, buf.data(), buf.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    g_scanned.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
    // A read may end inside a frame. The whole frames are used and the next read starts again at
    // the cut one; when not even one is whole, the scan ends.
    const size_t whole = static_cast<size_t>(got) / frame;
    scan->seen = at + got;
    bool broken = whole == 0;
    for (size_t i = 0; i < whole; ++i) {
      const unsigned char* f = buf.data() + i * frame;
      FrameHeader fh;
      std::memcpy(&fh, f, sizeof fh);
      chain = FrameChain(chain, fh.page, fh.commit, f + kFrameHeaderBytes, h.page_size);
      // Pages count from 1, so 0 is no page. A torn frame, or one left from other contents, does
      // not continue the chain; the commits closed before it still stand.
      if (fh.page == 0 || chain != fh.chain) {
        broken = true;
        break;
      }
      const off_t data = at + static_cast<off_t>(i * frame + kFrameHeaderBytes);
      if (with_index) pending.emplace_back(fh.page, data);
      if (fh.commit != 0) {
        scan->pages = fh.commit;
        scan->committed = at + static_cast<off_t>((i + 1) * frame);
        scan->chain = chain;
        // A later commit's image of a page replaces the earlier one, so the index leads to the
        // newest.
        for (const auto& [page, where] : pending) scan->where[page] = where;
        pending.clear();
      }
    }
    if (broken) break;
    at += static_cast<off_t>(whole * frame);
  }
  struct stat st {};
  // An unfinished tail counts in seen, though not in committed.
  if (::fstat(fd, &st) == 0) scan->seen = std::max<off_t>(scan->seen, st.st_size);
}

}  // namespace

uint64_t BytesScanned() { return g_scanned.load(std::memory_order_relaxed); }

// An invalid result means the header cannot be used for this base. A valid one with pages == 0
// means the header is good but no commit follows, so the base alone is the content.
Scan ScanPageFile(int fd, const BaseName& base, bool with_index) {
  Scan scan;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return scan;
  Header h{};
  if (st.st_size < static_cast<off_t>(sizeof h)) return scan;
  scan.seen = sizeof h;
  if (!ReadHeader(fd, base, &h)) return scan;
  scan.valid = true;
  scan.page_size = h.page_size;
  scan.generation = h.generation;
  scan.committed = sizeof h;
  scan.chain = h.checksum;
  ScanFrames(fd, h, with_index, &scan);
  if (with_index && scan.pages != 0) {
    for (auto it = scan.where.begin(); it != scan.where.end();) {
      // The database may have shrunk: if an earlier commit brought page 12 and the last one says
      // 10 pages, the entry for 12 must go.
      it = it->first > scan.pages ? scan.where.erase(it) : std::next(it);
    }
  }
  return scan;
}

// Takes up a recorded end without reading the frames again: the file must have the same inode,
// modification time and length, and the header and last frame must agree with the record.
// Otherwise the result is invalid and the caller needs ScanPageFile. The page index is left empty.
Scan ResumePageFile(int fd, const BaseName& base, const Resume& from) {
  Scan scan;
  struct stat st {};
  Header h{};
  if (::fstat(fd, &st) != 0 || from.committed < static_cast<off_t>(sizeof h) || st.st_size != from.committed ||
      static_cast<uint64_t>(st.st_ino) != from.ino ||
      static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec != from.mtime_ns ||
      !ReadHeader(fd, base, &h))
    return scan;
  const off_t frame = static_cast<off_t>(kFrameHeaderBytes + h.page_size);
  const off_t frames = from.committed - static_cast<off_t>(sizeof h);
  // The recorded end must fall on a frame boundary: with 4096-byte pages, 8288 is 64 + 2*4112 and
  // passes.
  if (frames % frame != 0) return scan;
  if (frames == 0) {
    // With no frames yet, the chain is still the header's checksum and no size has been committed.
    if (from.chain != h.checksum || from.pages != 0) return scan;
  } else {
    // The commit frame that ends there must carry the chain and the size recorded.
    FrameHeader fh{};
    if (!ReadAll(fd, &fh, sizeof fh, from.committed - frame) || fh.commit == 0 || fh.commit != from.pages ||
        fh.chain != from.chain)
      return scan;
  }
  scan.valid = true;
  scan.page_size = h.page_size;
  scan.generation = h.generation;
  scan.committed = scan.seen = from.committed;
  scan.chain = from.chain;
  scan.pages = from.pages;
  return scan;
}

// Finds the newest committed image of each page in an SQLite write-ahead log, checking it as
// SQLite's own recovery does. A bad log header leaves page_size 0; a good one without a whole
// commit leaves the index empty.
LogPages ReadLogPages(int fd) {
  LogPages out;
  unsigned char head[32];
  if (!ReadAll(fd, head, sizeof head, 0)) return out;
  const uint32_t magic = Big32(head);
  if ((magic & 0xFFFFFFFE) != 0x377F0682) return out;
  const bool big = (magic & 1) != 0;
  // The field holds 1 for 65536-byte pages.
  const uint32_t page_size = Big32(head + 8) == 1 ? 65536 : Big32(head + 8);
  if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) return out;
  auto word = [big](const unsigned char* p) {
    if (big) return Big32(p);
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  // The two sums run on from the header through each frame, so a frame verifies only if everything
  // before it did. The log's magic chooses the byte order of the summed words; the stored fields
  // are big-endian either way.
  auto sum = [&](const unsigned char* p, size_t n, uint32_t& s1, uint32_t& s2) {
    for (size_t i = 0; i + 8 <= n; i += 8) {
      s1 += word(p + i) + s2;
      s2 += word(p + i + 4) + s1;
    }
  };
  uint32_t s1 = 0, s2 = 0;
  sum(head, 24, s1, s2);
  if (s1 != Big32(head + 24) || s2 != Big32(head + 28)) return out;
  out.page_size = page_size;
  std::map<uint32_t, off_t> pending;
  const size_t frame = 24 + page_size;
  std::vector<unsigned char> buf(frame);
  for (off_t at = 32;; at += static_cast<off_t>(frame)) {
    if (!ReadAll(fd, buf.data(), frame, at)) break;
    // SQLite reuses the log from its start with new salts, so older frames can stand behind the
    // current ones; they end the reading here.
    if (std::memcmp(buf.data() + 8, head + 16, 8) != 0) break;  // the salts of this use of the log
    // Of the 24-byte frame header only the page number and commit size are summed; the salts and
    // the sums themselves are not.
    sum(buf.data(), 8, s1, s2);
    sum(buf.data() + 24, page_size, s1, s2);
    if (s1 != Big32(buf.data() + 16) || s2 != Big32(buf.data() + 20)) break;
    const uint32_t page = Big32(buf.data());
    if (page == 0) break;
    pending[page] = at + 24;
    if (const uint32_t commit = Big32(buf.data() + 4); commit != 0) {
      out.db_pages = commit;
      for (const auto& [p, where] : pending) out.where[p] = where;
      pending.clear();
    }
  }
  for (auto it = out.where.begin(); it != out.where.end();) {
    it = it->first > out.db_pages ? out.where.erase(it) : std::next(it);
  }
  return out;
}

// Writes the log's pages as one commit behind scan->committed. The scan is changed only on
// success: after a failure it still describes the last whole commit, and the next append cuts off
// what was written.
bool AppendCommit(int pages_fd, Scan* scan, int log_fd, const LogPages& log) {
  if (log.page_size != scan->page_size || log.where.empty()) {
    errno = EINVAL;
    return false;
  }
  // Removes whatever an interrupted append left, so the new frames directly follow the last
  // commit.
  if (::ftruncate(pages_fd, scan->committed) != 0) return false;
  const size_t frame = kFrameHeaderBytes + log.page_size;
  constexpr size_t kRun = 256;
  std::vector<unsigned char> buf;
  buf.reserve(std::min(log.where.size(), kRun) * frame);
  uint64_t chain = scan->chain;
  off_t at = scan->committed;
  size_t left = log.where.size();
  for (const auto& [page, where] : log.where) {
    const size_t start = buf.size();
    buf.resize(start + frame);
    unsigned char* data = buf.data() + start + kFrameHeaderBytes;
    errno = 0;
    if (!ReadAll(log_fd, data, log.page_size, where)) {
      if (errno == 0) errno = EIO;
      return false;
    }
    // The copy is read as a plain file, never with a write-ahead log (the header's write and read versions).
    if (page == 1 && log.page_size >= 20) data[18] = data[19] = 1;
    // Only the last frame carries the database size: for three pages the commit fields are 0, 0
    // and db_pages. Until that frame is written, a scan ignores the others. left reaching 0 also
    // forces the last write below.
    FrameHeader fh{page, --left == 0 ? log.db_pages : 0u, 0};
    // Taken after the change to page 1 above, since the chain must match the bytes that are
    // written.
    fh.chain = chain = FrameChain(chain, fh.page, fh.commit, data, log.page_size);
    std::memcpy(buf.data() + start, &fh, sizeof fh);
    if (buf.size() >= kRun * frame || left == 0) {
      if (!WriteAll(pages_fd, buf.data(), buf.size(), at)) return false;
      at += static_cast<off_t>(buf.size());
      buf.clear();
    }
  }
  scan->committed = scan->seen = at;
  scan->chain = chain;
  scan->pages = log.db_pages;
  return true;
}

// ---- the readers' file system -----------------------------------------------------------------------------------

namespace {

// Lives in memory that SQLite allocates (szOsFile bytes), and no destructor runs on it. That is
// why the index is a pointer, released with the descriptors in CopyClose.
struct CopyFile {
  sqlite3_file file;  // first: SQLite sees this
  int base_fd = -1;
  int pages_fd = -1;
  uint32_t page_size = 0;
  sqlite3_int64 size = 0;
  std::unordered_map<uint32_t, off_t>* where = nullptr;
  CopyState state;
};

CopyFile* Of(sqlite3_file* f) { return reinterpret_cast<CopyFile*>(f); }

int CopyClose(sqlite3_file* f) {
  CopyFile* c = Of(f);
  if (c->base_fd >= 0) ::close(c->base_fd);
  if (c->pages_fd >= 0) ::close(c->pages_fd);
  delete c->where;
  c->base_fd = c->pages_fd = -1;
  c->where = nullptr;
  return SQLITE_OK;
}

// Serves a read from two files: a page in the index comes from the page file, another from the
// base. For 4096-byte pages, offset 4196 is page 2, byte 100, and one pass takes at most 3996
// bytes before looking up the next page.
int CopyRead(sqlite3_file* f, void* out, int amount, sqlite3_int64 offset) {
  CopyFile* c = Of(f);
  auto* p = static_cast<unsigned char*>(out);
  sqlite3_int64 at = offset;
  int left = amount;
  while (left > 0) {
    if (at >= c->size) {
      // SQLite requires the missing part of a short read to be zeroed.
      std::memset(p, 0, static_cast<size_t>(left));
      return SQLITE_IOERR_SHORT_READ;
    }
    int n = static_cast<int>(std::min<sqlite3_int64>(left, c->size - at));
    int fd = c->base_fd;
    off_t from = at;
    if (c->page_size != 0 && c->where && !c->where->empty()) {
      const auto page = static_cast<uint32_t>(at / c->page_size + 1);
      const auto inside = static_cast<int>(at % c->page_size);
      n = std::min(n, static_cast<int>(c->page_size) - inside);
      if (auto it = c->where->find(page); it != c->where->end()) {
        fd = c->pages_fd;
        from = it->second + inside;
      }
    }
    const ssize_t got = ::pread(fd, p, static_cast<size_t>(n), from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SQLITE_IOERR_READ;
    if (got == 0) {
      std::memset(p, 0, static_cast<size_t>(left));
      return SQLITE_IOERR_SHORT_READ;
    }
    p += got;
    at += got;
    left -= static_cast<int>(got);
  }
  return SQLITE_OK;
}

int CopyWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int CopyTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int CopySync(sqlite3_file*, int) { return SQLITE_OK; }
int CopySize(sqlite3_file* f, sqlite3_int64* size) {
  *size = Of(f)->size;
  return SQLITE_OK;
}
int CopyLock(sqlite3_file*, int) { return SQLITE_OK; }
int CopyUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int CopyReserved(sqlite3_file*, int* out) {
  *out = 0;
  return SQLITE_OK;
}
int CopyControl(sqlite3_file* f, int op, void* arg) {
  // SQLITE_NOTFOUND tells SQLite that this file system does not handle the request.
  if (op != kCopyStateOp) return SQLITE_NOTFOUND;
  *static_cast<CopyState*>(arg) = Of(f)->state;
  return SQLITE_OK;
}
int CopySector(sqlite3_file*) { return 4096; }
// Tells SQLite that the file cannot change while it is open, so it takes no locks and looks for no
// changes.
int CopyCharacteristics(sqlite3_file*) { return SQLITE_IOCAP_IMMUTABLE; }

// Version 1 of the interface ends with these methods; there are none for shared memory or mapping.
const sqlite3_io_methods kCopyMethods = {
    1,        CopyClose,   CopyRead,     CopyWrite, CopyTruncate,  CopySync,  CopySize, CopyLock, CopyUnlock,
    CopyReserved, CopyControl, CopySector, CopyCharacteristics,
};

sqlite3_vfs* g_default = nullptr;  // set once, before the file system is registered

int CopyOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  // Journals and temporary files go to the default file system, which is handed its own object
  // rather than ours.
  if (!(flags & SQLITE_OPEN_MAIN_DB) || name == nullptr) return g_default->xOpen(g_default, name, f, flags, out_flags);
  CopyFile* c = Of(f);
  new (c) CopyFile();
  // SQLite calls xClose only when the methods are set. They stay null until the open has
  // succeeded, so each failing path closes its descriptor itself.
  c->file.pMethods = nullptr;
  if (flags & (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return SQLITE_CANTOPEN;
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from hanging if a pipe
  // stands there.
  c->base_fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (c->base_fd < 0 || ::fstat(c->base_fd, &st) != 0 || !PublishedFileOk(st)) {
    if (c->base_fd >= 0) ::close(c->base_fd);
    return errno == EACCES ? SQLITE_PERM : SQLITE_CANTOPEN;
  }
  c->size = st.st_size;
  c->state.base_dev = st.st_dev;
  c->state.base_ino = st.st_ino;
  const std::string pages = std::string(name) + "-pages";
  const int pfd = ::open(pages.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat pst {};
  // A page file that is missing, unusable or without a commit is no error: the base is then read
  // alone at its own size.
  if (pfd >= 0 && ::fstat(pfd, &pst) == 0) {
    c->state.pages_ino = pst.st_ino;
    c->state.pages_seen = pst.st_size;
    Scan scan;
    if (PublishedFileOk(pst)) scan = ScanPageFile(pfd, NameOfBase(st), true);
    c->state.pages_seen = std::max(c->state.pages_seen, scan.seen);
    if (scan.valid && scan.pages != 0) {
      c->pages_fd = pfd;
      c->page_size = scan.page_size;
      // The last commit decides the size, not the base: 10 pages of 4096 bytes make 40960 even if
      // the base is longer.
      c->size = static_cast<sqlite3_int64>(scan.pages) * scan.page_size;
      c->where = new std::unordered_map<uint32_t, off_t>(std::move(scan.where));
    }
  }
  if (pfd >= 0 && c->pages_fd != pfd) ::close(pfd);
  c->file.pMethods = &kCopyMethods;
  if (out_flags) *out_flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB;
  return SQLITE_OK;
}

}  // namespace

// Registers the file system on the first call, from whichever thread, and returns the name to open
// a connection with. SQLite keeps the pointer, so the object is static.
const char* CopyVfsName() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    sqlite3_initialize();
    g_default = sqlite3_vfs_find(nullptr);
    // Starts as a copy of the default, so all but opening is done by the default's functions.
    vfs = *g_default;
    vfs.iVersion = std::min(vfs.iVersion, 3);
    // The same allocation holds either a CopyFile or the default's file object, as CopyOpen may
    // pass the open on; it must fit the larger.
    vfs.szOsFile = std::max<int>(g_default->szOsFile, static_cast<int>(sizeof(CopyFile)));
    vfs.pNext = nullptr;
    vfs.zName = "qzcopy";
    vfs.pAppData = nullptr;
    vfs.xOpen = CopyOpen;
    // Registered as not the default: connections that do not ask for it by name are unaffected.
    sqlite3_vfs_register(&vfs, 0);
  });
  return "qzcopy";
}

}  // namespace qz::sqlite::paged
