// CoQZCmdTransmitter (Transvyn.QZCmdTransmitter): persists one command object into one datagram and sends
// it to a group (or any address) and port.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"

#include <memory>

class CoQZCmdTransmitter
    : public qz::ComClass<CoQZCmdTransmitter, IQZCmdTransmitter, IQZSocketProperties,
                          qz::SupportsErrorInfo<IQZCmdTransmitter, IQZCommand, IQZMessage, IQZSocketProperties>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZCmdTransmitter, IQZCmdTransmitter> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZCmdTransmitter,
      .progid = u"Transvyn.QZCmdTransmitter",
      .version_independent_progid = u"Transvyn.QZCmdTransmitter",
      .description = u"QZCmdTransmitter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynTransmitterCategories,
  };

  CoQZCmdTransmitter();
  ~CoQZCmdTransmitter();
  void FinalRelease();

  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT Send() override;
  HRESULT put_Command(IQZCommand* pCmd) override;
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

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
  qz::ComPtr<IQZCommand> command_;
};
