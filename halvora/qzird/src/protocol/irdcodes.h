// Message codes of the satellite receiver device, its protocol layer and its signal monitor.
#pragma once

#include "base/types.h"

namespace qz::ird {

inline constexpr DWORD kMsgLostSignal = 0xC0002120;            // "IRD Lost Signal"
inline constexpr DWORD kMsgRegainedSignal = 0x40002121;        // "IRD Regained signal lock."
inline constexpr DWORD kMsgCommunicationsEstablished = 0x40002122;
inline constexpr DWORD kMsgGeneralWarning = 0x8000211F;        // "IRD General Warning"
inline constexpr DWORD kMsgSignalNoiseMeanLow = 0xC000210C;    // the monitor's mean below its threshold
inline constexpr DWORD kMsgChannelMaxTime = 0xC000213D;        // "IRD set video channel has max time has expired"
inline constexpr DWORD kMsgFrequencyMaxTime = 0xC000213C;      // "IRD set video frequency max time has expired"
inline constexpr DWORD kMsgChangeSignalReceived = 0x40002154;  // "Recieved the IRD change signal command."
inline constexpr DWORD kMsgSetToDefaults = 0x40002155;         // "IRD set to defaults"
inline constexpr DWORD kMsgCommand = 0x40002156;               // "IRD Command"
inline constexpr DWORD kMsgOutOfTolerance = 0xC000215A;        // "Out of tolerance"
inline constexpr DWORD kMsgSignalBetter = 0x4000215B;          // "Signal is better"
inline constexpr DWORD kMsgCommandResent = 0x40002162;         // "IRD Command Resent"
inline constexpr DWORD kMsgInformation = 0x40001074;           // a registry value kept at its default

inline constexpr LONG kCategoryCommand = 8;  // the command trace items ("IRD Command")

}  // namespace qz::ird
