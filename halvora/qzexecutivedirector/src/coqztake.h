// CoQZTake (Halvora.QZTake): one unit of on-air work, a plain value holder shared by reference: track, act id,
// priority, promo time, duration (kept in milliseconds), the stored-procedure text of the act's data and the
// paging flag. It checks nothing about the values it holds.
// In the library's object map file: QZ_OBJECT_ENTRY(CoQZTake).
//
// Threads: its creator fills it before handing it on; later setters are not synchronised with readers, but
// every field is read and written whole (atomics; the text under its own lock).
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <atomic>
#include <mutex>
#include <string>

class CoQZTake : public qz::ComClass<CoQZTake, IQZTake, qz::SupportsErrorInfo<IQZTake>, qz::FreeThreadedMarshaler>,
                 public qz::ClassMethods<CoQZTake, IQZTake> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZTake,
      .progid = u"Halvora.QZTake",
      .description = u"QZTake Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  // Thirtieths of a second to milliseconds, rounded to the nearest; 0 or less stays as it is (-1: no end).
  // Computed in 64 bits; a result beyond 0x7FFFFFFF ms is held at 0x7FFFFFFF.
  static LONG DurationToMilliseconds(LONG thirtieths);
  // The text without the spaces and tabs at either end (other white space stays).
  static std::u16string TrimSpacesAndTabs(std::u16string_view text);

  HRESULT Create(LONG nTrack, LONG nActID, LONG nPriority, FILETIME ftPromoTime, LONG dwDuration,
                 LPCWSTR wszSP) override;
  HRESULT Destroy() override;
  HRESULT GetTrack(LONG* pnTrack) override;
  HRESULT GetActID(LONG* pnActID) override;
  HRESULT GetPriority(LONG* pnPriority) override;
  HRESULT GetPromoTime(FILETIME* pftPromoTime) override;
  HRESULT SetPromoTime(FILETIME ftPromoTime) override;
  HRESULT GetDuration(LONG* plDuration) override;
  HRESULT SetDuration(LONG lDuration) override;
  HRESULT GetStoredProcedure(BSTR* pbstrSP) override;
  HRESULT SetPaging(LONG fPaging) override;
  HRESULT GetPaging(LONG* pfPaging) override;

 private:
  std::atomic<LONG> act_id_{-1};
  std::atomic<LONG> track_{-1};
  std::atomic<LONG> priority_{-1};
  std::atomic<uint64_t> promo_time_{0};  // FILETIME ticks
  std::atomic<LONG> duration_{0};        // milliseconds
  std::atomic<LONG> paging_{0};
  mutable std::mutex text_lock_;
  std::u16string stored_procedure_;  // guarded by text_lock_
};
