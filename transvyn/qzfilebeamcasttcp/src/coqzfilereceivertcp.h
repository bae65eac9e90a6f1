// CoQZFileReceiverTCP (Transvyn.QZFileReceiverTCP): the TCP file receiver as the command channel delivers
// it. Its socket properties are the texts and numbers given (resolved when the transfer connects); the
// transfer runs on its own thread from Run and tells the receive service when it ends. It may carry a
// command object of a class a site may rebuild, saved after its own form and run once the file is in place.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"

#include <memory>

class CoQZFileReceiverTCP
    : public qz::ComClass<CoQZFileReceiverTCP, IQZFileReceiver, IQZSocketProperties, IQZRegisterWithRxSvc,
                          QZPersistStreamImpl<CoQZFileReceiverTCP>,
                          qz::SupportsErrorInfo<IQZFileReceiver, IQZCommand, IQZMessage, IPersistStream,
                                                IQZSocketProperties, IQZRegisterWithRxSvc>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileReceiverTCP, IQZFileReceiver> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {
      {CATID_TransvynObjects, u"Transvyn Objects"},
      {CATID_TransvynMessageObjects, u"Transvyn Message Objects"},
      {CATID_TransvynCommandObjects, u"Transvyn Command Objects"},
      {CATID_TransvynSiteCommandObjects, u"Transvyn Site Command Objects"},
  };
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFileReceiverTCP,
      .progid = u"Transvyn.QZFileReceiverTCP.1",
      .version_independent_progid = u"Transvyn.QZFileReceiverTCP",
      .description = u"QZFileReceiverTCP Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
      .typelib = LIBID_QZFileBeamcastTCP,
  };

  CoQZFileReceiverTCP();
  ~CoQZFileReceiverTCP();
  void FinalRelease();

  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT put_DestinationPath(BSTR bstrDestPath) override;
  HRESULT get_DestinationPath(BSTR* pbstrDestPath) override;
  HRESULT put_FragmentSize(LONG nFragmentSize) override;
  HRESULT put_FileSizeLow(DWORD dwSize) override;
  HRESULT put_FileSizeHigh(DWORD dwSize) override;
  HRESULT put_FileVersion(LONG nVersion) override;
  HRESULT get_FileVersion(LONG* pnVersion) override;
  HRESULT put_TransmissionID(LONG nTxID) override;
  HRESULT get_TransmissionID(LONG* pnTxID) override;
  HRESULT put_ArrivalCommand(BSTR bstrCommand) override;
  HRESULT get_ArrivalCommand(BSTR* pbstrCommand) override;
  HRESULT put_Command(IQZCommand* pCommand) override;
  HRESULT put_CompressionFlag(LONG bFlag) override;
  HRESULT get_CompressionFlag(LONG* pbFlag) override;
  HRESULT put_DefragmentFlag(LONG bFlag) override;
  HRESULT get_DefragmentFlag(LONG* pbFlag) override;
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
  HRESULT MyName(BSTR* pbstrName) override;
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};
