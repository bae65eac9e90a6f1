// The interfaces, record and classes the cross-process tests talk through: one method per kind of value that
// crosses, callbacks into the caller, object identity, lifetime probes, and two classes that persist
// themselves (a value and an error item) for the objects that travel by value.
#pragma once

#include "base/types.h"
#include "com/errorinfo.h"
#include "com/unknown.h"
#include "com/variant.h"

struct QZRpcTestRecord {
  LONG id;
  SHORT small;
  double ratio;
  GUID tag;
  FILETIME when;
};

// Something with a name: the test value, the test error item and the test object answer it.
QZ_INTERFACE(IQZRpcTestNamed, IUnknown, "5A7C0001-2E4B-4C11-9D3A-6B1F00000001") {
  virtual HRESULT get_Name(BSTR * name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
};

// A second interface of the test object, derived, for queries across processes and base-first numbering.
QZ_INTERFACE(IQZRpcTestExtra, IQZRpcTestNamed, "5A7C0002-2E4B-4C11-9D3A-6B1F00000001") {
  virtual HRESULT Describe(BSTR * text) = 0;
};

// Implemented by the callers: the server calls it back.
QZ_INTERFACE(IQZRpcTestCallback, IUnknown, "5A7C0003-2E4B-4C11-9D3A-6B1F00000001") {
  virtual HRESULT OnCall(VARIANT value, VARIANT * result) = 0;
};

QZ_INTERFACE(IQZRpcTest, IUnknown, "5A7C0004-2E4B-4C11-9D3A-6B1F00000001") {
  virtual HRESULT Add(LONG a, LONG b, LONG * sum) = 0;
  // Each out value is the in value, so every width and sign round-trips.
  virtual HRESULT EchoScalars(BYTE b, SHORT s, ULONG u, LONGLONG ll, double d, float f, VARIANT_BOOL vb, BYTE * ob,
                              SHORT * os, ULONG * ou, LONGLONG * oll, double* od, float* of, VARIANT_BOOL* ovb) = 0;
  virtual HRESULT EchoGuid(REFGUID in, GUID * out) = 0;
  virtual HRESULT EchoTime(FILETIME in, FILETIME * out) = 0;
  // out = in, with its id replaced by maybe->id when maybe is not null (-1 when it is).
  virtual HRESULT EchoRecord(QZRpcTestRecord in, const QZRpcTestRecord* maybe, QZRpcTestRecord* out) = 0;
  virtual HRESULT EchoBstr(BSTR in, BSTR * out) = 0;
  // text = text + suffix; counter = counter + 1.
  virtual HRESULT Append(BSTR suffix, BSTR * text, LONG * counter) = 0;
  virtual HRESULT EchoVariant(VARIANT in, VARIANT * out) = 0;
  // value becomes the text of its old type number ("vt=3"), freeing the old value.
  virtual HRESULT ReplaceVariant(VARIANT * value) = 0;
  // Where an object in a VARIANT arrived: "null", "proxy", or "local:" + its name (a copy made here).
  virtual HRESULT DescribeObject(VARIANT value, BSTR * where) = 0;
  // Fails with hr, leaving a plain error item (by_value false) or the test's persisted item.
  virtual HRESULT Fail(HRESULT hr, BSTR description, VARIANT_BOOL by_value) = 0;
  // Calls callback->OnCall(value, result) while the caller waits, and returns what it returned.
  virtual HRESULT CallBack(IQZRpcTestCallback * callback, VARIANT value, VARIANT * result) = 0;
  // Keeps a callback (Hold), calls the kept one (CallHeld), drops it (Hold(null)).
  virtual HRESULT Hold(IQZRpcTestCallback * callback) = 0;
  virtual HRESULT CallHeld(VARIANT value, VARIANT * result) = 0;
  virtual HRESULT CreateChild(IQZRpcTest * *child) = 0;
  // Whether a and b are one object, and whether a is one of this process's own test objects.
  virtual HRESULT IsSame(IUnknown * a, IUnknown * b, VARIANT_BOOL * same, VARIANT_BOOL * local) = 0;
  // The server's process id and the number of test objects alive in it.
  virtual HRESULT GetProcessInfo(LONG * pid, LONG * live_objects) = 0;
  virtual HRESULT WaitForLiveObjects(LONG expected, LONG timeout_ms, VARIANT_BOOL * reached) = 0;
  // Block waits until Unblock; WaitUntilBlocked waits until some call is inside Block.
  virtual HRESULT Block() = 0;
  virtual HRESULT WaitUntilBlocked(LONG timeout_ms, VARIANT_BOOL * blocked) = 0;
  virtual HRESULT Unblock() = 0;
  // Cuts every other process off this object.
  virtual HRESULT DisconnectSelf() = 0;
  // Calls OnCall(value) on every sink connected to the object's connection point for IQZRpcTestCallback;
  // delivered counts the calls that succeeded.
  virtual HRESULT Notify(VARIANT value, LONG * delivered) = 0;
  // A round trip with a text and a value in, a number out (the benchmark's call): size is the text's length
  // plus, for a byte array, its number of bytes.
  virtual HRESULT Exchange(BSTR text, VARIANT value, LONG * size) = 0;
  // The caller of this call as the server sees it (com/callcontext.h).
  virtual HRESULT GetCaller(LONG * uid, LONG * pid, VARIANT_BOOL * remote) = 0;
};

inline constexpr CLSID CLSID_QZRpcTestServer = QZ_GUID("5A7C0100-2E4B-4C11-9D3A-6B1F00000001");
// Classes of the test library, available in every process that links it.
inline constexpr CLSID CLSID_QZRpcTestValue = QZ_GUID("5A7C0101-2E4B-4C11-9D3A-6B1F00000001");
inline constexpr CLSID CLSID_QZRpcTestErrorItem = QZ_GUID("5A7C0102-2E4B-4C11-9D3A-6B1F00000001");

namespace qz::rpctest {

// A new test value (persists its name) and a new test error item (an IErrorInfo that persists itself).
HRESULT CreateValue(const char16_t* name, IUnknown** out);
HRESULT CreateErrorItem(const char16_t* description, IErrorInfo** out);

}  // namespace qz::rpctest
