// CoQZCompressor's zip calls: ZipCreate packs the files of a "|"-separated list into a new archive (entry names
// as given, deflate at level 9, DOS date word 0x0020 and time 0); ZipExtract unpacks every entry of an archive
// into one directory under the last component of its name.
//
// A file of up to kZipWholeEntryLimit bytes is read whole and deflated in one pass by libdeflate at level 9, and
// minizip writes the finished stream as the entry's raw data with its CRC-32 and size; a larger file streams
// through minizip's own zlib deflate at level 9. Either way the headers are the same.
//
// Archive names and entry names are UTF-8; a name that is not plain ASCII also sets the zip format's UTF-8
// flag, and entries are marked as made on a Unix host with the file's permissions, so other tools read them
// right. Lists and names have no fixed limits.
//
// Outputs never appear half made: the archive is written under a temporary name beside it (created
// exclusively, never through a symbolic link) and renamed once zipClose has finished it, and an entry is
// written to a temporary file in the target directory and renamed to its name only once the entry's CRC has
// been checked. An existing archive is replaced only by a finished one. Entry names come from outside: only
// the last component is used, and one that is empty, "." or ".." fails the entry, so nothing is written
// outside the target directory.
#include "base/lasterror.h"
#include "base/utf.h"
#include "com/timeconv.h"
#include "qzcompressor/coqzcompressor.h"
#include "framework/qzdatetime.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/wait.h"
#include "qzcompressorcodes.h"
#include "qzcompressorpaths.h"
#include "qzfileio.h"

#include <libdeflate.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace {

using qz::compressor::CurrentFileIO;

constexpr uint64_t kExtractBufferSize = 16384;
constexpr size_t kWholeEntryLimit = CoQZCompressor::kZipWholeEntryLimit;
constexpr uLong kUtf8NameFlag = 1u << 11;
// "Version made by": Unix host (3) in the high byte, format 2.0 in the low. Info-ZIP's tools read the names
// of an archive made on an MS-DOS host (0) in the DOS code page whatever the UTF-8 flag says, so a name that
// is not ASCII would list and extract garbled.
constexpr uLong kVersionMadeBy = (3u << 8) | 20u;

// The external attributes a Unix host writes: the file's type and permission bits in the high 16 bits
// (Info-ZIP gives an extracted file exactly these permissions).
uLong UnixAttributes(int fd) {
  struct stat info {};
  const mode_t permissions = ::fstat(fd, &info) == 0 ? (info.st_mode & 0777) : 0644;
  return static_cast<uLong>(S_IFREG | permissions) << 16;
}

struct FreeCompressor {
  void operator()(libdeflate_compressor* compressor) const { libdeflate_free_compressor(compressor); }
};
using DeflateCompressor = std::unique_ptr<libdeflate_compressor, FreeCompressor>;

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// minizip's file functions over a descriptor of ours: "opening" the archive hands over the descriptor.
voidpf ZCALLBACK OpenOwnDescriptor(voidpf opaque, const char*, int) {
  int* fd = static_cast<int*>(opaque);
  FILE* file = ::fdopen(*fd, "wb");
  if (file) *fd = -1;  // the stream owns it now
  return file;
}

// The same for reading an archive opened by us.
voidpf ZCALLBACK OpenOwnDescriptorForReading(voidpf opaque, const char*, int) {
  int* fd = static_cast<int*>(opaque);
  FILE* file = ::fdopen(*fd, "rb");
  if (file) *fd = -1;
  return file;
}

// Removes a temporary file after a failure; a failed delete is only logged.
void DeleteTemp(std::string& temp, std::u16string_view step) {
  if (temp.empty()) return;
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    CQZMethodContext ctx(CLSID_QZCompressor, u"ZipCreate");
    qz::ErrorItem(ctx, qz::compressor::kMsgDeleteFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()), step).Log();
  }
  temp.clear();
}

// Makes a temporary file exclusively in `directory` for `final_name`; -1 with the last error set.
int CreateTemp(const std::string& directory, const std::string& final_name, std::string* temp) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = qz::compressor::TempNameIn(directory, final_name);
    const int fd = CurrentFileIO().Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      *temp = std::move(name);
      return fd;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return -1;
  }
  return -1;
}

