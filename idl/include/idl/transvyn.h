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

// The receive service of a site: runs queued commands on its worker thread and retires them by name.
QZ_INTERFACE(IQZReceiveService, IUnknown, "DABB000F-1998-11D1-B9E5-00805FCD9693") {
  virtual HRESULT CommandArrived(IQZCommand * pCommand) = 0;
  virtual HRESULT CommandFinished(BSTR bstrName) = 0;
  virtual HRESULT GetCompressor(IQZCompressor * *ppCompressor) = 0;
};
