// CoQZSTBGraphic's fader: FadeBits records the runs of pixels that differ from the new ones, and the fader
// thread moves each of them one step toward its target every fade interval until all have arrived.
#include "base/lasterror.h"
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "halvora/surfacerect.h"
#include "stbcodes.h"

#include <algorithm>

namespace {

constexpr size_t kRunPixels = 10;

using qz::surface::RaiseRect;

// One step of a channel: c + (target - c) / n, the division truncating toward zero.
DWORD Step(DWORD current, DWORD target, LONG n) {
  DWORD out = 0;
  for (int shift = 0; shift <= 24; shift += 8) {
    const LONG c = static_cast<LONG>((current >> shift) & 0xFF), t = static_cast<LONG>((target >> shift) & 0xFF);
    out |= static_cast<DWORD>(c + (t - c) / n) << shift;
  }
  return out;
}

}  // namespace

HRESULT CoQZSTBGraphic::SetFadeTransitionSteps(LONG lSteps) {
  return MethodOf<IQZGraphicFade>(u"SetFadeTransitionSteps", [&](const CQZMethodContext& ctx) {
    const LONG used = std::clamp(lSteps, kFadeMinSteps, kFadeMaxSteps);
    if (used != lSteps) {
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, S_OK, u"Fade step count out of range: the nearest is used",
                    qz::kCategoryStatus)
          .Param(u"lSteps", lSteps)
          .Param(u"Used", used)
          .Log();
    }
    fade_steps_ = used;
  });
}

HRESULT CoQZSTBGraphic::SetFadeTransitionInterval(LONG lInterval) {
  return MethodOf<IQZGraphicFade>(u"SetFadeTransitionInterval", [&](const CQZMethodContext&) {
    fade_interval_ = std::max(lInterval, kFadeMinIntervalMs);
  });
}

HRESULT CoQZSTBGraphic::FadeBits(RECT rcDest, IQZGraphic* pSource, POINT ptSource) {
  return MethodOf<IQZGraphicFade>(u"FadeBits", [&](const CQZMethodContext& ctx) {
    if (!IsRunning(QZ_FADER_THREAD)) {
      const HRESULT hr = StartThread(QZ_FADER_THREAD);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread(QZ_FADER_THREAD)").Throw();
    }
    LONG ox = 0, oy = 0;
    qz::ChainIfFailed(GetOrigin(&ox, &oy), OwnKey(), ctx, u"GetOrigin");
    LONG left = rcDest.left - ox, top = rcDest.top - oy;
    LONG width = rcDest.right - rcDest.left, height = rcDest.bottom - rcDest.top;
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    // Clipped to the surface, the source point moving with what is cut at the left and top.
    LONG srcX = ptSource.x, srcY = ptSource.y, right = 0, bottom = 0;
    const bool inside = qz::surface::ClipSpan(left, right, width, m_nWidth, &srcX) &&
                        qz::surface::ClipSpan(top, bottom, height, m_nHeight, &srcY);
    if (!inside) {
      qz::ErrorItem(ctx, qz::stb::kMsgRectangle, E_FAIL, u"Check Extents")
          .Param(u"LEFT", left)
          .Param(u"TOP", top)
          .Param(u"WIDTH", width)
          .Param(u"HEIGHT", height)
          .Throw();
    }
    // The new pixels first, each row through the source's own GetBits (which takes the source's lock), so no
    // lock of the source is held while the overlay's pixels are locked. Rows of any width.
    std::vector<DWORD> rows(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::vector<LONG> counts(static_cast<size_t>(height));
    for (LONG r = 0; r < height; ++r) {
      LONG n = 0;
      qz::ChainIfFailed(pSource->GetBits(srcX, srcY + r, width, rows.data() + static_cast<size_t>(r) * width, &n),
                        pSource, ctx, u"Get Bits");
      counts[static_cast<size_t>(r)] = std::clamp<LONG>(n, 0, width);
    }

    std::lock_guard fade(fade_mutex_);
    fade_list_.clear();  // a fade in progress stops where it is; its pixels take part below
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, RECT{left, top, left + width, top + height}, 0), ctx,
                      u"InternalGetBitsPtrLock");
    const LONG steps = fade_steps_;
    for (LONG r = 0; r < height; ++r) {
      const DWORD* fresh = rows.data() + static_cast<size_t>(r) * width;
      const DWORD* shown = bits + static_cast<size_t>(r) * pitch;
      FadeRun run;
      const auto close = [&] {
        if (run.count) fade_list_.push_back(run);
        run = FadeRun{};
      };
      for (LONG i = 0; i < counts[static_cast<size_t>(r)]; ++i) {
        if (fresh[i] == shown[i]) {
          close();
          continue;
        }
        if (!run.count) {
          run.x = left + i;
          run.y = top + r;
          run.remaining = steps;
        }
        run.targets[run.count++] = fresh[i];
        if (run.count == kRunPixels) close();
      }
      close();
    }
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, 0), ctx, u"InternalGetBitsPtrUnlock");
    fade_start_.Set();
  });
}

HRESULT CoQZSTBGraphic::FaderUpdate() {
  CQZMethodContext ctx(kClassInfo.clsid, u"FaderUpdate");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard fade(fade_mutex_);
    for (auto it = fade_list_.begin(); it != fade_list_.end();) {
      FadeRun& run = *it;
      DWORD* bits = nullptr;
      DWORD pitch = 0;
      std::lock_guard pixels(m_csPixels);
      qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, RECT{run.x, run.y, run.x + run.count, run.y + 1}, 0),
                        ctx, u"InternalGetBitsPtrLock");
      // The step count is kept to 1 .. 255 when it is set, so the division always has a divisor.
      const LONG n = std::max<LONG>(run.remaining, 1);
      for (BYTE i = 0; i < run.count; ++i) bits[i] = Step(bits[i], run.targets[i], n);
      qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, 0), ctx, u"InternalGetBitsPtrUnlock");
      it = --run.remaining <= 0 ? fade_list_.erase(it) : it + 1;
    }
  });
}

DWORD CoQZSTBGraphic::Run(SHORT index) {
  switch (index) {
    case QZ_READER_THREAD:
      return RunReaderThread();
    case QZ_WRITER_THREAD:
      return RunWriterThread();
    case QZ_FADER_THREAD:
      return RunFaderThread();
    default:
      return CQZMultiThread::Run(index);
  }
}

DWORD CoQZSTBGraphic::RunFaderThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunFaderThread");
  const HRESULT result = qz::FunctionFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL)) {
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    }
    const CQZWaitHandles handles{StopEvent(QZ_FADER_THREAD), fade_start_.Get()};
    for (;;) {
      bool pending;
      {
        std::lock_guard fade(fade_mutex_);
        pending = !fade_list_.empty();
      }
      const DWORD timeout = pending ? static_cast<DWORD>(std::max(fade_interval_.load(), kFadeMinIntervalMs)) : INFINITE;
      const int fired = handles.Wait(timeout);
      if (fired == 0) return;
      if (fired == -2) {
        qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Log();
        return;
      }
      qz::LogIfFailed(FaderUpdate(), ctx, u"FaderUpdate");
    }
  });
  return SUCCEEDED(result) ? 0 : static_cast<DWORD>(result);
}
