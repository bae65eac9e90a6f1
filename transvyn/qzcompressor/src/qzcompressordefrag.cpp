// CoQZCompressor::DefragmentImmediate: one file made contiguous on its volume (qzcompressor/qzdefragment.h,
// qzlinuxvolume.h). The zone-end cache is kept per volume for the whole process.
#include "base/utf.h"
#include "qzcompressor/coqzcompressor.h"
#include "framework/qzmethodframe.h"
#include "qzcompressorcodes.h"
#include "qzlinuxvolume.h"

namespace {

// Opens the volume for a file's UTF-8 path, hands it to the defragmenting routine and raises a
// failure as a status item. The zone-end cache is a function-local static, built at first use and
// shared by all callers.
qz::compressor::QZZoneEndCache& ZoneEnds() {
  static qz::compressor::QZZoneEndCache cache;
  return cache;
}

HRESULT DefragmentInternal(const std::u16string& path) {
  const std::string file = qz::ToUtf8(path);
  qz::compressor::QZLinuxVolume volume;
  if (HRESULT hr = volume.Open(file); FAILED(hr)) return hr;
  // The flag is true for an absolute path such as "/data/a"; testing empty() first keeps front()
  // valid.
  return qz::compressor::DefragmentOnVolume(volume, !file.empty() && file.front() == '/', ZoneEnds());
}

}  // namespace

HRESULT CoQZCompressor::DefragmentImmediate(LPWSTR wszSrc) {
  return MethodOf<IQZCompressor>(u"DefragmentImmediate", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, wszSrc != nullptr, u"wszSrc");
    const HRESULT hr = DefragmentInternal(wszSrc);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::compressor::kMsgDefragment, hr, u"Defragmenting file after arrival", qz::kCategoryStatus)
          .Param(u"Filename", std::u16string(wszSrc))
          .Throw();
    }
    // Success codes are passed on unchanged.
    return hr;
  });
}
