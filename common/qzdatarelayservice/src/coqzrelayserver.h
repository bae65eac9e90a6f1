// CoQZRelayServer (Common.QZRelayServer.1): hands out the data relays by name. One object per process (its
// class object is a singleton that keeps a failed first creation), so every client of every process reaches
// the same relay table.
//
// The table only grows: a relay made by the first GetRelay of its name stays, with its subscribers, for the
// life of the process. The relays take no lock on the process: a plain local server (started by an
// activation) ends when no client process holds any of its objects, a killed one included, as every
// subscriber holds its relay while it listens; the next client's activation starts a new server with an
// empty table. Names compare case-sensitively, code unit by code unit; a null name and "" are the same name.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "idl/qzcommon.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

class CoQZRelayServer : public qz::ComClass<CoQZRelayServer, IQZRelayServer, qz::FreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRelayServer,
      .progid = u"Common.QZRelayServer.1",
      .version_independent_progid = u"Common.QZRelayServer",
      .description = u"QZRelayServer Class",
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
      .typelib = LIBID_QZDataRelayService,
  };

  // ---- IQZRelayServer ----------------------------------------------------------------------------------
  HRESULT GetRelay(BSTR bstrName, IQZRelay** ppIQZRelay) override;

  // The relays of the table in table order (a snapshot).
  std::vector<qz::ComPtr<IQZRelay>> Relays();

 private:
  std::mutex lock_;
  std::map<std::u16string, qz::ComPtr<IQZRelay>> relays_;  // guarded by lock_
};