// The entry's DOS date (high word) and time (low word), read as local time, as a UTC file time.
bool DosDateTimeToUtc(uLong dos, struct timespec* out) {
  const unsigned date = static_cast<unsigned>(dos >> 16) & 0xFFFF;
  const unsigned time = static_cast<unsigned>(dos) & 0xFFFF;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(1980 + (date >> 9));
  st.wMonth = static_cast<WORD>((date >> 5) & 0x0F);
  st.wDay = static_cast<WORD>(date & 0x1F);
  st.wHour = static_cast<WORD>(time >> 11);
  st.wMinute = static_cast<WORD>((time >> 5) & 0x3F);
  st.wSecond = static_cast<WORD>((time & 0x1F) * 2);
  FILETIME local{}, utc{};
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) return false;
  const uint64_t ticks = CQZDateTime(utc).GetTicks() - CQZDateTime::kTicksTo1970;
  out->tv_sec = static_cast<time_t>(ticks / CQZDateTime::kTicksPerSecond);
  out->tv_nsec = static_cast<long>(ticks % CQZDateTime::kTicksPerSecond * 100);
  return true;
}

// True for an archive that is nothing but its end record with no entries (as ZipCreate writes for an empty
// list). minizip's search for the end record never looks at the file's first byte, so it cannot open one.
bool IsArchiveWithoutEntries(const std::string& path) {
  const int fd = CurrentFileIO().Open(path, O_RDONLY, 0);
  if (fd < 0) return false;
  FILE* file = ::fdopen(fd, "rb");
  if (!file) {
    ::close(fd);
    return false;
  }
  unsigned char record[22];
  const size_t n = std::fread(record, 1, sizeof record, file);
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  if (n != sizeof record || record[0] != 'P' || record[1] != 'K' || record[2] != 5 || record[3] != 6) return false;
  const unsigned entries = record[10] | record[11] << 8;
  const unsigned comment = record[20] | record[21] << 8;
  return entries == 0 && size == static_cast<long>(sizeof record + comment);
}

}  // namespace

