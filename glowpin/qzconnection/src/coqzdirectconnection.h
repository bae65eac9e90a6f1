// CoQZDirectConnection (QZConnection.QZDirectConnection): the connection of a site whose machine reaches the
// upload server over its own network. Nothing is brought up or taken down: the link is always reported up,
// so the connection manager treats dial-up and LAN sites alike. Its only state is the key given to Create,
// kept and never read.
// In QZConnection's object map: QZ_OBJECT_ENTRY(CoQZDirectConnection).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/glowpin.h"

#include <mutex>
#include <string>

class CoQZDirectConnection : public qz::ComClass<CoQZDirectConnection, IQZConnection,
                                                 qz::SupportsErrorInfo<IQZConnection>,  // ISupportErrorInfo
                                                 qz::FreeThreadedMarshaler>,            // IMarshal
                             public qz::ClassMethods<CoQZDirectConnection, IQZConnection> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDirectConnection,
      .progid = u"QZConnection.QZDirectConnection.1",
      .version_independent_progid = u"QZConnection.QZDirectConnection",
      .description = u"QZDirectConnection Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  // The text GetConnectionInfo answers, before and after Create alike.
  static constexpr char16_t kInfo[] = u"This is a direct connection.\n";

  // ---- IQZConnection -------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  HRESULT CheckStatusOfConnection() override;
  HRESULT GetConnectionInfo(BSTR* pbstrInfo) override;

  std::u16string RegKey() const;

 private:
  mutable std::mutex lock_;
  std::u16string reg_key_;  // guarded by lock_
};
