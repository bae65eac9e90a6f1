// CoQZSTBGraphic's flicker-filter settings and restarts: the writer reads the settings from its card's device
// key when it starts; a failing hardware filter restarts the rendering service (counted in "FFRestarts" first)
// until the restarts allowed are used up, and then, when the filter is optional, goes on without it.
//
// A count that cannot be written (a store this account may not write, a failing one) is recorded and kept in
// this process for every overlay of the card, in place of what the key still holds for as long as it holds that.
// A restart the next run could not know of would repeat without bound: the service is then not restarted, and
// the failure counts as a restart made within this run (the next pass tries the filter again), so the count
// still reaches FFRestartsMax and the filter is dropped (or reported) as it would be across runs.
#include "coqzstbcard.h"
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "stbcodes.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "framework/qzcreateinstance.h"
#include "halvora/surfacerect.h"
#include "services/services.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr DWORD kMsgOpenKey = 0xC0001008;
constexpr DWORD kMsgQueryValue = 0xC000100A;
constexpr DWORD kMsgCloseKey = 0xC000105D;
constexpr DWORD kMsgFilterDropped = 0x8000216D;
constexpr DWORD kMsgCannotDisable = 0xC000216C;
constexpr DWORD kMsgRestartStarted = 0x80002163;
using qz::stb::kMsgRestartNotStarted;
constexpr DWORD kMsgKeysMissing = 0xC000216F;
constexpr LONG kCategorySystem = 3;

constexpr DWORD kMsgWriteValue = 0xC0001032;

HRESULT Win32Result(LONG rc) { return HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// The restart counts this process made that the cards' keys do not hold (their writes failed), by device key:
// each stands in for what its key held then, while the key still holds that.
struct KeptCount {
  std::optional<DWORD> stored;
  DWORD count = 0;
};
std::mutex g_restarts_lock;
// Serialises the restart step of all overlays (taken before g_restarts_lock): a failure is counted once, and
// one restart at most is asked for.
std::mutex g_restart_step_lock;
std::map<std::u16string, KeptCount>& KeptRestarts() {  // guarded by g_restarts_lock
  static auto* kept = new std::map<std::u16string, KeptCount>;  // for the life of the process
  return *kept;
}

// The count in force for a key that holds `stored` (caller holds g_restarts_lock): the kept one, else `count`.
DWORD RestartsInForce(const std::u16string& key, const std::optional<DWORD>& stored, DWORD count) {
  auto& kept = KeptRestarts();
  const auto it = kept.find(key);
  if (it == kept.end()) return count;
  if (it->second.stored == stored) return it->second.count;
  kept.erase(it);
  return count;
}

}  // namespace

std::u16string CoQZSTBGraphic::DeviceKey() const {
  // The card this overlay lives on hands over its own key, so two cards keep their own counts.
  if (const auto* card = dynamic_cast<const CoQZSTBCard*>(m_pSTBCard.Get())) return card->DeviceKey();
  return {};
}

void CoQZSTBGraphic::ReadFlickerSettings() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunWriterThread");
  const std::u16string path = DeviceKey();
  qz::ScopedRegKey key;
  const LONG opened = path.empty() ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str());
  if (opened != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgOpenKey, Win32Result(opened), u"Open Device Key").Param(u"RegKey", path).Log();
    return;
  }
  // A value that cannot be read keeps the setting; the restart values say so twice.
  const auto read = [&](const char16_t* name, std::u16string_view step, DWORD* value, bool keys) {
    const LONG rc = qz::RegReadDword(key.Get(), name, value);
    if (rc == ERROR_SUCCESS) return true;
    qz::ErrorItem(ctx, kMsgQueryValue, Win32Result(rc), step).Param(u"RegKey", path).Param(u"RegValue", name).Log();
    if (keys) qz::ErrorItem(ctx, kMsgKeysMissing, Win32Result(rc), u"FlickerFilter Registry Keys Missing").Param(u"Keys", name).Log();
    return false;
  };
  DWORD on = filter_on_ ? 1 : 0, optional = filter_optional_ ? 1 : 0;
  if (read(u"Flicker Filter", u"Query Flicker Filter", &on, false)) filter_on_ = on != 0;
  if (read(u"FlickerFilterOptional", u"Query FlickerFilterOptional", &optional, false)) filter_optional_ = optional != 0;
  if (!filter_optional_) filter_on_ = true;
  restart_max_ = 0;
  read(u"FFRestartsMax", u"Query FFRestartsMax", &restart_max_, true);
  if (!read(u"FFRestarts", u"Query FFRestarts", &restart_count_, true)) {
    restarts_enabled_ = false;
    return;
  }
  stored_restarts_ = restart_count_;
  {
    std::lock_guard hold(g_restarts_lock);
    restart_count_ = RestartsInForce(path, stored_restarts_, restart_count_);
  }
  DWORD enabled = 0;
  // Restarts need the rendering service to be known to the service layer, which starts it again.
  if (read(u"FFRestartsEnabled", u"Query FFRestartsEnabled", &enabled, true)) {
    restarts_enabled_ = enabled != 0 && qz::services::IsServiceRecorded(kRenderingService);
  } else {
    restarts_enabled_ = false;
  }
  key.Close();
  if (restart_count_ != 0 && restart_count_ == restart_max_ && filter_optional_ && filter_on_) {
    qz::LogIfFailed(HandleFlickerFilterError(), ctx, u"HandleFlickerFilterError");
  }
}

