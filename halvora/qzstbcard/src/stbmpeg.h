// What the card's MPEG classes share: the decoder's channel play states, the kit's play-state names, the
// result check of kit calls, the confinement of MPEG file names taken from data, and the as-run records.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodcontext.h"
#include "stbkit/mpeg.h"

#include <source_location>
#include <string>
#include <string_view>

namespace qzstb {

// The decoder's own channel play states.
enum DecoderPlayState : DWORD {
  DPS_NONE = 0,
  DPS_ERROR = 1,
  DPS_UNLOADED = 2,
  DPS_FILE_NOT_FOUND = 3,
  DPS_LOAD_REQUESTED = 4,
  DPS_PLAY_PENDING = 5,
  DPS_PRELOADED = 6,
  DPS_START_REQUESTED = 7,
  DPS_PLAYING = 8,
  DPS_STOPPED = 9,
};

inline constexpr DWORD kMsgKitResult = 0x80002125;       // + (result - 0x800): "STB Card Reports An Error"
inline constexpr DWORD kMsgUnknownKitResult = 0x80002013;  // "Unknown RURER_RESULT Reported From Driver"
inline constexpr DWORD kMsgMpegNotFound = 0xC0002010;      // "Mpeg File was not Found"
inline constexpr DWORD kMsgMediaPlay = 0x00002092;         // "Media Play Information"
inline constexpr DWORD kMsgMediaEof = 0x80002181;          // "Media EOF Information"
inline constexpr DWORD kMsgPlayError = 0xC000200F;         // "Error : Play Status Error while Playing"
inline constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);

// "STOPPED" ... "RESUME_REQUESTED", else "UNKNOWN".
const char16_t* KitStateName(DWORD state);

// Raises the item of a failed kit call (nothing for 0): category 2, E_FAIL, "STB Card Reports An Error" with
// "Call Made", "Handle" and "FileName" (and "Channel" for 0x813), or "Unknown RURER_RESULT Reported From
// Driver" for a result outside 0x800 to 0x814. channel: the text of "Channel".
void CheckRurerResult(const CQZMethodContext& ctx, RURER_RESULT result, DWORD handle, std::u16string_view label,
                      std::u16string_view file, std::u16string_view channel,
                      std::source_location loc = std::source_location::current());
// The same item, logged instead of raised.
void LogRurerResult(const CQZMethodContext& ctx, RURER_RESULT result, DWORD handle, std::u16string_view label,
                    std::u16string_view file, std::u16string_view channel,
                    std::source_location loc = std::source_location::current());

// A file name taken from data: `directory` (Windows form, or a POSIX path, with or without its trailing
// separator) is mapped to its drive root and `name` joined under it, never leaving it. True with the POSIX
// path when it resolves; false for a name that escapes the directory, a directory under no drive root, or
// an empty directory (a relative name), each logged as "Mpeg File was not Found" with the reason.
bool ResolveMpegName(const CQZMethodContext& ctx, std::u16string_view directory, std::u16string_view name,
                     std::string* path);

// An as-run record: category 2, HRESULT 0, with "FILENAME", "STARTTIME", "STOPTIME" and "RESULTS", to the
// process logger.
void LogAsRun(const CQZMethodContext& ctx, DWORD code, std::u16string_view text, std::u16string_view file,
              const CQZDateTime& start, std::u16string_view stop, std::u16string_view results);

}  // namespace qzstb
