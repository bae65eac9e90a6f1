// CoQZLWMonLogItem (QZLWMonitor.LogItem): one log record as a live monitor shows it. The live-monitor sink builds
// one per forwarded log item and persists it as one message; a monitor loads the message back into an item.
//
// Persisted form (all integers little-endian; the class identifier before it is written by OleSaveToStream):
//   MachineName T, Application T, HResult i32, Category i16, Code u32, Time f64, File T, Line i32,
//   Function T, Description T, CLSID GUID, IID GUID, parameter count u32, then per parameter a name N and a
//   value V.
//   T: u32 byte count B, then B bytes of UTF-16LE text with its 16-bit terminator (an empty text is B = 2).
//   N: as T, but an empty name is B = 0 with nothing after it.
//   V: u16 variant type, then 1, 2, 4 or 8 bytes for the numeric types, and for every other type its text in
//      the T form (a null text B = 0), converted back to its type when read.
//
// A message comes from another process, so Load trusts none of it: every byte count is checked against the
// bytes that are there and against kMaxTextBytes, a text needs an even count of at least 2, and objects
// inside a value (types 9 and 13) are refused rather than created by the class they name. A refused or short
// message fails with E_FAIL.
//
// Load and Save hold lock_; the accessors take no lock (one item is used by one thread at a time).
#pragma once

#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/lwmonitor.h"

#include <cstdint>
#include <mutex>
#include <string>

class CoQZLWMonLogItem
    : public qz::ComClass<CoQZLWMonLogItem, IQZLWMonLogItem, QZPersistStreamImpl<CoQZLWMonLogItem>,
                          qz::SupportsErrorInfo<IQZLWMonLogItem, IPersistStream>, qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZLWMonLogItem, IQZLWMonLogItem> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZLWMonLogItem,
      .progid = u"QZLWMonitor.LogItem.1",
      .version_independent_progid = u"QZLWMonitor.LogItem",
      .description = u"QZLWMonitor LogItem Class",
      .threading_model = qz::ThreadingModel::kBoth,
      .typelib = LIBID_QZLWMonitorLibrary,
  };

  // The largest byte count a text, name or value text may have in a message.
  static constexpr uint32_t kMaxTextBytes = 64 * 1024;
  // The reader counts parameters with a 16-bit signed counter.
  static constexpr uint32_t kMaxParameters = 32767;

  HRESULT FinalConstruct();

  HRESULT get_MachineName(BSTR* pVal) override { return GetText(machine_name_, pVal); }
  HRESULT put_MachineName(BSTR newVal) override { return PutText(&machine_name_, newVal); }
  HRESULT get_Application(BSTR* pVal) override { return GetText(application_, pVal); }
  HRESULT put_Application(BSTR newVal) override { return PutText(&application_, newVal); }
  HRESULT get_Category(short* pVal) override { return GetValue(category_, pVal); }
  HRESULT put_Category(short newVal) override {
    category_ = newVal;
    return S_OK;
  }
  HRESULT get_Severity(short* pVal) override { return GetValue(static_cast<short>(code_ >> 30), pVal); }
  HRESULT put_Severity(short newVal) override {
    code_ = (code_ & 0x3FFFFFFFu) | ((static_cast<uint32_t>(newVal) & 3u) << 30);
    return S_OK;
  }
  HRESULT get_ShortCode(short* pVal) override { return GetValue(static_cast<short>(code_ & 0xFFFFu), pVal); }
  HRESULT put_ShortCode(short newVal) override {
    code_ = (code_ & 0xFFFF0000u) | static_cast<uint16_t>(newVal);
    return S_OK;
  }
  HRESULT get_Code(LONG* pVal) override { return GetValue(static_cast<LONG>(code_), pVal); }
  HRESULT put_Code(LONG newVal) override {
    code_ = static_cast<uint32_t>(newVal);
    return S_OK;
  }
  HRESULT get_HResult(LONG* pVal) override { return GetValue(hresult_, pVal); }
  HRESULT put_HResult(LONG newVal) override {
    hresult_ = newVal;
    return S_OK;
  }
  HRESULT get_Time(DATE* pVal) override { return GetValue(time_, pVal); }
  HRESULT put_Time(DATE newVal) override {
    time_ = newVal;
    return S_OK;
  }
  HRESULT get_File(BSTR* pVal) override { return GetText(file_, pVal); }
  HRESULT put_File(BSTR newVal) override { return PutText(&file_, newVal); }
  HRESULT get_Line(LONG* pVal) override { return GetValue(line_, pVal); }
  HRESULT put_Line(LONG newVal) override {
    line_ = newVal;
    return S_OK;
  }
  HRESULT get_Function(BSTR* pVal) override { return GetText(function_, pVal); }
  HRESULT put_Function(BSTR newVal) override { return PutText(&function_, newVal); }
  HRESULT get_Description(BSTR* pVal) override { return GetText(description_, pVal); }
  HRESULT put_Description(BSTR newVal) override { return PutText(&description_, newVal); }
  HRESULT get_Parameters(IQZLWMonParameters** pVal) override;
  HRESULT get_IID(BSTR* pVal) override { return GetGuid(iid_, pVal); }
  HRESULT put_IID(BSTR newVal) override { return PutGuid(&iid_, newVal); }
  HRESULT get_CLSID(BSTR* pVal) override { return GetGuid(clsid_, pVal); }
  HRESULT put_CLSID(BSTR newVal) override { return PutGuid(&clsid_, newVal); }

  // The persistence template's two halves.
  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  static HRESULT GetText(const std::u16string& text, BSTR* out);
  static HRESULT PutText(std::u16string* text, BSTR value);
  template <class T>
  static HRESULT GetValue(T value, T* out) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }
  static HRESULT GetGuid(const GUID& guid, BSTR* out);
  static HRESULT PutGuid(GUID* guid, BSTR text);

  std::mutex lock_;  // held by LoadData and SaveData
  std::u16string machine_name_;
  std::u16string application_;
  int32_t hresult_ = 0;
  short category_ = 1;
  uint32_t code_ = 0;
  DATE time_ = 0.0;
  std::u16string file_;
  int32_t line_ = 0;
  std::u16string function_;
  std::u16string description_;
  GUID clsid_{};
  GUID iid_{};
  qz::ComPtr<IQZLWMonParameters> parameters_;  // made in FinalConstruct, kept for the item's life
};
