// CoQZFileReceiver (Transvyn.QZFileReceiver): the multicast file receiver as the command channel delivers
// it: its file description and socket properties, its persisted form, and Run/Stop on the receive service's
// threads. The transfer itself is QZFileReceiver's; this class reaches the site through the receive service
// (CommandFinished, the compressor) and the site database.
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
#include "qzbeamclassparts.h"
#include "qzfilebeamcast/qzfilereceiver.h"

#include <memory>

class CoQZFileReceiver
    : public qz::ComClass<CoQZFileReceiver, QZFileReceiverImpl<CoQZFileReceiver>, QZSocketPropertiesImpl<CoQZFileReceiver>, IQZRegisterWithRxSvc,
                          QZPersistStreamImpl<CoQZFileReceiver>,
                          qz::SupportsErrorInfo<IQZFileReceiver, IQZCommand, IQZMessage, IPersistStream,
                                                IQZSocketProperties, IQZRegisterWithRxSvc>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileReceiver, IQZFileReceiver> {
  friend class QZFileReceiverImpl<CoQZFileReceiver>;
  friend class QZSocketPropertiesImpl<CoQZFileReceiver>;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFileReceiver,
      .progid = u"Transvyn.QZFileReceiver",
      .description = u"QZFileReceiver Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynReceiverCategories,
  };

  CoQZFileReceiver();
  ~CoQZFileReceiver();
  void FinalRelease();

  // ---- IQZCommand ------------------------------------------------------------------------------------------
  HRESULT Run() override;
  HRESULT Stop() override;
  // ---- IQZRegisterWithRxSvc --------------------------------------------------------------------------------
  HRESULT MyName(BSTR* pbstrName) override;
  // ---- persisted form --------------------------------------------------------------------------------------
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  class Engine;
  Engine& Transfer() { return *engine_; }
  std::unique_ptr<Engine> engine_;
};
