// The interfaces of the delivery family (type library Transvyn), one section per group of interfaces. Every
// operation returns an HRESULT.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"
#include "idl/qzcommon.h"

// ---- command objects -------------------------------------------------------------------------------------------

// Anything that travels to a site as a message.
QZ_INTERFACE(IQZMessage, IUnknown, "DABB0003-1998-11D1-B9E5-00805FCD9693"){};

// A command carried out at the site. Every command class answers ISupportErrorInfo for this interface.
QZ_INTERFACE(IQZCommand, IQZMessage, "DABB0004-1998-11D1-B9E5-00805FCD9693") {
  // Carries the command out (each command class has its own body).
  virtual HRESULT Run() = 0;
  // Ends a command that is still running; E_NOTIMPL for commands that cannot be stopped.
  virtual HRESULT Stop() = 0;
};

// Takes a command's options from option rows (tro_name, tro_value) of a loaded table.
QZ_INTERFACE(IQZTelePrompterAccess, IUnknown, "DABA8069-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT SetData(IQZTelePrompter * pTelePrompter) = 0;
};

// ---- compressor ----------------------------------------------------------------------------------------------

// The compressor class (Transvyn.QZCompressor).
inline constexpr CLSID CLSID_QZCompressor = QZ_GUID("DABB6020-1998-11D1-B9E5-00805FCD9693");
// Component category "Transvyn Objects".
inline constexpr CATID CATID_TransvynObjects = QZ_GUID("DABBFF00-1998-11D1-B9E5-00805FCD9693");

// The sink a queued compressor job reports its end to: exactly one Complete per job, on the compressor's
// worker thread, with the caller's job id and the job's result.
QZ_INTERFACE(IQZCompressorEvent, IUnknown, "DABB0027-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Complete(LONG nID, HRESULT hrStatus) = 0;
};

// A sink that also hears the progress of compress, decompress and copy jobs (whole percentages, 0 to 100).
QZ_INTERFACE(IQZCompressorEvent2, IUnknown, "DABB002E-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Complete(LONG nID, HRESULT hrStatus) = 0;
  virtual HRESULT Progress(LONG nPercent) = 0;
};

