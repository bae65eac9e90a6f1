// CoQZFileReceiver (Transvyn.QZFileReceiver): the multicast file receiver as the command channel delivers
// it: its file description and socket properties, its persisted form, and Run/Stop on the receive service's
// threads. The transfer itself is QZFileReceiver's; this class reaches the site through the receive service
// (CommandFinished, the compressor) and the site database.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "qzfilebeamcast/qzfilereceiver.h"

#include <memory>

class CoQZFileReceiver
    : public qz::ComClass<CoQZFileReceiver, IQZFileReceiver, IQZSocketProperties, IQZRegisterWithRxSvc,
                          QZPersistStreamImpl<CoQZFileReceiver>,
                          qz::SupportsErrorInfo<IQZFileReceiver, IQZCommand, IQZMessage, IPersistStream,
                                                IQZSocketProperties, IQZRegisterWithRxSvc>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileReceiver, IQZFileReceiver> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {
      {CATID_TransvynObjects, u"Transvyn Objects"},
      {CATID_TransvynMessageObjects, u"Transvyn Message Objects"},
      {CATID_TransvynCommandObjects, u"Transvyn Command Objects"},
      {CATID_TransvynSiteCommandObjects, u"Transvyn Site Command Objects"},
      {CATID_ControlsSafeForPersistence, u"Controls safely persistable"},
  };
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFileReceiver,
      .progid = u"Transvyn.QZFileReceiver",
      .description = u"QZFileReceiver Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
  };

  CoQZFileReceiver();
  ~CoQZFileReceiver();
  void FinalRelease();

  // ---- IQZCommand ------------------------------------------------------------------------------------------
  HRESULT Run() override;
  HRESULT Stop() override;
  // ---- IQZFileReceiver -------------------------------------------------------------------------------------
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
  // ---- IQZSocketProperties ---------------------------------------------------------------------------------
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
  // ---- IQZRegisterWithRxSvc --------------------------------------------------------------------------------
  HRESULT MyName(BSTR* pbstrName) override;
  // ---- persisted form --------------------------------------------------------------------------------------
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  class Engine;
  std::unique_ptr<Engine> engine_;
};
