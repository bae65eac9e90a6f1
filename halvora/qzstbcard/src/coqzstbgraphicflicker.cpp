// CoQZSTBGraphic's flicker-filter settings and restarts: the writer reads the settings from its card's device
// key when it starts; a failing hardware filter restarts the rendering service (counted in "FFRestarts" first)
// until the restarts allowed are used up, and then, when the filter is optional, goes on without it.
#include "coqzstbcard.h"
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "services/services.h"

namespace {

constexpr const CLSID& kClsid = CLSID_QZSTBGraphic;
constexpr DWORD kMsgOpenKey = 0xC0001008;
constexpr DWORD kMsgQueryValue = 0xC000100A;
constexpr DWORD kMsgCloseKey = 0xC000105D;
constexpr DWORD kMsgFilterDropped = 0x8000216D;
constexpr DWORD kMsgCannotDisable = 0xC000216C;
constexpr DWORD kMsgRestartStarted = 0x80002163;
constexpr DWORD kMsgRestartNotStarted = 0xC0002169;
constexpr DWORD kMsgKeysMissing = 0xC000216F;
constexpr LONG kCategorySystem = 3;

HRESULT Win32Result(LONG rc) { return HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

}  // namespace

std::u16string CoQZSTBGraphic::DeviceKey() const {
  // The card this overlay lives on hands over its own key, so two cards keep their own counts.
  if (const auto* card = dynamic_cast<const CoQZSTBCard*>(m_pSTBCard.Get())) return card->DeviceKey();
  return {};
}

void CoQZSTBGraphic::ReadFlickerSettings() {
  CQZMethodContext ctx(kClsid, u"RunWriterThread");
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

void CoQZSTBGraphic::ResetRestartCount() {
  CQZMethodContext ctx(kClsid, u"ResetFlickerFilterRestarts");
  const std::u16string path = DeviceKey();
  qz::ScopedRegKey key;
  const LONG opened = path.empty() ? static_cast<LONG>(ERROR_FILE_NOT_FOUND) : key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE);
  if (opened != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgOpenKey, Win32Result(opened),
                  u"Open STBCard Key WRITE failed. Unable to zero FF restart key values.")
        .Log();
  }
  restart_count_ = 0;
  if (opened != ERROR_SUCCESS) return;
  (void)qz::RegWriteDword(key.Get(), u"FFRestarts", 0);
  if (const LONG rc = key.Close(); rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, kMsgCloseKey, Win32Result(rc), u"Close Device Key failed. Status of FF restart values unknown.")
        .Log();
  }
}

HRESULT CoQZSTBGraphic::HandleFlickerFilterError() {
  CQZMethodContext ctx(kClsid, u"HandleFlickerFilterError");
  return qz::FunctionFrame(ctx, [&] {
    if (!restarts_enabled_ || restart_count_ > restart_max_ || !filter_on_ || WriterRunStatus() == 4) return;
    const std::u16string path = DeviceKey();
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
      qz::ScopedRegKey key;
      const LONG opened = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE);
      if (opened != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, kMsgOpenKey, Win32Result(opened),
                      u"Open FFRestarts Device Key WRITE failed. Unable to zero. Continuing without FlickerFilter.")
            .Log();
        return;
      }
      restart_count_ = 0;
      (void)qz::RegWriteDword(key.Get(), u"FFRestarts", 0);
      if (const LONG rc = key.Close(); rc != ERROR_SUCCESS) {
        qz::ErrorItem(ctx, kMsgCloseKey, Win32Result(rc), u"Close FFRestarts Device Key failed. Continuing.").Log();
      }
      return;
    }
    if (WriterRunStatus() > 1) return;
    qz::ScopedRegKey key;
    const LONG opened = key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE);
    if (opened != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, kMsgOpenKey, Win32Result(opened), u"Open Device Key WRITE failed. Halvora restart aborted.")
          .Param(u"RegKey", u"FFRestarts")
          .Throw();
    }
    // One surface of the process at most starts the restart: it raises the status to 2 by compare-exchange.
    if (!ClaimWriterRunStatus(2)) return;
    restart_count_ += 1;
    (void)qz::RegWriteDword(key.Get(), u"FFRestarts", restart_count_);
    if (const LONG rc = key.Close(); rc != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, kMsgCloseKey, Win32Result(rc),
                    u"Close FFRestarts Device Key failed. Halvora restart continuing.")
          .Log();
    }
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
