// CoQZTimeZoneCmd (Transvyn.QZTimeZoneCmd): carries a complete time-zone rule and makes it the machine's
// time zone when run.
#pragma once

#include "base/lasterror.h"
#include "com/object.h"
#include "com/timeconv.h"
#include "com/variant.h"
#include "com/wstring.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "machinecontrol/machinecontrol.h"
#include "qzcmdframe.h"
#include "transvyn/qzcommandsupport.h"

#include <cstring>

class CoQZTimeZoneCmd
    : public qz::ComClass<CoQZTimeZoneCmd, IQZTimeZoneCmd, IQZTelePrompterAccess, IQZImmediateCommand,
                          IQZObjectDescription, QZPersistStreamImpl<CoQZTimeZoneCmd>,
                          qz::SupportsErrorInfo<IQZTimeZoneCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZTimeZoneCmd, IQZTimeZoneCmd> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZTimeZoneCmd,
      .progid = u"Transvyn.QZTimeZoneCmd",
      .version_independent_progid = u"Transvyn.QZTimeZoneCmd",
      .description = u"QZTimeZoneCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kTransvynSiteCommandCategories,
      .aggregatable = false,
  };

  CoQZTimeZoneCmd() {
    tzi_.StandardDate = SYSTEMTIME{0, 10, 0, 5, 2, 0, 0, 0};
    tzi_.DaylightDate = SYSTEMTIME{0, 4, 0, 1, 2, 0, 0, 0};
    tzi_.DaylightBias = -60;
  }

  HRESULT Run() override {
    return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
      if (!SetTimeZoneInformation(&tzi_)) {
        qz::ErrorItem(ctx, qz::cmd1::kSetTimeZoneFailed, qz::HResultFromLastError(), u"Set Time Zone").Throw();
      }
    });
  }
  HRESULT Stop() override { return E_NOTIMPL; }

#define QZ_TZ_LONG(Name, field, low, high, put_param, get_param)                                  \
  HRESULT put_##Name(LONG value) override {                                                       \
    return Method(u"put_" #Name, [&](const CQZMethodContext& ctx) {                               \
      qz::CheckParameter(ctx, value >= (low) && value <= (high), put_param);                      \
      field = static_cast<std::remove_reference_t<decltype(field)>>(value);                       \
    });                                                                                           \
  }                                                                                               \
  HRESULT get_##Name(LONG* out) override {                                                        \
    return Method(u"get_" #Name, [&](const CQZMethodContext& ctx) {                               \
      qz::CheckParameter(ctx, out != nullptr, get_param);                                         \
      *out = static_cast<LONG>(field);                                                            \
    });                                                                                           \
  }
  QZ_TZ_LONG(OverallBias, tzi_.Bias, -800, 800, u"OverallBias", u"pnBias")
  QZ_TZ_LONG(StandardBias, tzi_.StandardBias, -120, 120, u"StandardBias", u"pnBias")
  QZ_TZ_LONG(StandardOrdinal, tzi_.StandardDate.wDay, 1, 5, u"nOrdinal", u"pnOrdinal")
  QZ_TZ_LONG(StandardDay, tzi_.StandardDate.wDayOfWeek, 0, 6, u"nDay", u"pnDay")
  QZ_TZ_LONG(StandardMonth, tzi_.StandardDate.wMonth, 0, 12, u"nMonth", u"pnMonth")
  QZ_TZ_LONG(DaylightBias, tzi_.DaylightBias, -120, 120, u"DaylightBias", u"pnBias")
  QZ_TZ_LONG(DaylightOrdinal, tzi_.DaylightDate.wDay, 1, 5, u"nOrdinal", u"pnOrdinal")
  QZ_TZ_LONG(DaylightDay, tzi_.DaylightDate.wDayOfWeek, 0, 6, u"nDay", u"pnDay")
  QZ_TZ_LONG(DaylightMonth, tzi_.DaylightDate.wMonth, 0, 12, u"nMonth", u"pnMonth")
