// SQLite's file system for tests of what waits for the disk: the syncs of every write-ahead log are counted and,
// while a test asks, failed (as a disk that stops taking writes fails them). Everything else goes to the platform's
// own file system unchanged. A connection keeps the file system it was opened with, so install it before the
// process opens the store it watches (a test that runs in a process of its own: in its set-up).
//
//   qz::testing::LogSyncs::Install();
//   const int before = qz::testing::LogSyncs::Count();
//   qz::testing::LogSyncs::Fail(true);  // every sync of a log fails from here on
#pragma once

#include <sqlite3.h>

#include <atomic>

namespace qz::testing {

class LogSyncs {
 public:
  // Makes it SQLite's default file system (once a process; again is nothing).
  static void Install() {
    static const bool installed = [] {
      static sqlite3_vfs counting = *sqlite3_vfs_find(nullptr);
      Real() = sqlite3_vfs_find(nullptr);
      counting.zName = "qz-log-syncs";
      counting.szOsFile = static_cast<int>(sizeof(File)) + Real()->szOsFile;
      counting.xOpen = Open;
      return sqlite3_vfs_register(&counting, 1) == SQLITE_OK;
    }();
    (void)installed;
  }
  // The syncs of logs asked for so far (failed ones too).
  static int Count() { return Syncs().load(); }
  static void Fail(bool fail) { Failing() = fail; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* inner;  // the real file, kept right after this one
    bool log;
  };

  static std::atomic<int>& Syncs() {
    static std::atomic<int> syncs{0};
    return syncs;
  }
  static std::atomic<bool>& Failing() {
    static std::atomic<bool> failing{false};
    return failing;
  }
  static sqlite3_vfs*& Real() {
    static sqlite3_vfs* real = nullptr;
    return real;
  }
  static sqlite3_file* Inner(sqlite3_file* f) { return reinterpret_cast<File*>(f)->inner; }

  static int Sync(sqlite3_file* f, int flags) {
    if (reinterpret_cast<File*>(f)->log) {
      ++Syncs();
      if (Failing()) return SQLITE_IOERR_FSYNC;
    }
    return Inner(f)->pMethods->xSync(Inner(f), flags);
  }

  static const sqlite3_io_methods* Methods() {
    static const sqlite3_io_methods methods = {
        3,
        [](sqlite3_file* f) { return Inner(f)->pMethods->xClose(Inner(f)); },
        [](sqlite3_file* f, void* p, int n, sqlite3_int64 at) {
          return Inner(f)->pMethods->xRead(Inner(f), p, n, at);
        },
        [](sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
          return Inner(f)->pMethods->xWrite(Inner(f), p, n, at);
        },
        [](sqlite3_file* f, sqlite3_int64 n) { return Inner(f)->pMethods->xTruncate(Inner(f), n); },
        Sync,
        [](sqlite3_file* f, sqlite3_int64* n) { return Inner(f)->pMethods->xFileSize(Inner(f), n); },
        [](sqlite3_file* f, int l) { return Inner(f)->pMethods->xLock(Inner(f), l); },
        [](sqlite3_file* f, int l) { return Inner(f)->pMethods->xUnlock(Inner(f), l); },
        [](sqlite3_file* f, int* out) { return Inner(f)->pMethods->xCheckReservedLock(Inner(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return Inner(f)->pMethods->xFileControl(Inner(f), op, arg); },
        [](sqlite3_file* f) { return Inner(f)->pMethods->xSectorSize(Inner(f)); },
        [](sqlite3_file* f) { return Inner(f)->pMethods->xDeviceCharacteristics(Inner(f)); },
        [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
          return Inner(f)->pMethods->xShmMap(Inner(f), region, size, extend, p);
        },
        [](sqlite3_file* f, int offset, int n, int flags) {
          return Inner(f)->pMethods->xShmLock(Inner(f), offset, n, flags);
        },
        [](sqlite3_file* f) { Inner(f)->pMethods->xShmBarrier(Inner(f)); },
        [](sqlite3_file* f, int remove) { return Inner(f)->pMethods->xShmUnmap(Inner(f), remove); },
        [](sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
          return Inner(f)->pMethods->xFetch(Inner(f), at, n, p);
        },
        [](sqlite3_file* f, sqlite3_int64 at, void* p) { return Inner(f)->pMethods->xUnfetch(Inner(f), at, p); },
    };
    return &methods;
  }

  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    File* file = reinterpret_cast<File*>(f);
    file->inner = reinterpret_cast<sqlite3_file*>(file + 1);
    file->log = (flags & SQLITE_OPEN_WAL) != 0;
    const int rc = Real()->xOpen(Real(), name, file->inner, flags, out);
    file->base.pMethods = file->inner->pMethods ? Methods() : nullptr;
    return rc;
  }
};

}  // namespace qz::testing
