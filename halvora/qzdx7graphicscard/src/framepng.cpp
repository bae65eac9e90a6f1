// WriteFramePng: a display frame written through the PNG image-file class; see framepng.h.
#include "framepng.h"

#include "com/activation.h"
#include "com/persist.h"
#include "idl/halvora.h"

#include <cstdint>
#include <vector>

HRESULT WriteFramePng(const qz::ddraw::Frame& frame, const std::u16string& path) {
  const uint64_t count = uint64_t{frame.width} * frame.height;
  if (count == 0 || frame.width > INT32_MAX || frame.height > INT32_MAX || frame.pixels.size() < count)
    return E_INVALIDARG;
  // Declared before the image, which uses it as its pixels until it goes.
  std::vector<DWORD> pixels(frame.pixels.begin(), frame.pixels.begin() + static_cast<ptrdiff_t>(count));
  for (DWORD& p : pixels) p |= 0xFF000000u;

  qz::ComPtr<IQZGraphic> image;
  HRESULT hr = CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IQZGraphic,
                                image.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  hr = image->Create(static_cast<LONG>(frame.width), static_cast<LONG>(frame.height), pixels.data());
  if (FAILED(hr)) return hr;
  qz::ComPtr<IPersistFile> file;
  hr = image->QueryInterface(&file);
  if (FAILED(hr)) return hr;
  return file->Save(path.c_str(), FALSE);
}