std::vector<std::u16string> CoQZCompressor::ChkDelimitedStr(std::u16string_view list, std::u16string_view separator) {
  std::vector<std::u16string> items;
  if (list.empty() || separator.size() != 1 || std::u16string_view(u"?\"<>|").find(separator[0]) == std::u16string_view::npos)
    return items;
  const char16_t sep = separator[0];
  if (list.front() == sep || list.back() == sep) return items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(sep, start);
    if (end == std::u16string_view::npos) end = list.size();
    if (end > start) items.emplace_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// ---- ZipCreate ----------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::ZipCreate(LPWSTR wszFilesToAdd, LPWSTR wszZipName, LONG nReplaceExisting) {
  zipFile zip = nullptr;
  int item_fd = -1;
  int archive_fd = -1;
  std::string temp;
  const HRESULT hr = Method(u"ZipCreate", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, wszFilesToAdd && *wszFilesToAdd, u"wszFilesToAdd is empty or null");
    qz::CheckParameter(ctx, wszZipName && *wszZipName, u"wszZipName is empty or null");
    const std::vector<std::u16string> items = ChkDelimitedStr(wszFilesToAdd, u"|");
    const std::string archive = qz::ToUtf8(wszZipName);

    // An existing archive is left alone unless it is to be replaced, and then only by a finished one.
    const int existing = CurrentFileIO().Open(archive, O_RDONLY, 0);
    if (existing >= 0) {
      ::close(existing);
      if (!nReplaceExisting) return S_FALSE;
    }

    archive_fd = CreateTemp(qz::compressor::DirectoryOf(archive), qz::compressor::BaseNameOf(archive), &temp);
    if (archive_fd < 0) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening archive file").Param(u"Filename", std::u16string(wszZipName)).Throw();
    zlib_filefunc_def functions;
    fill_fopen_filefunc(&functions);
    functions.zopen_file = OpenOwnDescriptor;
    functions.opaque = &archive_fd;
    zip = zipOpen2(temp.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (!zip) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening archive file").Throw();

    std::vector<char> buffer;
    try {
      buffer.resize(settings_.buffer_size);
    } catch (const std::exception&) {
      qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating buffer").Throw();
    }
    std::vector<char> content;   // the file being packed, while it is held whole
    std::vector<char> deflated;  // its deflate stream
    DeflateCompressor compressor;
    LONG entries = 0;
    for (const std::u16string& item : items) {
      const std::string name = qz::ToUtf8(item);
      item_fd = CurrentFileIO().Open(name, O_RDONLY, 0);
      if (item_fd < 0) {
        qz::ErrorItem(ctx, qz::compressor::kMsgOpenFile, qz::HResultFromLastError(), u"Opening file to compress in zip")
            .Param(u"Filename", item)
            .Throw();
      }
      ::posix_fadvise(item_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
      if (name.empty()) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Converting wide to multibyte string").Throw();
      zip_fileinfo info{};  // date record all zero: DOS date 0x0020, time 0
      info.external_fa = UnixAttributes(item_fd);

      // The file is read whole while it fits under the limit; past it, what was read starts the stream.
      const auto read_chunk = [&](char* into, size_t size) {
        const ssize_t n = CurrentFileIO().Read(item_fd, into, size);
        if (n < 0) {
          qz::ErrorItem(ctx, qz::compressor::kMsgReadFile, qz::HResultFromLastError(), u"Reading source file to zip")
              .Param(u"Filename", item)
              .Throw();
        }
        Sleep(0);
        return static_cast<size_t>(n);
      };
      size_t held = 0;
      bool whole = false;  // the file ended within the limit
      for (;;) {
        const size_t room = std::min(buffer.size(), kWholeEntryLimit + 1 - held);
        if (room == 0) break;
        if (content.size() < held + room) {
          try {
            content.resize(held + room);
          } catch (const std::exception&) {
            qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating buffer").Throw();
          }
        }
        const size_t n = read_chunk(content.data() + held, room);
        if (n == 0) {
          whole = true;
          break;
        }
        held += n;
      }

      const int opened = zipOpenNewFileInZip4(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                              9, whole ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,
                                              kVersionMadeBy, IsAscii(name) ? 0 : kUtf8NameFlag);
      if (opened != ZIP_OK) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening new file in Zip").Throw();
      if (whole) {
        if (!compressor) {
          compressor.reset(libdeflate_alloc_compressor(9));
          if (!compressor) qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating buffer").Throw();
        }
        const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), held);
        if (deflated.size() < bound) {
          try {
            deflated.resize(bound);
          } catch (const std::exception&) {
            qz::ErrorItem(ctx, qz::kMsgAllocateMemory, E_OUTOFMEMORY, u"Allocating buffer").Throw();
          }
        }
        const size_t size = libdeflate_deflate_compress(compressor.get(), content.data(), held, deflated.data(), bound);
        if (size == 0) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writing file into zip archive").Throw();
        // minizip writes at most UINT_MAX bytes a call; the stream of a file under the limit is far below it.
        if (zipWriteInFileInZip(zip, deflated.data(), static_cast<unsigned>(size)) != ZIP_OK)
          qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writing file into zip archive").Throw();
        const uLong crc = crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), held);
        if (zipCloseFileInZipRaw(zip, static_cast<uLong>(held), crc) != ZIP_OK)
          qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Closing file in archive").Throw();
      } else {
        if (zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(held)) != ZIP_OK)
          qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writing file into zip archive").Throw();
        for (;;) {
          const size_t n = read_chunk(buffer.data(), buffer.size());
          if (n == 0) break;
          if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK)
            qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writing file into zip archive").Throw();
        }
      }
      if (::close(std::exchange(item_fd, -1)) != 0) {
        qz::ErrorItem(ctx, qz::kMsgCloseHandle, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()),
                      u"Closing input file handle")
            .Log();
      }
      if (!whole && zipCloseFileInZip(zip) != ZIP_OK)
        qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Closing file in archive").Throw();
      ++entries;
    }
    if (zipClose(std::exchange(zip, nullptr), nullptr) != ZIP_OK)
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Closing archive").Throw();
    if (::rename(temp.c_str(), archive.c_str()) != 0) {
      qz::ErrorItem(ctx, qz::compressor::kMsgWriteFile, HRESULT_FROM_WIN32(qz::SetLastErrorFromErrno()), u"Replacing archive")
          .Param(u"Filename", std::u16string(wszZipName))
          .Throw();
    }
    temp.clear();
    return entries ? S_OK : S_FALSE;
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (item_fd >= 0) ::close(item_fd);
    if (zip) zipClose(zip, nullptr);
    if (archive_fd >= 0) ::close(archive_fd);
    DeleteTemp(temp, u"Deleting destination file after failed compress");
  }
  return hr;
}

// ---- ZipExtract ---------------------------------------------------------------------------------------------

