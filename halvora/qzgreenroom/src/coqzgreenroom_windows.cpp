// CoQZGreenRoom: the reset of a track's video windows when an act leaves it. Each device source of the track
// (or, when the track has none, of the wildcard track) is claimed for the present moment with the weakest
// priority, like an act claims it, set back as its clean-up settings say, and given back. A claim that does not
// own its device source (an act still uses it) touches nothing.
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "framework/qzerrors.h"

#include <algorithm>
#include <utility>

namespace {

constexpr LONG kWildcardTrack = 0x7FFFFFFF;

}  // namespace

RECT CoQZGreenRoom::DefaultVideoRect() {
  RECT rc{0, 0, 720, 480};
  const QZVideoFormat format = CurrentVideoFormat();
  if (format.mode == QZVideoFormat::kFixedSize) return RECT{format.first, format.second, format.third, format.fourth};
  RECT act{};
  bool sized = false;
  {
    std::lock_guard lock(running_lock_);
    for (const auto& [pointer, entry] : running_index_) {
      qz::ComPtr<IQZActSizing> sizing;
      if (!entry->Act() ||
          FAILED(entry->Act()->QueryInterface(&sizing)))
        continue;
      sized = SUCCEEDED(sizing->GetActSizeInfo(&act, nullptr));
      break;
    }
  }
  qz::DiscardErrorInfo();
  // An aspect side of 0 or less never reaches here (it is malformed where it is read).
  if (!sized || format.first <= 0 || format.second <= 0) return rc;
  rc.bottom = std::min<LONG>(act.top, 480);
  rc.right = std::min<LONG>(static_cast<LONG>(static_cast<int64_t>(rc.bottom - rc.top) * format.first / format.second),
                            720);
  LONG shift = 0;
  if (format.justify == QZVideoFormat::kCenter) shift = 360 - (rc.right - rc.left) / 2;
  if (format.justify == QZVideoFormat::kRight) shift = rc.left - rc.right + 720;
  rc.left += shift;
  rc.right += shift;
  return rc;
}

HRESULT CoQZGreenRoom::CleanUpVideoWindows(LONG track) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CleanUpVideoWindows");
  qz::ComPtr<IQZStageManager4> manager;
  LONG handle = -1;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    HRESULT got = GetControllingUnknown()->QueryInterface(&manager);
    if (FAILED(got))
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, got, u"Get Stage Manager").Param(u"IID", IID_IQZStageManager4).Throw();
    qz::ComPtr<IQZEnumDeviceSources> sources;
    LONG count = 0;
    qz::ChainIfFailed(manager->EnumDeviceSources(track, &sources, &count), manager, ctx, u"Enumerate device sources");
    if (count == 0) {
      qz::ChainIfFailed(manager->EnumDeviceSources(kWildcardTrack, &sources, &count), manager, ctx,
                        u"Enumerate device sources");
    }
    for (LONG i = 0; i < count; ++i) {
      tagQZDeviceSourceInfo info{};
      const HRESULT next = sources->Next(1, &info, nullptr);
      qz::ChainIfFailed(next, sources, ctx, u"Get next device source");
      if (next != S_OK) continue;
      qz::ComPtr<IUnknown> held = qz::ComPtr<IUnknown>::Adopt(info.pIUnknown);  // dropped with the record
      qz::ChainIfFailed(manager->RequestDeviceSourceHandle(info.lTrack, info.lIndex, -1, qz::CurrentFileTime(), 0,
                                                           &handle),
                        manager, ctx, u"Get device source handle");
      // An interface of the device for the handle: S_OK with it, or the request's result (its error dropped).
      HRESULT last = S_OK;
      const auto request = [&](auto& out) {
        last = manager->RequestDeviceInterface(handle, QZ_IID_PPV_ARGS(&out));
        if (FAILED(last)) qz::DiscardErrorInfo();
        return last == S_OK && out;
      };
      const auto sh = [](LONG v) { return static_cast<SHORT>(v); };  // the window keeps the low 16 bits
      if (info.lSizePosType == 1 || info.lSizePosType == 2) {
        qz::ComPtr<IQZSizePos> window;
        if (request(window)) {
          const RECT rc = info.lSizePosType == 1 ? info.rcSizePos : DefaultVideoRect();
          qz::ChainIfFailed(window->SetSizePos(sh(rc.left), sh(rc.top), sh(rc.right), sh(rc.bottom)), window, ctx,
                            u"Resize the Video Window");
        }
      }
      if (last != E_ACCESSDENIED) {
        if (info.lCropType == 1) {
          qz::ComPtr<IQZCrop> crop;
          if (request(crop)) {
            const RECT& rc = info.rcCrop;
            qz::ChainIfFailed(crop->SetCrop(sh(rc.left), sh(rc.top), sh(rc.right), sh(rc.bottom)), crop, ctx,
                              u"Crop the Video Window");
          }
        }
        qz::ComPtr<IQZShowHide> showHide;
        if (info.lShowHide != 0 && last != E_ACCESSDENIED && request(showHide)) {
          if (info.lShowHide == 1) qz::ChainIfFailed(showHide->Hide(), showHide, ctx, u"Hide the Video Window");
          if (info.lShowHide == 2) qz::ChainIfFailed(showHide->Show(), showHide, ctx, u"Show the Video Window");
        }
        qz::ComPtr<IQZVideoSelector> video;
        if (info.lVideoSource != 0 && last != E_ACCESSDENIED && request(video) &&
            info.lVideoSource == 1) {
          qz::ChainIfFailed(video->SelectVideoSource(u"satvideo"), video, ctx, u"Select the Video Source");
        }
        qz::ComPtr<IQZAudioSelector> audio;
        if (info.lAudioSource != 0 && last != E_ACCESSDENIED && request(audio)) {
          static constexpr const char16_t* kAudio[] = {nullptr, u"left", u"right", u"background"};
          if (info.lAudioSource >= 1 && info.lAudioSource <= 3) {
            qz::ChainIfFailed(audio->SelectAudioSource(kAudio[info.lAudioSource]), audio, ctx,
                              u"Select the Audio Source");
          }
        }
      }
      const LONG releasing = std::exchange(handle, -1);
      qz::ChainIfFailed(manager->ReleaseDeviceSourceHandle(releasing), manager, ctx, u"Release device source handle");
    }
  });
  if (FAILED(hr) && handle != -1 && manager) {
    CQZErrorInfoKeeper keep;
    if (FAILED(manager->ReleaseDeviceSourceHandle(handle))) qz::DiscardErrorInfo();
  }
  return hr;
}

HRESULT CoQZGreenRoom::CleanUpVideoWindows(const Entry& entry) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"CleanUpVideoWindows");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, entry != nullptr, u"pAQI");
    qz::ChainIfFailed(CleanUpVideoWindows(entry->Track()), ctx, u"Clean up video windows");
  });
}