#undef QZ_TZ_LONG

  HRESULT put_StandardNameOfZone(BSTR name) override { return PutName(u"put_StandardNameOfZone", name, tzi_.StandardName); }
  HRESULT get_StandardNameOfZone(BSTR* name) override { return GetName(u"get_StandardNameOfZone", name, tzi_.StandardName); }
  HRESULT put_DaylightNameOfZone(BSTR name) override { return PutName(u"put_DaylightNameOfZone", name, tzi_.DaylightName); }
  HRESULT get_DaylightNameOfZone(BSTR* name) override { return GetName(u"get_DaylightNameOfZone", name, tzi_.DaylightName); }
  HRESULT put_StandardTime(DATE date) override { return PutTime(u"put_StandardTime", date, tzi_.StandardDate); }
  HRESULT get_StandardTime(DATE* date) override { return GetTime(u"get_StandardTime", date, tzi_.StandardDate); }
  HRESULT put_DaylightTime(DATE date) override { return PutTime(u"put_DaylightTime", date, tzi_.DaylightDate); }
  HRESULT get_DaylightTime(DATE* date) override { return GetTime(u"get_DaylightTime", date, tzi_.DaylightDate); }

  HRESULT SetData(IQZTelePrompter* pTelePrompter) override {
    return Method(u"SetData", [&](const CQZMethodContext& ctx) -> HRESULT {
      static constexpr const char16_t* kOptions[] = {
          u"OverallBias",        u"StandardNameOfZone", u"StandardBias",    u"StandardOrdinal", u"StandardDay",
          u"StandardMonth",      u"StandardTime",       u"DaylightNameOfZone", u"DaylightBias", u"DaylightOrdinal",
          u"DaylightDay",        u"DaylightMonth",      u"DaylightTime"};
      using LongPut = HRESULT (CoQZTimeZoneCmd::*)(LONG);
      const auto seen = qz::cmd1::FirstRows(ctx, pTelePrompter, kOptions, [&](size_t option, LONG row) {
        const std::u16string text = qz::cmd1::ReadValue(ctx, pTelePrompter, row, u"GetBSTRValue - Value");
        const std::u16string put = u"put_" + std::u16string(kOptions[option]);
        HRESULT hr = S_OK;
        LongPut long_put = nullptr;
        switch (option) {
          case 0: long_put = &CoQZTimeZoneCmd::put_OverallBias; break;
          case 2: long_put = &CoQZTimeZoneCmd::put_StandardBias; break;
          case 3: long_put = &CoQZTimeZoneCmd::put_StandardOrdinal; break;
          case 4: long_put = &CoQZTimeZoneCmd::put_StandardDay; break;
          case 5: long_put = &CoQZTimeZoneCmd::put_StandardMonth; break;
          case 8: long_put = &CoQZTimeZoneCmd::put_DaylightBias; break;
          case 9: long_put = &CoQZTimeZoneCmd::put_DaylightOrdinal; break;
          case 10: long_put = &CoQZTimeZoneCmd::put_DaylightDay; break;
          case 11: long_put = &CoQZTimeZoneCmd::put_DaylightMonth; break;
          default: break;
        }
        if (long_put) {
          hr = (this->*long_put)(qz::WToI(text));
        } else if (option == 1 || option == 7) {
          qz::Bstr name(text);
          hr = option == 1 ? put_StandardNameOfZone(name.Get()) : put_DaylightNameOfZone(name.Get());
        } else {
          qz::Variant value;
          value.vt = VT_BSTR;
          value.bstrVal = SysAllocString(text.c_str());
          const HRESULT converted = VariantChangeType(&value, &value, 0, VT_DATE);
          if (FAILED(converted))
            qz::ErrorItem(ctx, qz::kMsgVariantChangeType, converted, u"VariantChangeType").Throw();
          hr = option == 6 ? put_StandardTime(value.date) : put_DaylightTime(value.date);
        }
        qz::ChainIfFailed(hr, static_cast<IQZTimeZoneCmd*>(this), IID_IQZTimeZoneCmd, ctx, put);
      });
      std::u16string missing;
      for (size_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) missing += (missing.empty() ? u"" : u"; ") + std::u16string(kOptions[i]);
      }
      if (missing.empty()) return S_OK;
      qz::ErrorItem(ctx, qz::cmd1::kMissingParamsWarning, S_OK, u"Missing Command Params")
          .Param(u"Param Names", missing)
          .Log();
      return E_FAIL;
    });
  }

  HRESULT GetDescription(BSTR* out) override {
    return qz::cmd1::Describe(out, u"QZTimeZoneCmd", instance_, u"Bias: " + qz::DecimalText(tzi_.Bias));
  }

  HRESULT LoadData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZTimeZoneCmd, u"LoadData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream in(pStm, &ctx);
      qz::beam::CheckObjectHeader(ctx, in);
      uint8_t bytes[172];
      in.ReadBytes(bytes, sizeof bytes);
      TIME_ZONE_INFORMATION tzi{};
      size_t at = 0;
      auto i32 = [&] {
        const uint32_t v = bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
        at += 4;
        return static_cast<LONG>(v);
      };
      auto u16 = [&] {
        const uint16_t v = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        at += 2;
        return v;
      };
      auto date = [&](SYSTEMTIME& st) {
        st.wYear = u16(); st.wMonth = u16(); st.wDayOfWeek = u16(); st.wDay = u16();
        st.wHour = u16(); st.wMinute = u16(); st.wSecond = u16(); st.wMilliseconds = u16();
      };
      tzi.Bias = i32();
      for (auto& c : tzi.StandardName) c = u16();
      date(tzi.StandardDate);
      tzi.StandardBias = i32();
      for (auto& c : tzi.DaylightName) c = u16();
      date(tzi.DaylightDate);
      tzi.DaylightBias = i32();
      // What the properties refuse is refused from the wire too.
      CheckRecord(ctx, tzi);
      tzi_ = tzi;
    });
  }
  HRESULT SaveData(IStream* pStm) {
    CQZMethodContext ctx(CLSID_QZTimeZoneCmd, u"SaveData");
    return qz::FunctionFrame(ctx, [&] {
      QZPersistStream out(pStm, &ctx);
      qz::beam::WriteObjectHeader(out);
      std::vector<uint8_t> bytes;
      auto i32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i))); };
      auto u16 = [&](uint16_t v) { bytes.push_back(static_cast<uint8_t>(v)); bytes.push_back(static_cast<uint8_t>(v >> 8)); };
      auto date = [&](const SYSTEMTIME& st) {
        for (WORD w : {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds}) u16(w);
      };
      i32(static_cast<uint32_t>(tzi_.Bias));
      for (auto c : tzi_.StandardName) u16(c);
      date(tzi_.StandardDate);
      i32(static_cast<uint32_t>(tzi_.StandardBias));
      for (auto c : tzi_.DaylightName) u16(c);
      date(tzi_.DaylightDate);
      i32(static_cast<uint32_t>(tzi_.DaylightBias));
      out.WriteBytes(bytes.data(), static_cast<ULONG>(bytes.size()));
    });
  }

 private:
  static void CheckRecord(const CQZMethodContext& ctx, const TIME_ZONE_INFORMATION& t) {
    auto terminated = [](const char16_t* name) { return std::char_traits<char16_t>::find(name, 32, u'\0') != nullptr; };
    // Month 0 is a zone without daylight saving; head ends send its occurrence as 0 too.
    auto rule = [](const SYSTEMTIME& d) {
      const bool occurrence = (d.wDay >= 1 && d.wDay <= 5) || (d.wDay == 0 && d.wMonth == 0);
      return occurrence && d.wDayOfWeek <= 6 && d.wMonth <= 12 && d.wHour < 24 && d.wMinute < 60 && d.wSecond < 60 &&
             d.wMilliseconds < 1000;
    };
    qz::CheckParameter(ctx, t.Bias >= -800 && t.Bias <= 800, u"OverallBias");
    qz::CheckParameter(ctx, t.StandardBias >= -120 && t.StandardBias <= 120, u"StandardBias");
    qz::CheckParameter(ctx, t.DaylightBias >= -120 && t.DaylightBias <= 120, u"DaylightBias");
    qz::CheckParameter(ctx, terminated(t.StandardName) && terminated(t.DaylightName), u"pwcsName");
    qz::CheckParameter(ctx, rule(t.StandardDate) && rule(t.DaylightDate), u"nOrdinal");
  }

  HRESULT PutName(LPCWSTR method, BSTR name, char16_t (&field)[32]) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, name != nullptr && SysStringLen(name) <= 31, u"pwcsName");
      const UINT length = SysStringLen(name);
      std::memcpy(field, name, length * sizeof(char16_t));
      field[length] = 0;
    });
  }
  HRESULT GetName(LPCWSTR method, BSTR* name, const char16_t (&field)[32]) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, name != nullptr, u"pwcsName");
      const char16_t* end = std::char_traits<char16_t>::find(field, 32, u'\0');
      *name = qz::Bstr(std::u16string_view(field, end ? static_cast<size_t>(end - field) : 32)).Detach();
    });
  }
  HRESULT PutTime(LPCWSTR method, DATE date, SYSTEMTIME& rule) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      SYSTEMTIME st{};
      if (!VariantTimeToSystemTime(date, &st)) {
        qz::ErrorItem(ctx, qz::kMsgDateConversion, GetLastError() ? qz::HResultFromLastError() : E_INVALIDARG,
                      u"Converting DATE to SYSTEMTIME")
            .Throw();
      }
      rule.wHour = st.wHour;
      rule.wMinute = st.wMinute;
      rule.wSecond = st.wSecond;
      rule.wMilliseconds = st.wMilliseconds;
    });
  }
  HRESULT GetTime(LPCWSTR method, DATE* date, const SYSTEMTIME& rule) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, date != nullptr, u"pDate");
      // The day part is that of the platform's earliest convertible date; the time of day is the rule's.
      SYSTEMTIME st{1899, 12, 0, 30, rule.wHour, rule.wMinute, rule.wSecond, 0};
      DATE value = 0;
      if (!SystemTimeToVariantTime(&st, &value)) {
        qz::ErrorItem(ctx, qz::kMsgDateConversion, E_INVALIDARG, u"Converting SYSTEMTIME to DATE").Throw();
      }
      *date = value + rule.wMilliseconds / 86400000.0;
    });
  }

  LONG instance_ = qz::cmd1::NextInstance<CoQZTimeZoneCmd>();
  TIME_ZONE_INFORMATION tzi_{};
};
