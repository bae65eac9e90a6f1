// CoQZFilterMask (Halvora.QZFilterMask): a rectangle of weight bytes, one per pixel, made blank or from the
// green channel of a region of a surface. Filters read and write the bytes in place through GetMaskDataPtr.
// No lock: a mask is made and filled by one thread before filters use it, and not re-made while one does.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <cstdint>
#include <memory>

class CoQZFilterMask : public qz::ComClass<CoQZFilterMask, IQZFilterMask, qz::SupportsErrorInfo<IQZFilterMask>,
                                           qz::FreeThreadedMarshaler>,
                       public qz::ClassMethods<CoQZFilterMask, IQZFilterMask> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZFilterMask,
      .progid = u"Halvora.QZFilterMask",
      .description = u"QZFilterMask Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
      .aggregatable = false,
  };

  // The largest mask: as many bytes as a surface of the same size has pixels, width x height x 4 bytes of
  // pixels being at most 2 GB less one byte.
  static constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;

  void FinalRelease();

  // ---- IQZFilterMask ---------------------------------------------------------------------------------------
  HRESULT Create(LONG nWidth, LONG nHeight, DWORD dwFlags) override;
  HRESULT CreateFromGraphic(IQZGraphic* pGraphic, LONG nX, LONG nY, LONG nWidth, LONG nHeight, DWORD dwLow,
                            DWORD dwHigh, DWORD dwFlags) override;
  HRESULT GetMaskDataPtr(BYTE** ppbData) override;
  HRESULT GetSize(LONG* pnWidth, LONG* pnHeight) override;
  HRESULT SetMask(LONG, LONG, LONG, BYTE*) override { return E_NOTIMPL; }
  HRESULT SetMaskRow(LONG, LONG, LONG, BYTE) override { return E_NOTIMPL; }
  HRESULT SetMaskColumn(LONG, LONG, LONG, BYTE) override { return E_NOTIMPL; }
  HRESULT SetMaskRect(LONG, LONG, LONG, LONG, BYTE) override { return E_NOTIMPL; }
  HRESULT GetMask(LONG, LONG, LONG, BYTE*) override { return E_NOTIMPL; }

 private:
  std::unique_ptr<BYTE[]> m_pbMaskData;  // width x height bytes, rows top first; null until the first Create
  LONG m_nWidth = 0, m_nHeight = 0;
};
