// CoQZClockUpdateCmd (Transvyn.QZClockUpdateCmd): carries a new clock time to the process's clock updater;
// running it does nothing.
#pragma once

#include "base/clock.h"
#include "com/object.h"
#include "com/timeconv.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"

#include <cmath>
#include <cstdio>

// Holds two UTC times: new_time_, which put_Time, SetData and LoadData replace, and create_time_,
// which stays as the constructor set it. The updater reads both and works from their difference.
// Only new_time_ goes into the stream, so a loaded command keeps the creation time of the new
// object.
class CoQZClockUpdateCmd
    : public qz::ComClass<CoQZClockUpdateCmd, IQZClockUpdateCmd, IQZTelePrompterAccess, IQZImmediateCommand,
                          IQZObjectDescription, QZPersistStreamImpl<CoQZClockUpdateCmd>,
                          qz::SupportsErrorInfo<IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZClockUpdateCmd, IQZClockUpdateCmd> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZClockUpdateCmd,
      .progid = u"Transvyn.QZClockUpdateCmd",
      .version_independent_progid = u"Transvyn.QZClockUpdateCmd",
      .description = u"QZClockUpdateCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
  };

  // Both times start equal, so a command that is never given a time asks for a difference of zero.
  CoQZClockUpdateCmd() {
    GetSystemTimeAsFileTime(&create_time_);
    new_time_ = create_time_;
  }

  HRESULT Run() override { return S_OK; }
  HRESULT Stop() override { return E_NOTIMPL; }

  // The DATE is local time; it becomes UTC with the offset in force now.
  HRESULT put_Time(DATE dblTime) override {
    return Method(u"put_Time", [&](const CQZMethodContext& ctx) {
      FILETIME local{};
      qz::CheckParameter(ctx, qz::DateToFileTime(dblTime, &local), u"dblTime");
      FILETIME now_utc{}, now_local{};
      GetSystemTimeAsFileTime(&now_utc);
      FileTimeToLocalFileTime(&now_utc, &now_local);
      // Local minus UTC, negative west of Greenwich. At UTC+2 it is 72,000,000,000, so 12:00 local
      // becomes 10:00 UTC. A date in the other half of the year is shifted by today's offset as
      // well.
      const int64_t offset = Ticks(now_local) - Ticks(now_utc);
      const int64_t utc = Ticks(local) - offset;
      // Taking off a positive offset can lead to before 1601, which a FILETIME cannot express:
      // midnight on 1 January 1601 at UTC+2 would give -72,000,000,000.
      qz::CheckParameter(ctx, utc >= 0, u"dblTime");
      new_time_ = FromTicks(utc);
    });
  }
  HRESULT get_Time(DATE* pdblTime) override {
    return Method(u"get_Time", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pdblTime, u"pdblTime");
      FILETIME local{};
      DATE date = 0;
      // Converts back with the offset in force at this call, so the result equals the date put in
      // only while that offset has not changed. The caller's variable is written only after both
      // conversions succeed.
      if (!FileTimeToLocalFileTime(&new_time_, &local) || !qz::FileTimeToDate(local, &date)) {
        qz::ErrorItem(ctx, qz::kMsgDateConversion, E_FAIL, u"Converting FILETIME to DATE").Throw();
      }
      *pdblTime = date;
    });
  }
  HRESULT GetNewTime(FILETIME* pftNew) override {
    return Method(u"GetNewTime", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pftNew, u"pftNew");
      *pftNew = new_time_;
    });
  }
  HRESULT GetCreateTime(FILETIME* pftCreate) override {
    return Method(u"GetCreateTime", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, pftCreate, u"pftCreate");
      *pftCreate = create_time_;
    });
  }

  HRESULT SetData(IQZTelePrompter* pTelePrompter) override {
    return Method(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
      static constexpr const char16_t* kOptions[] = {u"Time"};
      const auto seen = qz::cmd1::FirstRows(ctx, pTelePrompter, kOptions, [&](size_t, LONG row) {
        const std::u16string text = qz::cmd1::ReadValue(ctx, pTelePrompter, row, u"GetBSTRValue - Time");
        // Goes through put_Time, so the text is taken as a local date under the same checks; a
        // failure there is passed on with this method's context.
        qz::ChainIfFailed(put_Time(qz::cmd1::ParseDouble(text)), static_cast<IQZClockUpdateCmd*>(this), IID_IQZClockUpdateCmd, ctx, u"put_Time");
      });
      // S_FALSE tells the caller that no Time row was present, in which case new_time_ keeps its
      // value.
      return seen[0] ? S_OK : S_FALSE;
    });
  }

  HRESULT GetDescription(BSTR* out) override {
    SYSTEMTIME st{};
    char text[80] = "";
    // Shows UTC, not local time. If the conversion fails, the text stays empty and the description
    // is still made.
    if (FileTimeToSystemTime(&new_time_, &st)) {
      std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u:%02u.%03u", st.wMonth, st.wDay, st.wYear, st.wHour,
                    st.wMinute, st.wSecond, st.wMilliseconds);
    }
    std::u16string wide = u"New time: ";
    // Digits and punctuation are ASCII, so widening each char gives the right UTF-16 text.
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<char16_t>(*p));
    return qz::cmd1::Describe(out, u"QZClockUpdateCmd", instance_, wide);
  }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZClockUpdateCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
      // Read into a local first, so a short stream or a refused time leaves new_time_ as it was.
      FILETIME loaded{};
      in >> loaded;
      // Only a time the clock can be set to (a calendar date up to the year 9999) is taken.
      DATE date = 0;
      qz::CheckParameter(ctx, qz::FileTimeToDate(loaded, &date), u"New Time");
      new_time_ = loaded;
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZClockUpdateCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      // LoadData checks this header before it reads the time, so the two methods must keep the
      // same order.
      qz::beam::WriteObjectHeader(out);
      out << new_time_;
    });
  }

 private:
  static int64_t Ticks(const FILETIME& ft) {
    // Signed, so that offsets and differences can be negative.
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  }
  // The inverse of Ticks: 0x100000002 gives a low part of 2 and a high part of 1.
  static FILETIME FromTicks(int64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  }

  LONG instance_ = qz::cmd1::NextInstance<CoQZClockUpdateCmd>();
  FILETIME new_time_{};
  FILETIME create_time_{};
};
