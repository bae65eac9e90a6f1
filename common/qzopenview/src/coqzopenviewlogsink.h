// QZOpenViewLogSink (QZCommon.QZOpenViewLogSink): the log sink that hands every item its filters let pass to
// the network-management console as one message: "<local time %m/%d/%y %H:%M> <low 16 bits of the code>
// 0x<HRESULT in hex>", followed by the readable text that usp_get_event_msg gives for the code and the event
// source, when it gives one; at most 125 bytes of UTF-8, cut on a character boundary. Severity 0x20 for
// errors, 0x10 for warnings, 0x08 for information and success.
//
// The console's message function is loaded from the library that the sink key's MessageLibrary names (only
// from the allowed library directories, as component libraries are), symbol MessageFunction:
//   int fn(int severity, const char* event_source, const char* server, const char* text, const char* group,
//          const char* reserved /* null */);   0 = sent
// The item's texts reach it only as these arguments.
//
// Settings under the sink's key, all required: DSN, UID, PWD (the message-text database), Group, EventSource,
// MessageLibrary, MessageFunction; and the Filters key. The password is kept only for connecting: it enters
// no item and is wiped on Destroy. The lookup is best effort: when the database cannot be reached the
// message goes without a text and LogItem still succeeds. A message the function refuses fails LogItem with
// 0xC0001039 (E_FAIL); the next item is sent as usual.
//
// Threads: LogItem runs on the logger's thread, one item at a time; the settings are written by Create before
// any item and by Destroy after the last.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <string>

inline constexpr CLSID CLSID_QZOpenViewLogSink = QZ_GUID("DABAC07A-1998-11D1-B9E5-00805FCD9693");

class CoQZOpenViewLogSink
    : public qz::ComClass<CoQZOpenViewLogSink, IQZServiceImpl<CoQZOpenViewLogSink>,
                          IQZServiceManagerImpl<CoQZOpenViewLogSink>, IQZLogItemSink,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZOpenViewLogSink>,
      public qz::ClassMethods<CoQZOpenViewLogSink, IQZLogItemSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZOpenViewLogSink,
      .progid = u"QZCommon.QZOpenViewLogSink",
      .version_independent_progid = u"QZCommon.QZOpenViewLogSink",
      .description = u"QZOpenViewLogSink Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonLogSinkCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  using MessageFunction = int (*)(int, const char*, const char*, const char*, const char*, const char*);

  static constexpr DWORD kMaxSettingChars = 127;
  static constexpr size_t kMaxMessageBytes = 125;
  static constexpr DWORD kMsgServerInfo = 0xC0001069;

  ~CoQZOpenViewLogSink() override;
  void FinalRelease();

  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

  // The message text: time, code, HRESULT and the looked-up text (which may be empty: then nothing follows the
  // HRESULT), cut to kMaxMessageBytes on a UTF-8 character boundary.
  static std::string MessageText(const FILETIME& utc, LONG code, HRESULT hr, const std::u16string* text);
  static int Severity(LONG code);

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;

 private:
  // The text of the code for the event source; false when there is none or the database failed (its
  // failure is left as the thread's error info).
  bool LookUp(LONG code, std::u16string* text);
  void WipePassword();
  void Unload();

  std::u16string dsn_, uid_, pwd_, group_, event_source_;
  std::string server_name_;
  void* library_ = nullptr;
  MessageFunction send_ = nullptr;
};
