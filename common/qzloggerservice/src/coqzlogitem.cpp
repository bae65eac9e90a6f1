// CoQZLogItem: the scriptable log item of the logger service. See coqzlogitem.h.
#include "coqzlogitem.h"

#include "base/clock.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/callcontext.h"
#include "com/activation.h"
#include "com/timeconv.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "rpc/rpc.h"

#include <pwd.h>
#include <unistd.h>

#include <shared_mutex>
#include <string>
#include <vector>

#ifndef QZ_MODULE_VERSION_MAJOR
// Implements a log record that a client fills through property setters and hands on with Log,
// after which sinks read it back through GetInfo, GetParam and GetContext. Those reads can run on
// the logger's thread while the client still changes the item, so field access goes through the
// item's mutex. A separate process-wide intake lock orders Log against shutdown. Log also decides
// whether the record belongs to an operator and keeps the server process alive until the item is
// destroyed.
#define QZ_MODULE_VERSION_MAJOR 1
#define QZ_MODULE_VERSION_MINOR 0
#define QZ_MODULE_VERSION_BUILD 0
#define QZ_MODULE_VERSION_REVISION 0
#endif

namespace {

// Whether items are still handed to the logger (EndIntake): Log holds it shared while it hands one on.
struct Intake {
  std::shared_mutex lock;
  bool ended = false;  // guarded by lock
};

// A function-local static gives all items of the process the same lock and flag, constructed
// thread-safely on first use.
Intake& TheIntake() {
  static Intake intake;
  return intake;
}

// Empty text becomes a null BSTR, so readers of the item must accept null. Ownership of a non-null
// string passes to the caller.
BSTR CopyOrNull(const std::u16string& text) { return text.empty() ? nullptr : qz::Bstr(text).Detach(); }

// The account of the call this thread serves when it is an operator's (another process's caller that is neither
// root, one of the site's accounts nor this process's own account): its name, or its uid in decimal. Empty
// otherwise.
std::u16string OperatorOfThisCall() {
  const qz::CallerIdentity caller = qz::CurrentCaller();
  if (!caller.remote || caller.uid == 0 || caller.uid == geteuid() || qz::IsSiteAccount(caller.uid)) return {};
  // The strings in pw point into this buffer, so it has to live until the name has been copied.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // A failed lookup, a uid without an account entry and an empty name all fall through to the bare
  // number. Uid 1005 named ops gives "ops (uid 1005)", otherwise "uid 1005".
  if (getpwuid_r(caller.uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name[0] != '\0')
    return qz::ToUtf16(std::string(found->pw_name) + " (uid " + std::to_string(caller.uid) + ")");
  return qz::ToUtf16("uid " + std::to_string(caller.uid));
}

HRESULT PutVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  if (!major || !minor || !build || !revision) return E_POINTER;
  *major = QZ_MODULE_VERSION_MAJOR;
  *minor = QZ_MODULE_VERSION_MINOR;
  *build = QZ_MODULE_VERSION_BUILD;
  *revision = QZ_MODULE_VERSION_REVISION;
  return S_OK;
}

}  // namespace

// The record's time is fixed here, so it tells when the item was created, not when Log was called.
CoQZLogItem::CoQZLogItem() { GetSystemTimeAsFileTime(&time_); }

// Balances the single reference that Log took on the server process; an item that was not handed
// on has nothing to release.
CoQZLogItem::~CoQZLogItem() {
  if (holds_server_) CoReleaseServerProcess();
}

void CoQZLogItem::EndIntake() {
  Intake& intake = TheIntake();
  // Log holds this lock shared until its item is handed on, so taking it exclusively waits for
  // those calls. Calling this from inside Log would deadlock.
  std::unique_lock guard(intake.lock);
  intake.ended = true;
}

HRESULT CoQZLogItem::GetText(const std::u16string& field, BSTR* out) {
  if (!out) return E_POINTER;
  std::lock_guard guard(lock_);
  *out = CopyOrNull(field);
  return S_OK;
}

HRESULT CoQZLogItem::PutText(std::u16string* field, BSTR value) {
  // A null value succeeds and leaves the old text in place; a non-null string of length zero
  // clears it.
  if (!value) return S_OK;
  std::lock_guard guard(lock_);
  field->assign(value, SysStringLen(value));
  return S_OK;
}

// Generates a locked getter and setter for one numeric field. The setter stores any value without
// a range check.
#define QZ_NUMBER_PROPERTY(Name, Type, field)  \
  HRESULT CoQZLogItem::get_##Name(Type* pVal) { \
    if (!pVal) return E_POINTER;                \
    std::lock_guard guard(lock_);               \
    *pVal = field;                              \
    return S_OK;                                \
  }                                             \
  HRESULT CoQZLogItem::put_##Name(Type newVal) {  \
    std::lock_guard guard(lock_);               \
    field = newVal;                             \
    return S_OK;                                \
  }
QZ_NUMBER_PROPERTY(ResultCode, LONG, result_code_)
QZ_NUMBER_PROPERTY(LineNumber, LONG, line_number_)
QZ_NUMBER_PROPERTY(Category, ULONG, category_)
QZ_NUMBER_PROPERTY(Code, ULONG, code_)
#undef QZ_NUMBER_PROPERTY

HRESULT CoQZLogItem::get_Parameter(BSTR bstrName, VARIANT* pVal) {
  if (!bstrName || !pVal) return E_INVALIDARG;
  std::u16string value;
  {
    std::lock_guard guard(lock_);
    auto found = latest_.find(std::u16string(bstrName, SysStringLen(bstrName)));
    // An unknown name is not an error: the caller gets empty text and S_OK.
    if (found != latest_.end()) value = parameters_[found->second].second;
  }
  // The caller's variant is treated as uninitialised output, so whatever it held before is not
  // freed.
  VariantInit(pVal);
  pVal->vt = VT_BSTR;
  pVal->bstrVal = qz::Bstr(value).Detach();
  return S_OK;
}

