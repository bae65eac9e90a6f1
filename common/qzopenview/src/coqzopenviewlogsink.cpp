// CoQZOpenViewLogSink: the network-management console's log sink. See coqzopenviewlogsink.h.
#include "coqzopenviewlogsink.h"

#include "base/utf.h"
#include "com/timeconv.h"
#include "framework/qzadowrapper.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "registry/classes.h"
#include "registry/scopedregkey.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Overwrites a text's characters so that no copy of a secret stays behind.
void Wipe(std::u16string* text) {
  // Volatile makes each zero a write that the compiler has to keep; plain stores to a text that is
  // cleared right after could be dropped as dead. The loop has to come before clear(), which sets
  // size() to 0.
  volatile char16_t* p = text->data();
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
  text->shrink_to_fit();
}

}  // namespace

// Covers an object that goes away without OnServiceDestroy. After it, both steps find an empty
// text and a null library and do nothing.
CoQZOpenViewLogSink::~CoQZOpenViewLogSink() {
  WipePassword();
  Unload();
}

void CoQZOpenViewLogSink::FinalRelease() {
  CQZErrorInfoKeeper keep;
  DestroyServices();
}

// The password stays in memory between these calls because LookUp opens a new connection for each
// item it looks up.
void CoQZOpenViewLogSink::WipePassword() { Wipe(&pwd_); }

// Drops send_ together with the library, since the pointer leads into the library's code and would
// dangle after dlclose. Can be called repeatedly.
void CoQZOpenViewLogSink::Unload() {
  send_ = nullptr;
  if (library_) dlclose(library_);
  library_ = nullptr;
}

// Reads the settings, creates the filters, then loads the console's library. A step that fails
// throws out of the lambda and the frame turns that into the returned HRESULT, so later steps
// don't run; what was already read stays until OnServiceDestroy or the destructor.
HRESULT CoQZOpenViewLogSink::OnServiceCreate(IQZServiceManager*, LPCWSTR) {
  CQZMethodContext ctx(CLSID_QZOpenViewLogSink, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string& key_path = GetRegistryKey();
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key").Param(u"REGKEY", key_path).Throw();
    }
    std::u16string library, function;
    const std::pair<const char16_t*, std::u16string*> values[] = {
        {u"DSN", &dsn_},   {u"UID", &uid_},           {u"PWD", &pwd_},
        {u"Group", &group_}, {u"EventSource", &event_source_}, {u"MessageLibrary", &library},
        {u"MessageFunction", &function}};
    for (const auto& [name, target] : values) {
      const std::u16string step = std::u16string(name) == u"EventSource" ? u"Event Source" : name;
      qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZOpenViewLogSink, key.Get(), key_path.c_str(), name, target,
                                                kMaxSettingChars),
                        ctx, step);
    }
    DWORD count = 0;
    qz::ChainIfFailed(CreateServices((key_path + u"\\Filters").c_str(), &count), ctx, u"Create Filters");

    char host[256] = {};
    // gethostname need not terminate a name it cuts short; the zeroed buffer and the byte held
    // back do.
    if (gethostname(host, sizeof(host) - 1) != 0 || !host[0]) {
      qz::ErrorItem(ctx, kMsgServerInfo, E_FAIL, u"Get Local Server Info").Throw();
    }
    server_name_ = host;

    // The console's library: only from where component libraries may come from.
    Unload();
    std::string resolved;
    if (!qz::IsAllowedLibrary(qz::ToUtf8(library), &resolved)) {
      qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_ACCESSDENIED, u"Message Library")
          .Param(u"LIBRARY", library)
          .Throw();
    }
    // Loads the path that the check resolved, not the configured name, so that what was checked is
    // what gets opened.
    library_ = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_) send_ = reinterpret_cast<MessageFunction>(dlsym(library_, qz::ToUtf8(function).c_str()));
    // Unload left send_ null, so this one test catches both a library that did not open and a
    // function that it lacks.
    if (!send_) {
      Unload();
      qz::ErrorItem(ctx, qz::kMsgInvalidConfiguration, E_FAIL, u"Message Function")
          .Param(u"LIBRARY", library)
          .Param(u"FUNCTION", function)
          .Throw();
    }
  });
}

HRESULT CoQZOpenViewLogSink::OnServiceDestroy() {
  DestroyServices();
  WipePassword();
  Unload();
  return S_OK;
}

// Maps the top two bits of a message code: 0xC0000102 gives 3 and 0x20, 0x80000102 gives 2 and
// 0x10, anything lower 0x08. Without the unsigned cast the shift would carry the sign along, and
// 0xC0000102 would give -1.
int CoQZOpenViewLogSink::Severity(LONG code) {
  switch (static_cast<uint32_t>(code) >> 30) {
    case 3: return 0x20;
    case 2: return 0x10;
    default: return 0x08;
  }
}

