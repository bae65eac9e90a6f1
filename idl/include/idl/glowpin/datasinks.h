// The data sinks of the data-collection agent (deliverable QZDatasinks): configured plug-ins that each write
// one status file when the agent's collection run asks for it.
#pragma once

#include "com/unknown.h"

// The type library named in the registration of the QZDatasinks classes.
inline constexpr GUID LIBID_QZDatasinksTypeLibrary = QZ_GUID("DABCF004-1998-11D1-B9E5-00805FCD9693");

// The watcher of the site's services and their monitor probes (QZDatasinks.QZServiceMonitor): writes ".mon".
inline constexpr CLSID CLSID_QZServiceMonitor = QZ_GUID("DABCC005-1998-11D1-B9E5-00805FCD9693");
// The collector of the versions of configured files (QZDatasinks.QZVersionCollector): writes ".ver".
inline constexpr CLSID CLSID_QZVersionCollector = QZ_GUID("DABCC006-1998-11D1-B9E5-00805FCD9693");

// The identifier the service monitor's check pass reports under and answers error info for. No object answers
// it in QueryInterface: it has no methods.
QZ_INTERFACE(IQZServiceMonitorCheck, IUnknown, "DABC8005-1998-11D1-B9E5-00805FCD9693") {};

// One data sink. Calling order: Create once, first; DumpDataToFile any number of times, each with another
// path; Destroy once, last (it stops whatever the sink runs), after which the caller releases the sink.
QZ_INTERFACE(IQZDatasink, IUnknown, "DABC8004-1998-11D1-B9E5-00805FCD9693") {
  // pwszRegKey: the full path, below HKEY_LOCAL_MACHINE, of the sink's own settings key.
  virtual HRESULT Create(LPCWSTR pwszRegKey) = 0;
  virtual HRESULT Destroy() = 0;
  // Writes the sink's file: created, or appended to when it exists. A path without any "." gets the sink's
  // own extension.
  virtual HRESULT DumpDataToFile(LPCWSTR pwszFileName) = 0;
};