bool CoQZSTBGraphic::WriteRestartCount(const CQZMethodContext& ctx, DWORD count, std::u16string_view what) {
  const std::u16string path = DeviceKey();
  qz::ScopedRegKey key;
  LONG rc = path.empty() ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE);
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgOpenKey, Win32Result(rc), u"Open FFRestarts Device Key WRITE failed. " + std::u16string(what))
        .Param(u"RegKey", path)
        .Param(u"RegValue", u"FFRestarts")
        .Log();
  } else if ((rc = qz::RegWriteDword(key.Get(), u"FFRestarts", count)) != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgWriteValue, Win32Result(rc), u"Write FFRestarts failed. " + std::u16string(what))
        .Param(u"RegKey", path)
        .Param(u"RegValue", u"FFRestarts")
        .Log();
  } else if (const LONG closed = key.Close(); closed != ERROR_SUCCESS) {
    // Written; only its close is in doubt.
    qz::ErrorItem(ctx, kMsgCloseKey, Win32Result(closed), u"Close Device Key failed. Status of FF restart values unknown.")
        .Log();
  }
  restart_count_ = count;
  std::lock_guard hold(g_restarts_lock);
  if (rc == ERROR_SUCCESS) {
    KeptRestarts().erase(path);
    stored_restarts_ = count;
    return true;
  }
  KeptRestarts()[path] = KeptCount{stored_restarts_, count};
  return false;
}

void CoQZSTBGraphic::ResetRestartCount() {
  CQZMethodContext ctx(kClassInfo.clsid, u"ResetFlickerFilterRestarts");
  WriteRestartCount(ctx, 0, u"Counted as 0 in this process only.");
}

HRESULT CoQZSTBGraphic::HandleFlickerFilterError() {
  CQZMethodContext ctx(kClassInfo.clsid, u"HandleFlickerFilterError");
  return qz::FunctionFrame(ctx, [&] {
    {
      // Another overlay of the card may have counted since this one read the key.
      std::lock_guard hold(g_restarts_lock);
      restart_count_ = RestartsInForce(DeviceKey(), stored_restarts_, restart_count_);
    }
    if (!restarts_enabled_ || restart_count_ > restart_max_ || !filter_on_ || WriterRunStatus() == 4) return;
    if (restart_count_ == restart_max_) {
      if (!filter_optional_) {
        qz::ErrorItem(ctx, kMsgCannotDisable, E_FAIL,
                      u"HandleFlickerFilterError: FlickerFilter failed and cannot be disabled.")
            .Throw();
      }
      if (WriterRunStatus() > 1) return;  // a restart is under way
      filter_on_ = false;
      card_asked_ = true;
      restarts_enabled_ = false;
      qz::ChainIfFailed(SetWriterThreadRunStatus(4), ctx, u"SetWriterThreadRunStatus");
      qz::ErrorItem(ctx, kMsgFilterDropped, S_OK, u"").Log();
      WriteRestartCount(ctx, 0, u"Continuing without FlickerFilter; counted as 0 in this process only.");
      return;
    }
    // One surface of the process at most counts a failure and asks for the restart.
    std::unique_lock hold(g_restart_step_lock);
    if (WriterRunStatus() > 1) return;
    {
      std::lock_guard kept(g_restarts_lock);
      restart_count_ = RestartsInForce(DeviceKey(), stored_restarts_, restart_count_);
    }
    if (restart_count_ >= restart_max_) return;  // counted up by another overlay meanwhile
    // A restart the next run could not know of would repeat without bound: it is made within this run instead
    // (the next pass tries the filter again).
    if (!WriteRestartCount(ctx, restart_count_ + 1, u"Halvora not restarted; the filter is tried again in this run.")) {
      return;
    }
    if (!ClaimWriterRunStatus(2)) return;
    hold.unlock();
    qz::ErrorItem(ctx, kMsgRestartStarted, S_OK, u"").Log();
    // No shell and no batch file: the service layer starts the rendering service again once this run ends.
    const HRESULT hr = qz::services::StartServiceAfter(kRenderingService, kRestartDelayMs);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, kMsgRestartNotStarted, hr, u"CreateProcess() call failed for net stop Halvora command",
                    kCategorySystem)
          .Log();
    }
  });
}

