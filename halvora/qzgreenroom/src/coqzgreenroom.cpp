// CoQZGreenRoom: Create with its settings and stock footage, Destroy, Queue and the automation entry.
#include "coqzgreenroom.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "com/bstr.h"
#include "com/rot.h"
#include "base/utf.h"
#include "framework/qzerrors.h"
#include "halvora/qzmessagecodes.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzregistryreaders.h"
#include "kernel/semaphore.h"
#include "actorframework/qzbitmapcreate.h"
#include "registry/scopedregkey.h"

#include <limits>

// Sets the green room up from its registry key, tears it down, and takes acts in from other
// threads. Create reads the settings and stock images and only then starts the worker thread,
// which shares the inbound list and the semaphores with Queue. Queue appends an entry and releases
// the queue semaphore once, so the thread gets one wake-up per act. CueRangeEnd, IsStranded and
// MayCue hold the arithmetic that decides whether that thread may cue another act.
CoQZGreenRoom::~CoQZGreenRoom() { Reset(); }

void CoQZGreenRoom::FinalRelease() {
  CQZErrorInfoKeeper keep;
  Reset();
}

LONG CoQZGreenRoom::ReadSetting(const char16_t* value, LONG fallback) const {
  qz::ScopedRegKey key;
  const std::u16string path = GreenRoomKey();
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return fallback;
  DWORD read = 0;
  if (FAILED(QueryDWORDFromRegistry(CLSID_QZGreenRoom, key.Get(), path.c_str(), value, &read))) {
    qz::DiscardErrorInfo();
    return fallback;
  }
  // Read as a signed time, a value above 0x7FFFFFFF would be negative: it keeps the default.
  return read > static_cast<DWORD>(std::numeric_limits<LONG>::max()) ? fallback : static_cast<LONG>(read);
}

std::u16string CoQZGreenRoom::ReadStringSetting(const char16_t* value, const char16_t* fallback) const {
  qz::ScopedRegKey key;
  const std::u16string path = GreenRoomKey();
  std::u16string read;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return fallback;
  if (FAILED(QueryStringFromRegistry(CLSID_QZGreenRoom, key.Get(), path.c_str(), value, &read))) {
    qz::DiscardErrorInfo();
    return fallback;
  }
  return read;
}

qz::ComPtr<IQZGraphic> CoQZGreenRoom::LoadImage(const std::u16string& path) {
  std::u16string file = path;
  MULTI_QI request{&IID_IQZGraphic, nullptr, S_OK};
  const HRESULT hr = QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, 0x15, 0, file.data(), 1, &request);
  // Adopted before the results are tested, so an interface that was handed out is released on the
  // failure path too.
  qz::ComPtr<IQZGraphic> image = qz::ComPtr<IQZGraphic>::Adopt(static_cast<IQZGraphic*>(request.pItf));
  if (FAILED(hr) || FAILED(request.hr)) {
    qz::DiscardErrorInfo();
    return nullptr;
  }
  return image;
}

// Builds one StockSet per subkey of the GreenRoom key. A missing key throws here, whereas the
// settings fall back to their defaults; an image that does not load or has a zero side is skipped.
void CoQZGreenRoom::LoadStockFootage(const CQZMethodContext& ctx) {
  const std::u16string path = GreenRoomKey();
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open GreenRoom Key").Param(u"RegKey", path).Throw();
  std::vector<std::u16string> screenTypes;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    DWORD chars = 256;
    if (RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    screenTypes.emplace_back(name, chars);
  }
  for (const std::u16string& type : screenTypes) {
    qz::ScopedRegKey sub;
    if (sub.OpenForRead(key.Get(), type.c_str()) != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open ScreenType Key").Param(u"RegKey", type).Throw();
    StockSet set;
    // Values are read as Stock1, Stock2 and so on until the first one missing: with Stock1 and
    // Stock3 present, Stock3 is not read. A file that does not load costs only its own number.
    for (int n = 1;; ++n) {
      const std::u16string value = u"Stock" + qz::ToUtf16(std::to_string(n));
      std::u16string file;
      if (FAILED(QueryStringFromRegistry(CLSID_QZGreenRoom, sub.Get(), type.c_str(), value.c_str(), &file))) {
        qz::DiscardErrorInfo();
        break;
      }
      qz::ComPtr<IQZGraphic> image = LoadImage(file);
      LONG width = 0;
      LONG height = 0;
      if (!image || FAILED(image->GetSize(&width, &height)) || width == 0 || height == 0) {
        qz::DiscardErrorInfo();
        continue;
      }
      set.width = width;
      set.height = height;
      bool same = true;
      for (const auto& item : set.items) {
        LONG w = 0;
        LONG h = 0;
        if (FAILED(item.image->GetSize(&w, &h)) || w != width || h != height) same = false;
      }
      if (!same) {
        set.width = 0;
        set.height = 0;
        continue;
      }
      set.items.push_back(StockItem{image, true});
    }
    if (sub.Close() != ERROR_SUCCESS)
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close ScreenType Key").Param(u"RegKey", type).Throw();
    // Every subkey was tried as a screen type, including TrackRelationshipInfo, which
    // LoadTrackRelationshipInfo reads from the same place. One that yields no images leaves an
    // empty set and is dropped here.
    if (!set.items.empty() && set.width != 0 && set.height != 0) stock_footage_.push_back(std::move(set));
  }
  if (key.Close() != ERROR_SUCCESS)
    qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close GreenRoom Key").Param(u"RegKey", path).Throw();
}

// The order matters: key_ must be set before the loading steps, since GreenRoomKey builds their
// path from it, and Start comes last because the worker thread reads these fields without a lock.
HRESULT CoQZGreenRoom::Create(LPCWSTR wszRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, wszRegKey != nullptr, u"wszRegKey");
    notify_semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!notify_semaphore_) {
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Notify Semaphore").Throw();
    }
    queue_semaphore_ = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
    if (!queue_semaphore_) {
      qz::ErrorItem(ctx, qz::kMsgCreateSemaphore, qz::HResultFromLastError(), u"Create Queue Semaphore").Throw();
    }
    key_ = wszRegKey;
    current_stock_ = nullptr;
    current_stock_time_ = qz::WallTicks();
    qz::ChainedStep(ctx, u"Create StockFootageMap", [&] { LoadStockFootage(ctx); });
    stock_rotation_delay_ = ReadSetting(u"StockRotationDelay", kDefaultStockRotationDelay);
    end_act_delay_ = ReadSetting(u"EndActDelay", kDefaultEndActDelay);
    cue_poll_interval_ = ReadSetting(u"CuePollInterval", kDefaultCuePollInterval);
    cue_in_range_ = ReadSetting(u"CueInRange", kDefaultCueInRange);
    // The default fill image, through the loader (drive roots only); none when it does not load.
    default_fill_ = LoadImage(ReadStringSetting(u"DefaultStock", kDefaultStock));
    const HRESULT rules = LoadTrackRelationshipInfo(GreenRoomKey());
    if (FAILED(rules)) qz::ErrorItem(ctx, qz::kMsgSystemCall, rules, u"Reading track relationship info").Throw();
    qz::ChainIfFailed(LoadDefaultVideoFormatMap(), ctx, u"Load default video format map");
    if (FAILED(Start())) qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"Start Thread").Throw();
  });
}

