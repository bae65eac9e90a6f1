// CoQZConnectionManager (QZConnectionManager.QZConnectionManager): the agent's one way to its upload server.
// Each Connect reads the configured connections under <agent key>\Connections, tries them in the order of
// their dial sequence, brings each up through its connection object (the dial-up or the LAN connection of
// QZConnection, created in process and no other class) and accepts it only once an FTP login to its
// destination server has passed. It then answers the agent's questions about the open connection and takes
// it down on request.
// In QZConnectionManager's object map: QZ_OBJECT_ENTRY(CoQZConnectionManager).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/glowpin.h"

#include <map>
#include <mutex>
#include <string>

class CoQZConnectionManager
    : public qz::ComClass<CoQZConnectionManager, IQZConnectionManager,
                          qz::SupportsErrorInfo<IQZConnectionManager>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                   // IMarshal
      public qz::ClassMethods<CoQZConnectionManager, IQZConnectionManager> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZConnectionManager,
      .progid = u"QZConnectionManager.QZConnectionManager.1",
      .version_independent_progid = u"QZConnectionManager.QZConnectionManager",
      .description = u"QZConnectionManager Class",
      .threading_model = qz::ThreadingModel::kFree,
  };

  ~CoQZConnectionManager() override;

  // ---- IQZConnectionManager -----------------------------------------------------------------------------
  HRESULT Create(LPCWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT Connect() override;
  HRESULT Disconnect() override;
  HRESULT CheckStatusOfConnection() override;
  HRESULT GetConnectionInfo(BSTR* pConnInfo) override;
  HRESULT GetCost(BSTR* pbstrCost) override;
  HRESULT GetInterval(DWORD* pdwInterval) override;
  HRESULT GetDestinationPath(BSTR* pbstrPath) override;

  // The FTP server of a destination path: its first component, leading separators dropped ("\\host\dir",
  // "/host/dir" and "host" all give "host"); empty when there is none.
  static std::u16string HostOfDestination(std::u16string_view path);

 private:
  struct ConnectionRecord {
    std::u16string clsid;
    double cost = 0.0;
    DWORD interval = 1;  // seconds, never 0
    DWORD dial_sequence = 0;
    std::u16string name;
    std::u16string phone_number;
    std::u16string destination_path;
  };

  // The steps below run with lock_ held.
  HRESULT LoadConnectionInfo(LPCWSTR pwszRegistryKey);
  void LoadRootSettings(const CQZMethodContext& ctx, const std::u16string& root);
  HRESULT ExecuteConnection(LPCWSTR pwszRegistryKey, LPCWSTR pwszClassID);
  HRESULT CompareConnStatusFlags() const;
  HRESULT OpenFTPConnection();
  HRESULT DisconnectHeld(const CQZMethodContext& ctx);
  HRESULT DisconnectLogged();  // Disconnect's frame: failures logged, E_FAIL answered
  void ForgetCredentials();

  std::mutex lock_;  // one caller at a time; guards every member below
  std::u16string reg_key_;
  std::map<std::u16string, ConnectionRecord> m_mapConnectionList;
  qz::ComPtr<IQZConnection> m_pConnection;
  DWORD connected_ = 0;
  std::u16string destination_path_;
  std::u16string nt_user_;
  std::u16string nt_password_;  // a secret: wiped when replaced or let go, never logged
  DWORD retries_ = 1;
  DWORD billing_interval_ = 0;
  double cost_per_second_ = 0.0;
};
