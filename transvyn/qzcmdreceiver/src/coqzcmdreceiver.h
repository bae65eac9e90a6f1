// CoQZCmdReceiver (Transvyn.QZCmdReceiver): listens on one multicast group and port for command datagrams,
// rebuilds each command object from the datagram and deals with it at once on its socket thread (immediate
// commands), hands clock commands to the process's clock updater, or queues the others on the receive service.
// Its name (MyName) says what it hears: local address, port and group; a datagram longer than FragmentSize
// is dropped with a "Malformed fragment" record, at most once a minute.
// Run and Stop change what the site hears: from another process (a look-up in the receive service's registry
// hands a running receiver out) only root and the site's accounts call them (framework/qzsitecaller.h).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"

#include <memory>

class CoQZCmdReceiver
    : public qz::ComClass<CoQZCmdReceiver, IQZCommand, IQZTelePrompterAccess, IQZRegisterWithRxSvc,
                          IQZSocketProperties, QZPersistStreamImpl<CoQZCmdReceiver>,
                          qz::SupportsErrorInfo<IQZCommand, IQZMessage, IQZRegisterWithRxSvc, IPersistStream,
                                                IQZSocketProperties>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZCmdReceiver, IQZCommand> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZCmdReceiver,
      .progid = u"Transvyn.QZCmdReceiver",
      .description = u"QZCmdReceiver Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynReceiverCategories,
      .aggregatable = false,
  };

  CoQZCmdReceiver();
  ~CoQZCmdReceiver();
  void FinalRelease();

  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT SetData(IQZTelePrompter* pTelePrompter) override;
  HRESULT MyName(BSTR* pbstrName) override;
  HRESULT put_LocalAddress(BSTR bstrAddress) override;
  HRESULT get_LocalAddress(BSTR* pbstrAddress) override;
  HRESULT put_LocalPort(LONG nPort) override;
  HRESULT get_LocalPort(LONG* pnPort) override;
  HRESULT put_RemoteAddress(BSTR bstrAddress) override;
  HRESULT get_RemoteAddress(BSTR* pbstrAddress) override;
  HRESULT put_RemotePort(LONG nPort) override;
  HRESULT get_RemotePort(LONG* pnPort) override;
  HRESULT put_MulticastScope(LONG nTTL) override;
  HRESULT get_MulticastScope(LONG* pnTTL) override;

  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};
