// What the agent's source files share: its message codes, the information-item helper and the walk over the
// regular files of a directory.
#pragma once

#include "base/lasterror.h"
#include "base/types.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodcontext.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qz::agent {

// Room for any legal registry key name (255 characters) and its terminator.
inline constexpr DWORD kKeyNameChars = 256;

inline constexpr DWORD kMsgCreateTimer = 0xC0001047;
inline constexpr DWORD kMsgSettingInRegistry = 0xC0046019;
inline constexpr DWORD kMsgSetTimer = 0xC0001048;
inline constexpr DWORD kMsgCancelTimer = 0xC0001083;
inline constexpr DWORD kMsgCloseKey = 0xC000105D;
inline constexpr DWORD kMsgWriteFile = 0xC004600C;
inline constexpr DWORD kMsgCompressFiles = 0xC004602B;
inline constexpr DWORD kMsgConnectFailed = 0xC0046018;
inline constexpr DWORD kMsgFileNotSent = 0x8004601A;
inline constexpr DWORD kMsgLineLostDuringRun = 0xC004601B;
inline constexpr DWORD kMsgLineStillUp = 0xC004601C;
inline constexpr DWORD kMsgAllowanceReset = 0x4004601D;
inline constexpr DWORD kMsgConfigurationChanged = 0x4004601E;
inline constexpr DWORD kMsgAgentStarted = 0x40046014;
inline constexpr DWORD kMsgMainFileSent = 0x40046020;
inline constexpr DWORD kMsgAncillarySent = 0x40046021;
inline constexpr DWORD kMsgAncillaryFailed = 0xC0046022;
inline constexpr DWORD kMsgBadActionRow = 0xC0046023;
inline constexpr DWORD kMsgZipCreated = 0x40046024;
inline constexpr DWORD kMsgAllowanceRefused = 0x80046025;
inline constexpr DWORD kMsgFileStep = 0xC0046026;
inline constexpr DWORD kMsgRunStarted = 0x4004602E;
inline constexpr DWORD kMsgRunEnded = 0x4004602F;
inline constexpr DWORD kMsgNextDialup = 0x40046030;
inline constexpr DWORD kMsgUnscheduledTrigger = 0x40046031;
inline constexpr DWORD kMsgHousekeeping = 0x40046033;
inline constexpr DWORD kMsgStoredProcedure = 0x40046228;
inline constexpr DWORD kMsgGeneralInformation = 0x4004622A;
inline constexpr DWORD kMsgRunText = 0x4004622B;
inline constexpr DWORD kMsgTriggerFileSent = 0x40046230;
inline constexpr DWORD kMsgDefaultConnection = 0x80046232;
inline constexpr DWORD kMsgFtpSend = 0xC0046236;
inline constexpr DWORD kMsgFtpConnect = 0xC0046237;
inline constexpr DWORD kMsgBeforeFtp = 0x40046235;
inline constexpr DWORD kMsgNoDatasink = 0xC0046238;
inline constexpr DWORD kMsgTooManyFiles = 0x8004623A;
inline constexpr DWORD kMsgPartialFilesNotListed = 0x8004623C;
inline constexpr DWORD kMsgNotSending = 0xC0046FFF;

// A registry key that would not open ends the method: "Open Registry Key" with the step and the key.
inline void CheckKeyOpened(const CQZMethodContext& ctx, LONG rc, const char16_t* step, const std::u16string& key) {
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, HRESULT_FROM_WIN32(static_cast<DWORD>(rc)), step)
        .Param(u"KEY", key)
        .Throw();
  }
}

// An item with the parameters given, handed to the logger (an information item unless told otherwise).
void Information(const CQZMethodContext& ctx, DWORD code, std::u16string_view description,
                 std::initializer_list<std::pair<std::u16string_view, std::u16string>> params, HRESULT hr = S_OK,
                 LONG category = kCategoryError);

// FILETIME ticks of a file time.
inline uint64_t UnixTimeToTicks(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec + 11644473600LL) * 10000000u + static_cast<uint64_t>(t.tv_nsec) / 100u;
}

// Calls visit(name, stat) for every regular file directly in the directory `dir` (an open descriptor); links,
// directories and anything else are passed over. The failure of the listing, or S_OK.
template <class Visit>
HRESULT ListRegularFilesAt(int dir, Visit&& visit) {
  const int copy = dup(dir);
  if (copy < 0) return qz::HResultFromErrno(errno);
  DIR* listing = fdopendir(copy);
  if (!listing) {
    const int error = errno;
    close(copy);
    return qz::HResultFromErrno(error);
  }
  rewinddir(listing);
  errno = 0;
  while (dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat st{};
    if (name != "." && name != ".." && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      visit(name, st);
    errno = 0;
  }
  const int error = errno;
  closedir(listing);
  return error ? qz::HResultFromErrno(error) : S_OK;
}

template <class Visit>
HRESULT ListRegularFiles(const std::string& directory, Visit&& visit) {
  const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return qz::HResultFromErrno(errno);
  const HRESULT hr = ListRegularFilesAt(dir, visit);
  close(dir);
  return hr;
}

}  // namespace qz::agent
