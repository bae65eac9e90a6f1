// The interfaces of the delivery family (type library Transvyn), one section per group of interfaces. Every
// operation returns an HRESULT.
#pragma once

#include "com/unknown.h"
#include "com/variant.h"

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
