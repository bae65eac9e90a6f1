// What the card's MPEG classes share: the decoder's channel play states, the kit's play-state names, the kit calls
// on a stream of the caller's own, the result check of kit calls, the confinement of MPEG file names taken from
// data, and the as-run records.
#pragma once

#include "framework/qzdatetime.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodcontext.h"
#include "com/unknown.h"
#include "stbkit/mpeg.h"

#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace qz::stb {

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

// The kit decoder's calls on one stream of the caller's own. The kit takes stream handle 0 for the stream on
// air, whoever started it; a clip or a channel whose handle is 0 has no stream (never loaded, refused, or its
// stream has ended), and its calls must not reach that one. For handle 0 these answer STB_ERR_UNKNOWN_HANDLE
// without calling the kit, as the kit answers for a stream it does not know. The calls meant for the stream on
// air (the status of the current stream, stopping a decoder left in error) go through OnAir().
class OwnStreams {
 public:
  explicit OwnStreams(qz::ComPtr<ISTBTMPEGDecoderControl> kit) : kit_(std::move(kit)) {}

  RURER_RESULT Play(const char* path, STBTPlayParams* params, DWORD* stream, IUnknown* callback) const {
    return kit_->Play(path, params, stream, callback);
  }
  RURER_RESULT GetStatus(DWORD stream, STBTDecoderStatus* status) const {
    return stream ? kit_->GetStatus(stream, status) : STB_ERR_UNKNOWN_HANDLE;
  }
  RURER_RESULT NotifyAt(DWORD stream, DWORD* frames, DWORD count, IUnknown* callback) const {
    return stream ? kit_->NotifyAt(stream, frames, count, callback) : STB_ERR_UNKNOWN_HANDLE;
  }
  RURER_RESULT Pause(DWORD stream) const { return stream ? kit_->Pause(stream) : STB_ERR_UNKNOWN_HANDLE; }
  RURER_RESULT Resume(DWORD stream) const { return stream ? kit_->Resume(stream) : STB_ERR_UNKNOWN_HANDLE; }
  RURER_RESULT Stop(DWORD stream) const { return stream ? kit_->Stop(stream) : STB_ERR_UNKNOWN_HANDLE; }
  ISTBTMPEGDecoderControl* OnAir() const { return kit_.Get(); }

 private:
  qz::ComPtr<ISTBTMPEGDecoderControl> kit_;
};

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

}  // namespace qz::stb
