// CoQZFileTransmitterTCP (Transvyn.QZFileTransmitterTCP): the TCP file transmitter as the sending side
// drives it: configured through its properties or option rows, InitiateSocket listens on a port the system
// chooses, Run opens the accept window, each SendFragment streams the next chunk, Stop closes everything.
// Its socket properties are the texts and numbers given, resolved when the socket is set up.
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

class CoQZFileTransmitterTCP
    : public qz::ComClass<CoQZFileTransmitterTCP, IQZFileTransmitter, IQZFileTransmitterTCP, IQZTelePrompterAccess,
                          QZSocketPropertiesTCPImpl<CoQZFileTransmitterTCP>, QZPersistStreamImpl<CoQZFileTransmitterTCP>,
                          qz::SupportsErrorInfo<IQZFileTransmitter, IQZCommand, IQZMessage, IQZSocketProperties,
                                                IQZTelePrompterAccess, IPersistStream>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileTransmitterTCP, IQZFileTransmitter> {
 public:
  static constexpr qz::CategoryInfo kCategories[] = {kCategoryTransvynObjects, kCategoryTransvynMessageObjects,
                                                      kCategoryTransvynCommandObjects};
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFileTransmitterTCP,
      .progid = u"Transvyn.QZFileTransmitterTCP.1",
      .version_independent_progid = u"Transvyn.QZFileTransmitterTCP",
      .description = u"QZFileTransmitterTCP Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kCategories,
      .typelib = LIBID_QZFileBeamcastTCP,
  };

  CoQZFileTransmitterTCP();
  ~CoQZFileTransmitterTCP();
  void FinalRelease();

  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT put_SourcePath(BSTR bstrSourcePath) override;
  HRESULT get_SourcePath(BSTR* pbstrSourcePath) override;
  HRESULT put_FragmentSize(DWORD dwFragmentSize) override;
  HRESULT get_FragmentSize(DWORD* pdwFragmentSize) override;
  HRESULT get_FragmentCount(DWORD* pdwFragmentCount) override;
  HRESULT get_FileSizeLow(DWORD* pdwSize) override;
  HRESULT get_FileSizeHigh(DWORD* pdwSize) override;
  HRESULT put_TransmissionID(LONG nTxID) override;
  HRESULT get_TransmissionID(LONG* pnTxID) override;
  HRESULT SendFragment(DWORD dwFragmentNumber) override;
  HRESULT InitiateSocket() override;
  HRESULT SetData(IQZTelePrompter* pTelePrompter) override;
  // The listening port is always the system's choice: the value given is only kept.
  HRESULT put_LocalPort(LONG nPort) override;
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  friend class QZSocketPropertiesTCPImpl<CoQZFileTransmitterTCP>;
  class Engine;
  Engine& Transfer() { return *engine_; }
  std::unique_ptr<Engine> engine_;
};