HRESULT CoQZLogItem::put_Parameter(BSTR bstrName, VARIANT newVal) {
  if (!bstrName) return E_INVALIDARG;
  qz::Variant text;
  // Values are kept as text, so the number 42 is stored as "42". A value that cannot be converted
  // returns the error before the item is changed.
  HRESULT hr = VariantChangeType(&text, &newVal, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  std::u16string name(bstrName, SysStringLen(bstrName));
  std::u16string value = text.bstrVal ? std::u16string(text.bstrVal, SysStringLen(text.bstrVal)) : std::u16string();
  std::lock_guard guard(lock_);
  // Putting A=1, B=2, A=3 leaves three entries here, with latest_ mapping A to 2 and B to 1.
  // get_Parameter then answers 3 for A, while GetParam still lists all three. Entries are not
  // removed, so the stored positions stay valid.
  parameters_.emplace_back(name, std::move(value));
  latest_[name] = parameters_.size() - 1;
  return S_OK;
}

HRESULT CoQZLogItem::Log() {
  return Method(u"Log", [&](const CQZMethodContext& ctx) {
    Intake& intake = TheIntake();
    std::shared_lock guard(intake.lock);  // the logger's stop waits for this item to be queued
    if (intake.ended) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, E_FAIL, u"Check Status", qz::kCategoryStatus).Throw();
    }
    if (std::u16string account = OperatorOfThisCall(); !account.empty()) {
      // Held only for this assignment: the mutex is not recursive, and the getters that read the
      // item take it too, so it must be free before LogItem is called. The account is not cleared
      // by a later Log from a site account.
      std::lock_guard item_guard(lock_);
      operator_account_ = std::move(account);  // the operator's from now on
    }
    qz::ComPtr<IQZLogger> logger;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZLogger, &logger, u"CoCreate CLSID_QZLogger Object");
    qz::ChainIfFailed(logger->LogItem(static_cast<IQZLogItem*>(this)), logger, ctx, u"LogItem");
    // The exchange makes repeated Log calls on one item take just one reference, matching the one
    // release in the destructor.
    if (!holds_server_.exchange(true)) CoAddRefServerProcess();  // queued: until the sinks are done with it
  });
}

HRESULT CoQZLogItem::GetInfo(FILETIME* time, LONG* category, LONG* code, HRESULT* hr) {
  if (!time || !category || !code || !hr) return E_POINTER;
  std::lock_guard guard(lock_);
  *time = time_;
  *category = static_cast<LONG>(category_);
  *code = static_cast<LONG>(code_);
  *hr = result_code_;
  return S_OK;
}

HRESULT CoQZLogItem::GetParam(LONG index, BSTR* name, BSTR* value) {
  if (index < 0 || !name || !value) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  // S_FALSE marks the end of the list: with two parameters, indexes 0 and 1 succeed and 2 ends the
  // walk. The cast is sound because negative indexes were rejected above.
  if (static_cast<size_t>(index) >= parameters_.size()) return S_FALSE;
  qz::ReplaceBstr(name, qz::Bstr::Adopt(CopyOrNull(parameters_[static_cast<size_t>(index)].first)));
  qz::ReplaceBstr(value, qz::Bstr::Adopt(CopyOrNull(parameters_[static_cast<size_t>(index)].second)));
  return S_OK;
}

HRESULT CoQZLogItem::GetContext(LONG index, CLSID* clsid, IID* iid, BSTR* function, BSTR* file, LONG* line,
                                BSTR* description) {
  if (index < 0 || !clsid || !iid || !function || !file || !line || !description) return E_INVALIDARG;
  std::lock_guard guard(lock_);
  // Index 1 exists only for an operator's item; without an account it falls through to S_FALSE,
  // the end of the contexts. Index 0 stays the client's own context in both cases.
  if (index == 1 && !operator_account_.empty()) {  // who logged it, when that was an operator
    *clsid = CLSID_QZLogItem;
    *iid = IID_IQZLogItem;
    qz::ReplaceBstr(function, qz::Bstr::Adopt(CopyOrNull(u"Log")));
    qz::ReplaceBstr(file, qz::Bstr::Adopt(nullptr));
    *line = 0;
    qz::ReplaceBstr(description, qz::Bstr::Adopt(CopyOrNull(u"Logged by the operator " + operator_account_)));
    return S_OK;
  }
  if (index > 0) return S_FALSE;
  *clsid = CLSID_QZLogItem;
  *iid = IID_IQZLogItem;
  qz::ReplaceBstr(function, qz::Bstr::Adopt(CopyOrNull(function_name_)));
  qz::ReplaceBstr(file, qz::Bstr::Adopt(CopyOrNull(file_name_)));
  *line = line_number_;
  qz::ReplaceBstr(description, qz::Bstr::Adopt(CopyOrNull(description_)));
  return S_OK;
}

HRESULT CoQZLogItem::GetOperatorAccount(BSTR* pbstrAccount) {
  if (!pbstrAccount) return E_POINTER;
  std::lock_guard guard(lock_);
  *pbstrAccount = CopyOrNull(operator_account_);
  // S_FALSE with a null string means that no operator logged the item, which callers can tell
  // apart from a failure.
  return operator_account_.empty() ? S_FALSE : S_OK;
}

HRESULT CoQZLogItem::GetFileVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  return PutVersion(major, minor, build, revision);
}

// Product and file version are the same four module numbers, so sinks see equal values for both.
HRESULT CoQZLogItem::GetProductVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
  return PutVersion(major, minor, build, revision);
}
