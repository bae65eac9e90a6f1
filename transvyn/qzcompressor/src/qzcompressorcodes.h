// The compressor's message codes (laid out like HRESULTs: bits 31-30 give the severity).
#pragma once

#include "base/types.h"

namespace qz::compressor {

// Numbers the compressor's reports, with the severity in the top two bits: 11 for errors such as
// 0xC0003004, 10 for warnings such as 0x8000305F, 00 for the plain decimal numbers at the end.
inline constexpr DWORD kMsgSeek = 0xC0003003;
inline constexpr DWORD kMsgOpenFile = 0xC0003004;
inline constexpr DWORD kMsgFileSize = 0xC0003005;
inline constexpr DWORD kMsgDeleteFile = 0xC0003029;
inline constexpr DWORD kMsgReadFile = 0xC0003036;
inline constexpr DWORD kMsgWriteFile = 0xC0003037;
inline constexpr DWORD kMsgGetTimes = 0xC000304A;
inline constexpr DWORD kMsgSetTimes = 0xC000304B;
// Raised instead of kMsgReadFile while retries remain; the open and write retry codes work the
// same way.
inline constexpr DWORD kMsgReadRetry = 0x80003050;
inline constexpr DWORD kMsgSetEndOfFile = 0xC0003052;
inline constexpr DWORD kMsgDefragment = 0x80003054;
inline constexpr DWORD kMsgOpenRetry = 0x8000305F;
inline constexpr DWORD kMsgWriteRetry = 0x80003060;
inline constexpr DWORD kMsgBadCompressedData = 0xC0003084;
inline constexpr DWORD kMsgShuttingDown = 0x8000101F;
inline constexpr DWORD kMsgPauseCompress = 12411;
inline constexpr DWORD kMsgResumeCompress = 12412;
inline constexpr DWORD kMsgPauseCopy = 12413;
inline constexpr DWORD kMsgResumeCopy = 12414;

}  // namespace qz::compressor
