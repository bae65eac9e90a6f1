// What the automation command classes share: their message codes, the checks of Create's arguments, the
// method-name match, the information and warning items they log and the guard around one element of a list.
#pragma once

#include "base/asciicase.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"

#include <string_view>

namespace qz::automation {

// Message codes of the channel and its command classes (category 3 unless said otherwise).
inline constexpr DWORD kMsgParseCommand = 0xC0002084;         // "Parse automation command."
inline constexpr DWORD kMsgFindCommandObject = 0xC0002085;    // "Find automation command class object."
inline constexpr DWORD kMsgInsertingTake = 0x00002086;        // "Inserting a take."
inline constexpr DWORD kMsgMethodNotFound = 0xC0002087;       // "Method not found."
inline constexpr DWORD kMsgCommandQueueFull = 0xC000208A;     // "Command Queue Full" (E_OUTOFMEMORY)
inline constexpr DWORD kMsgShowingTrack = 0x000021BC;
inline constexpr DWORD kMsgHidingTrack = 0x000021BD;
inline constexpr DWORD kMsgFlushingTrack = 0x000021BE;
inline constexpr DWORD kMsgCheckParameterType = 0xC00021C5;   // "Check parameter type."
inline constexpr DWORD kMsgArgumentsIgnored = 0x800021C5;     // warning: a method without arguments got some
inline constexpr DWORD kMsgStartingScreenplay = 0x000021C6;
inline constexpr DWORD kMsgStoppingScreenplay = 0x000021C7;
inline constexpr DWORD kMsgPausingScreenplay = 0x000021C8;
inline constexpr DWORD kMsgSettingVideoFormat = 0x000021C9;
inline constexpr DWORD kMsgRefreshingStage = 0x000021CB;

// Method and object names compare without regard to case, folding ASCII letters only.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
  return qz::EqualsIgnoringAsciiCase(a, b);
}

// The checks every command class's Create makes first: the target, then the key.
inline void CheckCreateArguments(const CQZMethodContext& ctx, IUnknown* target, LPCWSTR key) {
  qz::CheckParameter(ctx, target != nullptr, u"pIUnkAutomationTarget");
  qz::CheckParameter(ctx, key != nullptr && *key != u'\0', u"pwsRegistryKey");
}

// Raises "Method not found." with Method = the name given.
[[noreturn]] inline void MethodNotFound(const CQZMethodContext& ctx, LPCWSTR method) {
  qz::ErrorItem(ctx, kMsgMethodNotFound, E_FAIL, u"Method not found.", qz::kCategoryStatus)
      .Param(u"Method", method ? method : u"")
      .Throw();
}

// Raises "Check parameter type." with Command = the command's label.
[[noreturn]] inline void WrongParameterType(const CQZMethodContext& ctx, std::u16string_view command) {
  qz::ErrorItem(ctx, kMsgCheckParameterType, E_FAIL, u"Check parameter type.", qz::kCategoryStatus)
      .Param(u"Command", command)
      .Throw();
}

// Logs the warning that arguments given to a method without arguments are ignored.
inline void WarnIfArguments(const CQZMethodContext& ctx, const VARIANT* args, std::u16string_view text,
                            std::u16string_view command) {
  if (args && args->vt != VT_EMPTY) {
    qz::ErrorItem(ctx, kMsgArgumentsIgnored, S_OK, text, qz::kCategoryStatus).Param(u"Command", command).Log();
  }
}

// Runs the work of one element of a list (a row, a track number): whatever it raises or throws is logged
// and the caller goes on with the next element.
template <class Body>
void GuardElement(const CQZMethodContext& ctx, Body&& body) {
  CQZErrorInfoKeeper keep;  // an element's failure never becomes the command's error info
  qz::LoggingFrame(ctx, std::forward<Body>(body));
}

// Calls a dispatch method; a failure is chained from the callee with step.
inline void Dispatch(const CQZMethodContext& ctx, IQZAutomationDispatch* target, const char16_t* method,
                     VARIANT* args, std::u16string_view step) {
  qz::ChainIfFailed(target->Execute(const_cast<LPWSTR>(method), args), target, ctx, step);
}

}  // namespace qz::automation
