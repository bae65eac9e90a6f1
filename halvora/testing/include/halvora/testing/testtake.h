// A test double of a take: the values a test gives it, handed back by the getters (a null out pointer gives
// E_POINTER). Create stores its arguments as they are (the duration unconverted).
// Its constructors and destructor, and with them its vtable and virtual methods, are compiled once in
// halvoratestdoubles (halvora/testing/doubles/): a test that makes one links halvoratestdoubles.
#pragma once

#include "com/bstr.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "testing/doublereturns.h"

#include <cstdint>
#include <string>

namespace qz::testing {

// A second in FILETIME ticks, for a take's play times.
inline constexpr uint64_t kSecond = 10'000'000;

class TestTake : public qz::ComClass<TestTake, IQZTake> {
 public:
  TestTake(LONG track, LONG priority);
  ~TestTake() override;

  HRESULT Create(LONG nTrack, LONG nActID, LONG nPriority, FILETIME ftPromoTime, LONG dwDuration,
                 LPCWSTR wszSP) override {
    track_ = nTrack;
    act_id_ = nActID;
    priority_ = nPriority;
    promo_ = ftPromoTime;
    duration_ = dwDuration;
    sp_ = wszSP ? wszSP : u"";
    return S_OK;
  }
  HRESULT Destroy() override { return S_OK; }
  HRESULT GetTrack(LONG* pnTrack) override { return Give(pnTrack, track_); }
  HRESULT GetActID(LONG* pnActID) override { return Give(pnActID, act_id_); }
  HRESULT GetPriority(LONG* pnPriority) override { return Give(pnPriority, priority_); }
  HRESULT GetPromoTime(FILETIME* pftPromoTime) override { return Give(pftPromoTime, promo_); }
  HRESULT SetPromoTime(FILETIME ftPromoTime) override {
    promo_ = ftPromoTime;
    return S_OK;
  }
  HRESULT GetDuration(LONG* plDuration) override { return Give(plDuration, duration_); }
  HRESULT SetDuration(LONG lDuration) override {
    duration_ = lDuration;
    return S_OK;
  }
  HRESULT GetStoredProcedure(BSTR* pbstrSP) override {
    if (!pbstrSP) return E_POINTER;
    qz::ReplaceBstr(pbstrSP, qz::Bstr(sp_));
    return S_OK;
  }
  HRESULT SetPaging(LONG fPaging) override {
    paging_ = fPaging;
    return S_OK;
  }
  HRESULT GetPaging(LONG* pfPaging) override { return Give(pfPaging, paging_); }

 private:
  LONG track_;
  LONG priority_;
  LONG act_id_ = 0;
  FILETIME promo_{};
  LONG duration_ = 0;
  std::u16string sp_;
  LONG paging_ = 0;
};

}  // namespace qz::testing
