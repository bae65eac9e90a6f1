// Streams: ISequentialStream and IStream, the byte channels through which objects save and load themselves,
// and the two streams this layer provides:
//  - a growable memory stream (CreateStreamOnHGlobal): reads and writes at the seek position; a seek past
//    the end is allowed and a write there fills the gap with zeros; SetSize grows (zero-filled) or cuts;
//    Clone gives a second stream over the same bytes with a position of its own;
//  - a stream over a file on disk (SHCreateStreamOnFile), opened for reading, writing or both; a Windows-form
//    name goes through the path mapper (base/paths.h).
#pragma once

#include "com/unknown.h"

// glibc's <fcntl.h> (with _GNU_SOURCE, as g++ compiles) defines LOCK_WRITE as a macro for the mandatory locks
// Linux no longer has; it is included here first, and the macro taken away, so the lock type below is the same
// whichever of the two a file includes first.
#include <fcntl.h>
#undef LOCK_WRITE

// ---- seek origins, Stat flags, storage element types, access modes ----------------------------------------
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr DWORD STATFLAG_DEFAULT = 0;  // Stat fills pwcsName (task memory, the caller frees it)
constexpr DWORD STATFLAG_NONAME = 1;   // Stat leaves pwcsName null
constexpr DWORD STATFLAG_NOOPEN = 2;

constexpr DWORD STGTY_STORAGE = 1;
constexpr DWORD STGTY_STREAM = 2;
constexpr DWORD STGTY_LOCKBYTES = 3;
constexpr DWORD STGTY_PROPERTY = 4;

constexpr DWORD STGM_READ = 0x00000000;
constexpr DWORD STGM_WRITE = 0x00000001;
constexpr DWORD STGM_READWRITE = 0x00000002;
constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
constexpr DWORD STGM_PRIORITY = 0x00040000;
constexpr DWORD STGM_CREATE = 0x00001000;
constexpr DWORD STGM_CONVERT = 0x00020000;
constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
constexpr DWORD STGM_DIRECT = 0x00000000;
constexpr DWORD STGM_TRANSACTED = 0x00010000;
constexpr DWORD STGM_NOSCRATCH = 0x00100000;
constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
constexpr DWORD STGM_SIMPLE = 0x08000000;
constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;
constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;

constexpr DWORD STGC_DEFAULT = 0;

constexpr DWORD LOCK_WRITE = 1;
constexpr DWORD LOCK_EXCLUSIVE = 2;
constexpr DWORD LOCK_ONLYONCE = 4;

// What Stat reports about a stream.
struct STATSTG {
  LPOLESTR pwcsName;  // task memory (CoTaskMemFree) or null
  DWORD type;         // STGTY_STREAM
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

QZ_INTERFACE(ISequentialStream, IUnknown, "0C733A30-2A1C-11CE-ADE5-00AA0044773D") {
  // Reads up to cb bytes at the position; fewer (down to none) at the end, still S_OK. pcbRead may be null.
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  // Writes cb bytes at the position, growing the stream as needed. pcbWritten may be null.
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

QZ_INTERFACE(IStream, ISequentialStream, "0000000C-0000-0000-C000-000000000046") {
  // Moves the position by dlibMove from STREAM_SEEK_SET/CUR/END. A position before the start fails with
  // STG_E_INVALIDFUNCTION; one past the end is allowed. plibNewPosition may be null.
  virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER * plibNewPosition) = 0;
  // Grows (with zeros) or cuts the stream; the position does not move.
  virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
  // Reads up to cb bytes at the position and writes them to pstm at its position.
  virtual HRESULT CopyTo(IStream * pstm, ULARGE_INTEGER cb, ULARGE_INTEGER * pcbRead, ULARGE_INTEGER * pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT Stat(STATSTG * pstatstg, DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(IStream * *ppstm) = 0;
};
using LPSTREAM = IStream*;

// A new, empty memory stream. hGlobal must be null: the stream always owns its memory, which it frees when
// its last reference (clones included) goes; fDeleteOnRelease is accepted for the callers' sake. The stream
// holds at most 4 GiB - 1 bytes (STG_E_MEDIUMFULL beyond). Commit and Revert do nothing; region locks are
// not supported (STG_E_INVALIDFUNCTION).
HRESULT CreateStreamOnHGlobal(void* hGlobal, BOOL fDeleteOnRelease, IStream** ppstm);

// A stream over the file pszFile. grfMode: STGM_READ, STGM_WRITE or STGM_READWRITE, with STGM_CREATE to
// create the file or cut an existing one to zero length (STGM_CREATE needs write access); without it the
// file must exist (STG_E_FILENOTFOUND). Sharing flags are accepted and not enforced; transacted, convert and
// delete-on-release modes are refused with STG_E_INVALIDFLAG. Writes go straight to the file, so Commit has
// nothing to do. Stat reports the file's size and times, and its name unless STATFLAG_NONAME.
HRESULT SHCreateStreamOnFile(LPCWSTR pszFile, DWORD grfMode, IStream** ppstm);
