// CQZNTEventLogProviderSource (QZEVENTLOGDB, QZEventLogProvider.QZNTEventLogProvider): the event-log provider.
// An ADO connection whose string names "Provider=QZEVENTLOGDB" creates it and opens its session, which reads
// the site's event log as the table of cqzeventlogtable.h. Everything is read-only: procedures,
// transactions and writes are refused. The provider needs no user, password or data source and always
// reads this machine's log.
//
// Registration writes, beside the class keys, the class key's "OLE DB Provider" value (which makes the ADO
// layer accept the class as a provider) and OLEDB_SERVICES.
#pragma once

#include "ado/oledbprovider.h"
#include "com/classinfo.h"
#include "com/object.h"

inline constexpr CLSID CLSID_QZNTEventLogProvider = QZ_GUID("E71A32AC-53A2-11D3-8A12-0060B0A11DE8");
inline constexpr GUID LIBID_QZEVENTLOGPROVIDERLib = QZ_GUID("E71A329D-53A2-11D3-8A12-0060B0A11DE8");

class CQZNTEventLogProviderSource : public qz::ComClass<CQZNTEventLogProviderSource, IAdoProvider> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZNTEventLogProvider,
      .progid = u"QZEventLogProvider.QZNTEventLogProvider",
      .version_independent_progid = u"QZEVENTLOGDB",
      .description = u"QZNTEventLogProvider OLE DB Provider",
      .threading_model = qz::ThreadingModel::kApartment,
      .typelib = LIBID_QZEVENTLOGPROVIDERLib,
  };

  HRESULT OpenSession(LPCWSTR connectionString, qz::ado::Session** session) override;

  // The library's own keys beside the class's (DllRegisterServer / DllUnregisterServer).
  static HRESULT RegisterProviderKeys();
  static HRESULT UnregisterProviderKeys();
};