HRESULT CoQZGreenRoom::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    const HRESULT hr = Reset();
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::halvora::kMsgResetFailed, hr, u"Calling reset to cleanup all member variables",
                    qz::kCategoryStatus)
          .Throw();
    }
  });
}

// Runs on the caller's thread, where a null act or one that QZActQueueInfo cannot take is refused
// at once. Overlap with other acts is tested later in QueueAct, so success here does not mean that
// the act will play.
HRESULT CoQZGreenRoom::Queue(IQZAct* pAct) {
  return Method(u"Queue", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pAct != nullptr, u"pAct");
    auto entry = std::make_shared<QZActQueueInfo>();
    qz::ChainIfFailed(entry->Create(pAct), ctx, u"Create ActQueueInfo");
    {
      std::lock_guard lock(inbound_lock_);
      inbound_.push_back(entry);
    }
    // Released after the push, so that the thread finds the entry when it wakes; QueueAct treats
    // an empty list as an error.
    if (!queue_semaphore_ || !ReleaseSemaphore(queue_semaphore_, 1, nullptr)) {
      qz::ErrorItem(ctx, qz::kMsgReleaseSemaphore, qz::HResultFromLastError(), u"Notifying thread of new act")
          .Throw();
    }
  });
}

// Both semaphores are created without a name, so the caller gets a null name and success.
HRESULT CoQZGreenRoom::GetActInSemaphoreName(BSTR* pbstrName) {
  return Method(u"GetActInSemaphoreName", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbstrName, u"pbstrName");
    *pbstrName = nullptr;
  });
}

LONG CoQZGreenRoom::CueCount(LONG track) const {
  std::lock_guard lock(act_map_lock_);
  auto it = cue_counts_.find(track);
  return it == cue_counts_.end() ? 0 : it->second;
}

// Monotonic nanoseconds divided by 100 give FILETIME ticks, and the range is in milliseconds of
// 10000 ticks each: the default 120000 ms adds 1,200,000,000 ticks, two minutes. A negative offset
// survives the unsigned cast, since the sum wraps back to the right value.
uint64_t CoQZGreenRoom::CueRangeEnd() const {
  const uint64_t now = qz::MonotonicNanos() / 100 + static_cast<uint64_t>(followed_offset_);
  return now + static_cast<uint64_t>(cue_in_range_) * 10000;
}

bool CoQZGreenRoom::IsStranded(const QZActQueueInfo& cued) const {
  // Now only moves towards a cued act's start; the act can lie beyond the range only when the clock went back.
  return cued.Start() > CueRangeEnd();
}

// Three cued acts of which one is stranded count as 3 - 1 = 2, below kCueLimit, so one more may be
// cued. running_lock_ is let go before CueCount takes act_map_lock_, which keeps to the rule of
// one lock at a time.
bool CoQZGreenRoom::MayCue(LONG track) const {
  LONG stranded = 0;
  {
    std::lock_guard lock(running_lock_);
    for (const auto& [act, cued] : running_index_) stranded += cued->Track() == track && IsStranded(*cued);
  }
  return CueCount(track) - stranded < kCueLimit;
}
