// The card's MPEG helpers; see stbmpeg.h.
#include "stbmpeg.h"

#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzmessagecodes.h"

#include <source_location>
#include <string>

namespace qz::stb {
namespace {

// Raises or logs the item of a failed kit call.
void ResultItem(bool raise, const CQZMethodContext& ctx, RURER_RESULT result, DWORD handle, std::u16string_view label,
                std::u16string_view file, std::u16string_view channel, const std::source_location& loc) {
  // Callers have already returned on 0, so this branch gets other results that have no message
  // code of their own. The item carries neither the label, the handle nor the file.
  if (result < 0x800 || result > 0x814) {
    qz::ErrorItem item(ctx, kMsgUnknownKitResult, E_FAIL, u"Unknown RURER_RESULT Reported From Driver", 2, loc);
    if (raise) item.Throw();
    item.Log();
    return;
  }
  // Codes follow results one for one: 0x813 becomes 0x80002125 + 0x13 = 0x80002138. The range
  // check above keeps the sum inside that block.
  qz::ErrorItem item(ctx, kMsgKitResult + static_cast<DWORD>(result - 0x800), E_FAIL, u"STB Card Reports An Error",
                     2, loc);
  item.Param(u"Call Made", label).Param(u"Handle", handle).Param(u"FileName", file);
  if (result == STB_ERR_UNKNOWN_HANDLE) item.Param(u"Channel", channel);
  if (raise) item.Throw();
  item.Log();
}

}  // namespace

const char16_t* KitStateName(DWORD state) {
  // Indexed by the kit's state less one. These are not DecoderPlayState numbers: playing is 2 here
  // and 8 there.
  static constexpr const char16_t* kNames[] = {u"STOPPED",        u"PLAYING",        u"PAUSED",
                                               u"ERROR",          u"PLAY_PENDING",   u"PLAY_REQUESTED",
                                               u"STOP_REQUESTED", u"PAUSE_REQUESTED", u"RESUME_REQUESTED"};
  // state is unsigned, so 0 must be ruled out before the subtraction; 5 reads kNames[4],
  // PLAY_PENDING.
  return state >= 1 && state <= 9 ? kNames[state - 1] : u"UNKNOWN";
}

// The default argument fills loc in at the call site, and it is handed down so that the item names
// the caller's line, not this helper's.
void CheckRurerResult(const CQZMethodContext& ctx, RURER_RESULT result, DWORD handle, std::u16string_view label,
                      std::u16string_view file, std::u16string_view channel, std::source_location loc) {
  if (result == 0) return;
  ResultItem(true, ctx, result, handle, label, file, channel, loc);
}

void LogRurerResult(const CQZMethodContext& ctx, RURER_RESULT result, DWORD handle, std::u16string_view label,
                    std::u16string_view file, std::u16string_view channel, std::source_location loc) {
  if (result == 0) return;
  ResultItem(false, ctx, result, handle, label, file, channel, loc);
}

bool ResolveMpegName(const CQZMethodContext& ctx, std::u16string_view directory, std::u16string_view name,
                     std::string* path) {
  const std::u16string full = std::u16string(directory) + std::u16string(name);
  // Logs and answers false in one expression, so each check below can leave with its own reason.
  auto refuse = [&](std::u16string_view why) {
    qz::ErrorItem(ctx, kMsgMpegNotFound, E_ACCESSDENIED, u"Mpeg File was not Found", 2)
        .Param(u"FILENAME", full)
        .Param(u"REASON", why)
        .Log();
    return false;
  };
  // A lone separator survives the trimming: "D:\clips\" becomes "D:\clips", while "/" stays "/".
  // So dir is empty below only if directory was.
  std::u16string dir(directory);
  while (dir.size() > 1 && (dir.back() == u'\\' || dir.back() == u'/')) dir.pop_back();
  if (dir.empty()) return refuse(u"a relative name: no directory to keep it in");
  std::string root;
  // ResolveUnder confines the name to root only, so root itself must first be shown to lie under a
  // drive root.
  if (FAILED(qz::MapPath(dir, &root)) || !qz::IsUnderDriveRoot(root)) return refuse(u"directory under no drive root");
  if (FAILED(qz::ResolveUnder(root, name, path))) return refuse(u"the name escapes its directory");
  return true;
}

void LogAsRun(const CQZMethodContext& ctx, DWORD code, std::u16string_view text, std::u16string_view file,
              const CQZDateTime& start, std::u16string_view stop, std::u16string_view results) {
  qz::ErrorItem(ctx, code, S_OK, text, 2)
      .Param(u"FILENAME", file)
      .Param(u"STARTTIME", start.Format())
      .Param(u"STOPTIME", stop)
      .Param(u"RESULTS", results)
      .Log();
}

}  // namespace qz::stb