std::string CoQZOpenViewLogSink::MessageText(const FILETIME& utc, LONG code, HRESULT hr, const std::u16string* text) {
  FILETIME local{};
  SYSTEMTIME st{};
  // A time that can't be converted is printed as 00/00/00 00:00 and does not stop the message.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) st = SYSTEMTIME{};
  char head[64];
  // For 5 March 2024, 14:07 local time, code 0xC0000102 and result 0x80004005 this gives "03/05/24
  // 14:07 258 0x80004005": only the low 16 bits of the code are shown, in decimal.
  std::snprintf(head, sizeof(head), "%02u/%02u/%02u %02u:%02u %u 0x%x", static_cast<unsigned>(st.wMonth),
                static_cast<unsigned>(st.wDay), static_cast<unsigned>(st.wYear % 100), static_cast<unsigned>(st.wHour),
                static_cast<unsigned>(st.wMinute), static_cast<unsigned>(code) & 0xFFFFu, static_cast<unsigned>(hr));
  std::string message = head;
  if (text) message += " " + qz::ToUtf8(*text);
  if (message.size() > kMaxMessageBytes) {
    // message[cut] is the first byte to be dropped. If a three-byte character starts one byte
    // before the limit, that byte is a continuation; cut steps back by one and the whole character
    // goes.
    size_t cut = kMaxMessageBytes;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
    message.resize(cut);
  }
  return message;
}

// Returns true only when the procedure answered 0 and every step, closing included, succeeded. On
// false the text may already be filled, so callers must not use it.
bool CoQZOpenViewLogSink::LookUp(LONG code, std::u16string* text) {
  CQZMethodContext ctx(CLSID_QZOpenViewLogSink, IID_IQZLogItemSink, u"LogItem");
  QZADOWrapper db;
  bool found = false;
  HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(db.Connect(dsn_.c_str(), uid_.c_str(), pwd_.c_str()), ctx, u"Connect");
    qz::ChainIfFailed(db.CreateCommand(u"usp_get_event_msg", adCmdStoredProc), ctx, u"Create Cmd");
    qz::ChainIfFailed(db.AddReturnValueParameter(), ctx, u"return value");
    qz::ChainIfFailed(db.AddParameter(u"@ac_event_source", event_source_.c_str(), false), ctx, u"Source");
    // The same low 16 bits that MessageText prints, so the number in the message is the one looked
    // up.
    qz::ChainIfFailed(db.AddParameter(u"@ai_msg_code", static_cast<LONG>(code & 0xFFFF), false), ctx, u"Code");
    qz::ChainIfFailed(db.AddParameter(u"@ac_logitem_msg", u"", true), ctx, u"Msg");
    qz::ChainIfFailed(db.RunCommand(), ctx, u"Execute");
    LONG result = -1;
    qz::ChainIfFailed(db.GetParameterValue(u"RETURN_VALUE", &result), ctx, u"Get Result");
    if (result == 0) {
      text->clear();
      qz::ChainIfFailed(db.GetParameterValue(u"@ac_logitem_msg", text), ctx, u"Get Event Msg");
      qz::ChainIfFailed(db.CloseCommand(), ctx, u"Close Cmd");
      found = true;
    }
    qz::ChainIfFailed(db.Close(), ctx, u"Close");
  });
  if (SUCCEEDED(hr)) return found;
  // The lookup failed: its item stays the thread's error info; a failure of the clean-up goes to the logger.
  CQZErrorInfoKeeper keep;
  qz::LogIfFailed(db.Close(), ctx, u"Close");
  return false;
}

HRESULT CoQZOpenViewLogSink::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    const HRESULT filtered = Filter(pIQZLogItem);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    // A success code other than S_OK, such as S_FALSE, means the filters rejected the item; that
    // is no error for the caller. Real failures have already thrown above.
    if (filtered != S_OK) return S_OK;
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT item_hr = S_OK;
    qz::ChainIfFailed(pIQZLogItem->GetInfo(&time, &category, &code, &item_hr), pIQZLogItem, ctx, u"GetInfo");

    std::u16string text;
    // A failed lookup does not hold the item back: it is sent with its time, code and result but
    // without the text.
    const bool found = LookUp(code, &text);
    const std::string message = MessageText(time, code, item_hr, found ? &text : nullptr);
    const std::string source = qz::ToUtf8(event_source_);
    const std::string group = qz::ToUtf8(group_);
    // send_ is null before a successful OnServiceCreate and after OnServiceDestroy; testing it
    // first turns such a call into an error. Any nonzero answer from the function counts as a
    // failure too.
    if (!send_ || send_(Severity(code), source.c_str(), server_name_.c_str(), message.c_str(), group.c_str(),
                        nullptr) != 0) {
      qz::ErrorItem(ctx, qz::kMsgReportLogItem, E_FAIL, u"OpenView LogItem").Throw();
    }
    return S_OK;
  });
}
