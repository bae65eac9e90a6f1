// CoQZFileTransmitter (Transvyn.QZFileTransmitter): the multicast file transmitter as the sending side
// drives it: configured through its properties or option rows, Run makes its socket, each SendFragment sends
// the fragment the caller picks. The sending is QZFileTransmitter's.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "qzbeamclassparts.h"
#include "qzfilebeamcast/qzfiletransmitter.h"

// Combines the transmitter's own interface with shared templates for socket properties and
// persistence, all working on the single engine tx_. The free-threaded marshaler lets other
// apartments in the process call it directly, so methods may arrive on any thread.
class CoQZFileTransmitter
    : public qz::ComClass<CoQZFileTransmitter, IQZFileTransmitter, IQZTelePrompterAccess,
                          QZSocketPropertiesImpl<CoQZFileTransmitter>,
                          QZPersistStreamImpl<CoQZFileTransmitter>,
                          qz::SupportsErrorInfo<IQZFileTransmitter, IQZCommand, IQZMessage, IQZSocketProperties,
                                                IQZTelePrompterAccess, IPersistStream>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZFileTransmitter, IQZFileTransmitter> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFileTransmitter,
      .progid = u"Transvyn.QZFileTransmitter",
      .description = u"QZFileTransmitter Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynTransmitterCategories,
  };

  void FinalRelease();

  // Run and Stop report their errors under IQZCommand, not IQZFileTransmitter.
  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT put_SourcePath(BSTR bstrSourcePath) override;
  HRESULT get_SourcePath(BSTR* pbstrSourcePath) override;
  // Zero is refused, since a fragment count cannot be formed from it.
  HRESULT put_FragmentSize(DWORD dwFragmentSize) override;
  HRESULT get_FragmentSize(DWORD* pwFragmentSize) override;
  // Needs a nonzero fragment size; the output is set to 0 before anything can fail.
  HRESULT get_FragmentCount(DWORD* pwFragmentCount) override;
  HRESULT get_FileSizeLow(DWORD* pdwSize) override;
  HRESULT get_FileSizeHigh(DWORD* pdwSize) override;
  HRESULT put_TransmissionID(LONG nTxID) override;
  HRESULT get_TransmissionID(LONG* pnTxID) override;
  HRESULT SendFragment(DWORD dwFragmentNumber) override;
  // Returns S_FALSE when a required option is missing; FragmentSize is optional.
  HRESULT SetData(IQZTelePrompter* pTelePrompter) override;
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  // The template reaches the engine through Transfer, which is private.
  friend class QZSocketPropertiesImpl<CoQZFileTransmitter>;
  qz::beam::QZFileTransmitter& Transfer() { return tx_; }
  // Held by value, so it lives exactly as long as the COM object; FinalRelease stops it first.
  qz::beam::QZFileTransmitter tx_;
};