// ---- the software flicker filters -------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::CopyBitsFF(LONG x, LONG y, LONG cx, LONG cy, IQZGraphic* pSource, LONG srcX, LONG srcY) {
  CQZMethodContext ctx(kClassInfo.clsid, u"CopyBitsFF");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSource != nullptr, u"pSource");
    LONG width = 0, height = 0;
    qz::ChainIfFailed(GetSize(&width, &height), OwnKey(), IID_IQZGraphic, ctx, u"Get Size");
    LONG left = x, top = y, right = 0, bottom = 0, w = cx, h = cy;
    if (!qz::surface::ClipSpan(left, right, w, width, &srcX) || !qz::surface::ClipSpan(top, bottom, h, height, &srcY)) {
      qz::surface::RaiseRect(ctx, u"Check Extents", x, y, cx, cy, width, height);
    }
    // The source's rows are read with GetBits, which locks the source on its own (a read lock held around it
    // deadlocks a memory surface, whose GetBits takes the write lock).
    DWORD* bits = nullptr;
    DWORD pitch = 0;
    qz::ChainIfFailed(InternalGetBitsPtrLock(&bits, &pitch, RECT{left, top, right, bottom}, 0), ctx,
                      u"InternalGetBitsPtrLock");
    try {
      // Three source rows as a ring (the row above, the row, the row below), as wide as the copy: a row of
      // any width fits, and nothing is allocated per row.
      std::vector<DWORD> ring(static_cast<size_t>(w) * 3, 0);
      const auto ringRow = [&](LONG r) { return ring.data() + static_cast<size_t>(r % 3) * static_cast<size_t>(w); };
      const auto read = [&](LONG r) {
        LONG count = 0;
        DWORD* row = ringRow(r);
        qz::ChainIfFailed(pSource->GetBits(srcX, qz::surface::WrapAdd(srcY, r), w, row, &count), pSource,
                          IID_IQZGraphic, ctx, u"Get Bits");
        for (LONG i = count < 0 ? 0 : count; i < w; ++i) row[i] = 0;
      };
      // Row r of the destination needs source rows up to r + 1; the first and the last two rows are copied
      // unchanged.
      if (h > 0) read(0);
      if (h > 1) read(1);
      DWORD* out = bits;
      for (LONG r = 0; r < h; ++r, out += pitch) {
        if (r + 1 < h && r >= 1) read(r + 1);
        const DWORD* centre = ringRow(r);
        if (r >= 1 && r <= h - 3) {
          const DWORD* above = ringRow(r - 1);
          const DWORD* below = ringRow(r + 1);
          for (LONG i = 0; i < w; ++i) out[i] = QZFlickerFilterKernel(above[i], centre[i], below[i]);
        } else {
          std::copy(centre, centre + w, out);
        }
      }
    } catch (...) {
      CQZErrorInfoKeeper keep;
      qz::LogIfFailed(InternalGetBitsPtrUnlock(bits, 0), ctx, u"InternalGetBitsPtrUnlock");
      throw;
    }
    qz::ChainIfFailed(InternalGetBitsPtrUnlock(bits, 0), ctx, u"InternalGetBitsPtrUnlock");
  });
}

HRESULT CoQZSTBGraphic::FlickerFilterQZGraphic(IQZGraphic* pGraphic, LONG width, LONG height, LONG x, LONG y) {
  CQZMethodContext ctx(kClassInfo.clsid, u"FlickerFilterQZGraphic");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pGraphic != nullptr, u"pGraphic");
    qz::CheckParameter(ctx, width < kSoftwareFilterRow && width >= 0, u"size");
    if (height <= 3 || width == 0) return;  // no row has both neighbours inside the rectangle
    std::array<std::array<DWORD, kSoftwareFilterRow>, 3> ring{};
    std::array<DWORD, kSoftwareFilterRow> output{};
    qz::ComPtr<IQZGraphic> row;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZGraphic, row.ReleaseAndGetAddressOf(), u"CoCreate CLSID_QZGraphic Object");
    // The one-row surface shows the output row.
    qz::ChainIfFailed(row->Create(width, 1, output.data()), row.Get(), IID_IQZGraphic, ctx, u"Create");
    for (LONG i = 0; i <= height - 2; ++i) {
      LONG count = 0;
      DWORD* read = ring[static_cast<size_t>(i % 3)].data();
      qz::ChainIfFailed(pGraphic->GetBits(x, qz::surface::WrapAdd(y, i), width, read, &count), pGraphic, ctx, u"GetBits");
      for (LONG k = count < 0 ? 0 : count; k < width; ++k) read[k] = 0;
      if (i < 2) continue;
      const DWORD* above = ring[static_cast<size_t>((i - 2) % 3)].data();
      const DWORD* centre = ring[static_cast<size_t>((i - 1) % 3)].data();
      for (LONG k = 0; k < width; ++k) output[static_cast<size_t>(k)] = QZFlickerFilterKernel(above[k], centre[k], read[k]);
      qz::ChainIfFailed(pGraphic->CopyBits(x, qz::surface::WrapAdd(y, i - 1), width, 1, row.Get(), 0, 0), pGraphic, ctx,
                        u"CopyBits");
    }
  });
}
