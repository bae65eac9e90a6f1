// CoQZFileReceiverTCP (Transvyn.QZFileReceiverTCP): the TCP file receiver as the command channel delivers
// it. Its socket properties are the texts and numbers given (resolved when the transfer connects); the
// transfer runs on its own thread from Run and tells the receive service when it ends. It may carry a
// command object of a class a site may rebuild, saved after its own form and run once the file is in place.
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
#include "qztcpclassparts.h"
#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"

#include <memory>

class CoQZFileReceiverTCP
    : public qz::ComClass<CoQZFileReceiverTCP, QZFileReceiverImpl<CoQZFileReceiverTCP>, QZSocketPropertiesTCPImpl<CoQZFileReceiverTCP>, IQZRegisterWithRxSvc,
                          QZPersistStreamImpl<CoQZFileReceiverTCP>,
                          qz::SupportsErrorInfo<IQZFileReceiver, IQZCommand, IQZMessage, IPersistStream,
                                                IQZSocketProperties, IQZRegisterWithRxSvc>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileReceiverTCP, IQZFileReceiver> {
  friend class QZFileReceiverImpl<CoQZFileReceiverTCP>;
  friend class QZSocketPropertiesTCPImpl<CoQZFileReceiverTCP>;

 public:
  static constexpr qz::CategoryInfo kCategories[] = {kCategoryTransvynObjects, kCategoryTransvynMessageObjects,
                                                      kCategoryTransvynCommandObjects,
                                                      kCategoryTransvynSiteCommandObjects};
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
  HRESULT MyName(BSTR* pbstrName) override;
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  class Engine;
  Engine& Transfer() { return *engine_; }
  std::unique_ptr<Engine> engine_;
};