HRESULT CoQZCompressor::ZipExtract(LPWSTR wszZipFileName, LPWSTR wszDecompToPath, LPWSTR wszSpecificFiles,
                                   LONG* pnNumExtracted) {
  unzFile unzip = nullptr;
  const HRESULT hr = Method(u"ZipExtract", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, wszZipFileName && *wszZipFileName, u"wszZipFileName is empty or null");
    qz::CheckParameter(ctx, wszDecompToPath != nullptr, u"wszDecompToPath is null");
    qz::CheckPointer(ctx, pnNumExtracted, u"pnNumExtracted");
    (void)wszSpecificFiles;  // every entry is extracted
    *pnNumExtracted = 0;
    const std::string archive = qz::ToUtf8(wszZipFileName);
    int archive_fd = CurrentFileIO().Open(archive, O_RDONLY, 0);
    if (archive_fd < 0 && GetLastError() != ERROR_FILE_NOT_FOUND) {
      // A named pipe, device or link where the archive belongs is refused at once.
      qz::ErrorItem(ctx, qz::compressor::kMsgOpenFile, qz::HResultFromLastError(), u"Opening zipped file")
          .Param(u"Filename", std::u16string(wszZipFileName))
          .Throw();
    }
    if (archive_fd < 0) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening zipped file").Throw();
    zlib_filefunc_def functions;
    fill_fopen_filefunc(&functions);
    functions.zopen_file = OpenOwnDescriptorForReading;
    functions.opaque = &archive_fd;
    unzip = unzOpen2(archive.c_str(), &functions);
    if (archive_fd >= 0) ::close(archive_fd);
    if (!unzip && IsArchiveWithoutEntries(archive)) return;  // minizip cannot open one: nothing to extract
    if (!unzip) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening zipped file").Throw();
    unz_global_info global{};
    if (unzGetGlobalInfo(unzip, &global) != UNZ_OK) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Getting global zip file info").Throw();
    for (uLong i = 0; i < global.number_entry; ++i) {
      const std::string directory = qz::ToUtf8(wszDecompToPath);
      qz::CheckParameter(ctx, !directory.empty(), u"Converting wide to multi-byte string");
      qz::ChainIfFailed(DoExtractCurrentFile(unzip, directory), ctx, u"Extracting file from zip archive");
      ++*pnNumExtracted;
      if (i + 1 < global.number_entry && unzGoToNextFile(unzip) != UNZ_OK)
        qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Going to next file in zip archive").Throw();
    }
    if (unzClose(std::exchange(unzip, nullptr)) != UNZ_OK)
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Closing zip archive").Log();
  });
  if (FAILED(hr) && unzip) {
    CQZErrorInfoKeeper keep;
    CQZMethodContext clean(CLSID_QZCompressor, IID_IQZCompressor3, u"ZipExtract");
    if (unzClose(unzip) != UNZ_OK) qz::ErrorItem(clean, E_FAIL, E_FAIL, u"Closing zip archive").Log();
  }
  return hr;
}

HRESULT CoQZCompressor::DoExtractCurrentFile(void* handle, const std::string& directory) {
  CQZMethodContext ctx(CLSID_QZCompressor, u"ZipExtract");
  unzFile unzip = handle;
  int out = -1;
  bool entry_open = false;
  std::string temp;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    unz_file_info info{};
    if (unzGetCurrentFileInfo(unzip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Getting current file info from zip").Throw();
    std::string name(info.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo(unzip, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK)
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Getting current file info from zip").Throw();
    name.resize(info.size_filename);
    std::vector<char> buffer(kExtractBufferSize);

    // Only the last component counts; a directory entry or a name that leads out of the directory fails.
    const size_t cut = name.find_last_of("\\/");
    const std::string component = cut == std::string::npos ? name : name.substr(cut + 1);
    if (component.empty() || component == "." || component == ".." || component.find('\0') != std::string::npos) {
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Checking name of file in zip").Param(u"Filename", qz::ToUtf16(name)).Throw();
    }
    std::string target = directory;
    if (target.back() != '\\' && target.back() != '/') target += '/';
    target += component;

    if (unzOpenCurrentFile(unzip) != UNZ_OK) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Opening current file in zip archive").Throw();
    entry_open = true;
    out = CreateTemp(qz::compressor::DirectoryOf(target), component, &temp);
    if (out < 0) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Creating new unzipped file on disk").Throw();
    for (;;) {
      const int n = unzReadCurrentFile(unzip, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n < 0) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Reading data from zipped file").Throw();
      if (n == 0) break;
      if (!CurrentFileIO().Write(out, buffer.data(), static_cast<size_t>(n)))
        qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writting data to file").Throw();
    }
    // The entry's time, read as local time; a failure leaves the time as it is.
    struct timespec when {};
    if (DosDateTimeToUtc(info.dosDate, &when)) {
      const struct timespec times[2] = {{0, UTIME_OMIT}, when};
      ::futimens(out, times);
    }
    if (::close(std::exchange(out, -1)) != 0)
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Writting data to file").Throw();
    entry_open = false;
    if (unzCloseCurrentFile(unzip) != UNZ_OK) qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Closing current file in zip").Throw();
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      qz::ErrorItem(ctx, E_FAIL, E_FAIL, u"Creating new unzipped file on disk")
          .Param(u"Filename", qz::ToUtf16(target))
          .Throw();
    }
    temp.clear();
  });
  if (FAILED(hr)) {
    CQZErrorInfoKeeper keep;
    if (out >= 0) ::close(out);
    if (entry_open) unzCloseCurrentFile(unzip);
    DeleteTemp(temp, u"Deleting file after failed extract");
  }
  return hr;
}