// File jobs: queued (run on the compressor's worker thread, smaller priority first, ending with the sink's
// Complete) or immediate (run to the end on the caller's thread).
QZ_INTERFACE(IQZCompressor, IUnknown, "DABB0026-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(LPWSTR wszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT CompressFile(IQZCompressorEvent * pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT DecompressFile(IQZCompressorEvent * pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT CopyFile(IQZCompressorEvent * pEvent, LONG nID, LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT DefragmentFile(IQZCompressorEvent * pEvent, LONG nID, LPWSTR wszSrc) = 0;
  virtual HRESULT CompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT DecompressImmediate(LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT CopyImmediate(LPWSTR wszSrc, LPWSTR wszDest) = 0;
  virtual HRESULT DefragmentImmediate(LPWSTR wszSrc) = 0;
};

// The queueing calls with the caller's priority.
QZ_INTERFACE(IQZCompressor2, IQZCompressor, "DABB002B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CompressFileEx(IQZCompressorEvent * pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                 LPWSTR wszDest) = 0;
  virtual HRESULT DecompressFileEx(IQZCompressorEvent * pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                                   LPWSTR wszDest) = 0;
  virtual HRESULT CopyFileEx(IQZCompressorEvent * pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                             LPWSTR wszDest) = 0;
  virtual HRESULT DefragmentFileEx(IQZCompressorEvent * pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc) = 0;
};

// Zip archives, and a copy with the caller's share mode and creation disposition. ZippedFiles,
// ZippedFileInfo, ZipAdd and ZipAppend are not implemented (E_NOTIMPL).
QZ_INTERFACE(IQZCompressor3, IQZCompressor2, "DABB0031-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT ZipCreate(LPWSTR wszFilesToAdd, LPWSTR wszZipName, LONG nReplaceExisting) = 0;
  virtual HRESULT ZipExtract(LPWSTR wszZipFileName, LPWSTR wszDecompToPath, LPWSTR wszSpecificFiles,
                             LONG * pnNumExtracted) = 0;
  virtual HRESULT ZippedFiles(LPWSTR wszZipFileName, VARIANT * pvarFiles) = 0;
  virtual HRESULT ZippedFileInfo(LPWSTR wszZipFileName, LPWSTR wszFileName, VARIANT * pvarInfo) = 0;
  virtual HRESULT ZipAdd(LPWSTR wszFilesToAdd, LPWSTR wszZipName) = 0;
  virtual HRESULT ZipAppend(LPWSTR wszZipName, LPWSTR wszFileToAdd) = 0;
  virtual HRESULT CopyFileEx2(IQZCompressorEvent * pEvent, LONG nID, LONG nPriority, LPWSTR wszSrc,
                              LPWSTR wszDest, DWORD dwShareMode, DWORD dwFlagsAndAttributes) = 0;
};

// ---- file transfer and the receive service -----------------------------------------------------------------

inline constexpr CLSID CLSID_QZCatchbay = QZ_GUID("DABB6000-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFileReceiver = QZ_GUID("DABB6008-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFileTransmitter = QZ_GUID("DABB6009-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFileReceiverTCP = QZ_GUID("DABB6025-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZFileTransmitterTCP = QZ_GUID("DABB6026-1998-11D1-B9E5-00805FCD9693");
inline constexpr GUID LIBID_QZFileBeamcastTCP = QZ_GUID("DABBC013-1998-11D1-B9E5-00805FCD9693");
// Component categories "Transvyn Message Objects", "Transvyn Command Objects" and "Transvyn Site Command
// Objects" (the classes a site may rebuild from the network).
inline constexpr CATID CATID_TransvynMessageObjects = QZ_GUID("DABBFF01-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_TransvynCommandObjects = QZ_GUID("DABBFF02-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_TransvynSiteCommandObjects = QZ_GUID("DABBFF03-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_ControlsSafeForPersistence = QZ_GUID("40FC6ED5-2438-11CF-A3DB-080036F12502");

// The addresses, ports and multicast scope a socket-bearing object is made with (ports in host order).
QZ_INTERFACE(IQZSocketProperties, IUnknown, "DABB0022-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_LocalAddress(BSTR bstrAddress) = 0;
  virtual HRESULT get_LocalAddress(BSTR * pbstrAddress) = 0;
  virtual HRESULT put_LocalPort(LONG nPort) = 0;
  virtual HRESULT get_LocalPort(LONG * pnPort) = 0;
  virtual HRESULT put_RemoteAddress(BSTR bstrAddress) = 0;
  virtual HRESULT get_RemoteAddress(BSTR * pbstrAddress) = 0;
  virtual HRESULT put_RemotePort(LONG nPort) = 0;
  virtual HRESULT get_RemotePort(LONG * pnPort) = 0;
  virtual HRESULT put_MulticastScope(LONG nTTL) = 0;
  virtual HRESULT get_MulticastScope(LONG * pnTTL) = 0;
};

// The name under which the receive service registers a queued command.
QZ_INTERFACE(IQZRegisterWithRxSvc, IUnknown, "DABB0006-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT MyName(BSTR * pbstrName) = 0;
};

// A file receiver command: the file's description as the sender fills it in.
QZ_INTERFACE(IQZFileReceiver, IQZCommand, "DABB000A-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_DestinationPath(BSTR bstrDestPath) = 0;
  virtual HRESULT get_DestinationPath(BSTR * pbstrDestPath) = 0;
  virtual HRESULT put_FragmentSize(LONG nFragmentSize) = 0;
  virtual HRESULT put_FileSizeLow(DWORD dwSize) = 0;
  virtual HRESULT put_FileSizeHigh(DWORD dwSize) = 0;
  virtual HRESULT put_FileVersion(LONG nVersion) = 0;
  virtual HRESULT get_FileVersion(LONG * pnVersion) = 0;
  virtual HRESULT put_TransmissionID(LONG nTxID) = 0;
  virtual HRESULT get_TransmissionID(LONG * pnTxID) = 0;
  virtual HRESULT put_ArrivalCommand(BSTR bstrCommand) = 0;
  virtual HRESULT get_ArrivalCommand(BSTR * pbstrCommand) = 0;
  virtual HRESULT put_Command(IQZCommand * pCommand) = 0;
  virtual HRESULT put_CompressionFlag(LONG bFlag) = 0;
  virtual HRESULT get_CompressionFlag(LONG * pbFlag) = 0;
  virtual HRESULT put_DefragmentFlag(LONG bFlag) = 0;
  virtual HRESULT get_DefragmentFlag(LONG * pbFlag) = 0;
};

// A multicast file transmitter: the caller sends the fragments it chooses.
QZ_INTERFACE(IQZFileTransmitter, IQZCommand, "DABB000B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_SourcePath(BSTR bstrSourcePath) = 0;
  virtual HRESULT get_SourcePath(BSTR * pbstrSourcePath) = 0;
  virtual HRESULT put_FragmentSize(DWORD dwFragmentSize) = 0;
  virtual HRESULT get_FragmentSize(DWORD * pwFragmentSize) = 0;
  virtual HRESULT get_FragmentCount(DWORD * pwFragmentCount) = 0;
  virtual HRESULT get_FileSizeLow(DWORD * pdwSize) = 0;
  virtual HRESULT get_FileSizeHigh(DWORD * pdwSize) = 0;
  virtual HRESULT put_TransmissionID(LONG nTxID) = 0;
  virtual HRESULT get_TransmissionID(LONG * pnTxID) = 0;
  virtual HRESULT SendFragment(DWORD dwFragmentNumber) = 0;
};

// The TCP file transmitter's own operation: listens on a port the system chooses (read it back through
// IQZSocketProperties::get_LocalPort). The interface was never given an identifier of its own: this one is
// chosen here, the first free value of the family's interface range.
QZ_INTERFACE(IQZFileTransmitterTCP, IUnknown, "DABB0034-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT InitiateSocket() = 0;
};

// The service object of a Transvyn program: started and stopped by its host. Pause and Continue are not
// implemented (E_NOTIMPL).
QZ_INTERFACE(IQZTransvyn, IUnknown, "DABB0000-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Continue() = 0;
};

// The receive service program Catchbay (its AppID).
inline constexpr GUID APPID_Catchbay = QZ_GUID("DABBF000-1998-11D1-B9E5-00805FCD9693");

// The receive service of a site: runs queued commands on its worker thread and retires them by name.
QZ_INTERFACE(IQZReceiveService, IUnknown, "DABB000F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CommandArrived(IQZCommand * pCommand) = 0;
  virtual HRESULT CommandFinished(BSTR bstrName) = 0;
  virtual HRESULT GetCompressor(IQZCompressor * *ppCompressor) = 0;
};

// ---- the command channel and the site's command classes ------------------------------------------------------

inline constexpr CLSID CLSID_QZCmdReceiver = QZ_GUID("DABB6003-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZCmdTransmitter = QZ_GUID("DABB600B-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZRebootCmd = QZ_GUID("DABB6004-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZPhoneHomeCmd = QZ_GUID("DABB6005-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZClockUpdateCmd = QZ_GUID("DABB6006-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZTimeZoneCmd = QZ_GUID("DABB600C-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZExecCmd = QZ_GUID("DABB600D-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZStopCmd = QZ_GUID("DABB601D-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZClockUpdater = QZ_GUID("DABB6021-1998-11D1-B9E5-00805FCD9693");

// Marker: the command receiver deals with such a command at once on its own thread.
QZ_INTERFACE(IQZImmediateCommand, IUnknown, "DABB000E-1998-11D1-B9E5-00805FCD9693"){};

// Sends one command object per datagram.
QZ_INTERFACE(IQZCmdTransmitter, IQZCommand, "DABB000D-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Send() = 0;
  virtual HRESULT put_Command(IQZCommand * pCmd) = 0;
};

QZ_INTERFACE(IQZRebootCmd, IQZCommand, "DABB0008-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_Delay(LONG nDelay) = 0;
  virtual HRESULT get_Delay(LONG * pnDelay) = 0;
};

QZ_INTERFACE(IQZPhoneHomeCmd, IQZCommand, "DABB0009-1998-11D1-B9E5-00805FCD9693"){};

QZ_INTERFACE(IQZClockUpdateCmd, IQZCommand, "DABB0011-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_Time(DATE dblTime) = 0;
  virtual HRESULT get_Time(DATE * pdblTime) = 0;
  virtual HRESULT GetNewTime(FILETIME * pftNew) = 0;
  virtual HRESULT GetCreateTime(FILETIME * pftCreate) = 0;
};

QZ_INTERFACE(IQZExecCmd, IQZCommand, "DABB0012-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_CommandLine(BSTR bstrCommandLine) = 0;
  virtual HRESULT get_CommandLine(BSTR * pwcsCommandLine) = 0;
  virtual HRESULT WaitForProcess(LONG nTimeout) = 0;
};

QZ_INTERFACE(IQZStopCmd, IQZCommand, "DABB0023-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_CommandName(BSTR bstrName) = 0;
  virtual HRESULT get_CommandName(BSTR * pbstrName) = 0;
  virtual HRESULT put_CommandObject(IQZCommand * pCommand) = 0;
  virtual HRESULT get_CommandObject(IQZCommand * *pCommand) = 0;
};

QZ_INTERFACE(IQZTimeZoneCmd, IQZCommand, "DABB0010-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT put_OverallBias(LONG nBias) = 0;
  virtual HRESULT get_OverallBias(LONG * pnBias) = 0;
  virtual HRESULT put_StandardNameOfZone(BSTR pwcsName) = 0;
  virtual HRESULT get_StandardNameOfZone(BSTR * pwcsName) = 0;
  virtual HRESULT put_StandardBias(LONG nBias) = 0;
  virtual HRESULT get_StandardBias(LONG * pnBias) = 0;
  virtual HRESULT put_StandardOrdinal(LONG nOrdinal) = 0;
  virtual HRESULT get_StandardOrdinal(LONG * pnOrdinal) = 0;
  virtual HRESULT put_StandardDay(LONG nDay) = 0;
  virtual HRESULT get_StandardDay(LONG * pnDay) = 0;
  virtual HRESULT put_StandardMonth(LONG nMonth) = 0;
  virtual HRESULT get_StandardMonth(LONG * pnMonth) = 0;
  virtual HRESULT put_StandardTime(DATE date) = 0;
  virtual HRESULT get_StandardTime(DATE * pDate) = 0;
  virtual HRESULT put_DaylightNameOfZone(BSTR pwcsName) = 0;
  virtual HRESULT get_DaylightNameOfZone(BSTR * pwcsName) = 0;
  virtual HRESULT put_DaylightBias(LONG nBias) = 0;
  virtual HRESULT get_DaylightBias(LONG * pnBias) = 0;
  virtual HRESULT put_DaylightOrdinal(LONG nOrdinal) = 0;
  virtual HRESULT get_DaylightOrdinal(LONG * pnOrdinal) = 0;
  virtual HRESULT put_DaylightDay(LONG nDay) = 0;
  virtual HRESULT get_DaylightDay(LONG * pnDay) = 0;
  virtual HRESULT put_DaylightMonth(LONG nMonth) = 0;
  virtual HRESULT get_DaylightMonth(LONG * pnMonth) = 0;
  virtual HRESULT put_DaylightTime(DATE date) = 0;
  virtual HRESULT get_DaylightTime(DATE * pDate) = 0;
};

// The process's clock updater (one object per process): takes the new time of a clock command (its own
// thread applies it). Create starts the thread (the key argument is not used: the settings key is fixed),
// Destroy stops it.
QZ_INTERFACE(IQZClockUpdater, IUnknown, "DABB0028-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT Create(LPWSTR wszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT SetTime(IQZClockUpdateCmd * pClockCmd) = 0;
};

// The fragment-list viewer (Transvyn.QZFragmentList): renders the missing fragments recorded in a file
// receiver's fragment-list file as text.
inline constexpr CLSID CLSID_QZFragmentList = QZ_GUID("DABB6016-1998-11D1-B9E5-00805FCD9693");

QZ_INTERFACE(IQZFragmentList, IUnknown, "DABB001B-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT ReadBitmaskFile(LPWSTR wszFile) = 0;
  virtual HRESULT get_DisplayString(BSTR * pVal) = 0;
};

inline constexpr CLSID CLSID_QZRegistryCmd = QZ_GUID("DABB6023-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZPlatformCmd = QZ_GUID("DABB6028-1998-11D1-B9E5-00805FCD9693");

enum RegistryCommandType : LONG {
  RC_NULL = 0,
  RC_MIN = 1,
  RC_CreateKey = 2,
  RC_DeleteKey = 3,
  RC_SetDWORDValue = 4,
  RC_SetStringValue = 5,
  RC_DeleteValue = 6,
  RC_MAX = 7,
};

QZ_INTERFACE(IQZRegistryCmd, IQZCommand, "DABB002C-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get_RegistryCommand(RegistryCommandType * prctRegistryCommand) = 0;
  virtual HRESULT put_RegistryCommand(RegistryCommandType rctRegistryCommand) = 0;
  virtual HRESULT get_Key(BSTR * pbstrKey) = 0;
  virtual HRESULT put_Key(BSTR bstrKey) = 0;
  virtual HRESULT get_Value(BSTR * pbstrValue) = 0;
  virtual HRESULT put_Value(BSTR bstrValue) = 0;
  virtual HRESULT get_DWORDData(LONG * plDWORDData) = 0;
  virtual HRESULT put_DWORDData(LONG lDWORDData) = 0;
  virtual HRESULT get_StringData(BSTR * pbstrStringData) = 0;
  virtual HRESULT put_StringData(BSTR bstrStringData) = 0;
  virtual HRESULT get_AllowCreateKey(VARIANT_BOOL * pvbAllowCreateKey) = 0;
  virtual HRESULT put_AllowCreateKey(VARIANT_BOOL vbAllowCreateKey) = 0;
  virtual HRESULT get_AllowCreateValue(VARIANT_BOOL * pvbAllowCreateValue) = 0;
  virtual HRESULT put_AllowCreateValue(VARIANT_BOOL vbAllowCreateValue) = 0;
  virtual HRESULT get_AllowChangeType(VARIANT_BOOL * pvbAllowChangeType) = 0;
  virtual HRESULT put_AllowChangeType(VARIANT_BOOL vbAllowChangeType) = 0;
};

QZ_INTERFACE(IQZPlatformCmd, IQZCommand, "DABB0033-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT get_RelayName(BSTR * pbstrRelayName) = 0;
  virtual HRESULT put_RelayName(BSTR bstrRelayName) = 0;
  virtual HRESULT get_CommandString(BSTR * pbstrCommandString) = 0;
  virtual HRESULT put_CommandString(BSTR bstrCommandString) = 0;
};
