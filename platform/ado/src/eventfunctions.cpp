// The named-event SQL functions of the embedded provider; see eventfunctions.h.
#include "eventfunctions.h"

#include "com/activation.h"
#include "com/dispatchmembers.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "registry/classes.h"

#include <cstdio>
#include <string>

namespace qz::ado {
namespace {

constexpr char16_t kNotifierProgId[] = u"QZCommon.QZDBNotification";

// One callback serves all three SQL functions: the user data registered with each holds the name
// of the method to call. A notifier is created for each call and released on return.
void EventFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* method = static_cast<const char16_t*>(sqlite3_user_data(ctx));
  CLSID clsid{};
  ComPtr<IUnknown> notifier;
  HRESULT hr = CLSIDFromProgID(kNotifierProgId, &clsid);
  if (SUCCEEDED(hr)) hr = CreateInstance(clsid, &notifier, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    char text[80];
    snprintf(text, sizeof text, "QZCommon.QZDBNotification cannot be created (0x%08X).", static_cast<unsigned>(hr));
    sqlite3_result_error(ctx, text, -1);
    return;
  }
  Variant name;
  if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
    // The text is fetched before its length, because sqlite3_value_text16 may convert the value
    // and the byte count must describe the converted form. Six bytes make three UTF-16 units.
    const auto* p = static_cast<const char16_t*>(sqlite3_value_text16(argv[0]));
    const size_t n = static_cast<size_t>(sqlite3_value_bytes16(argv[0])) / 2;
    name = Variant(std::u16string_view(p ? p : u"", p ? n : 0));
  } else {
    // An SQL NULL reaches the method as VT_NULL, distinct from an empty name.
    name.vt = VT_NULL;
  }
  // A failing method does not fail the statement; its HRESULT becomes the function's value.
  hr = InvokeByName(notifier.Get(), method, &name, 1, nullptr);
  // The failure is the value; the notifier's error info is not this statement's.
  SetErrorInfo(0, nullptr);
  sqlite3_result_int(ctx, static_cast<int>(hr));
}

}  // namespace

void RegisterEventFunctions(sqlite3* db) {
  // The names are static because SQLite keeps these pointers as user data and hands them to
  // EventFunction long after this function has returned.
  static const char16_t kSet[] = u"SetEventViaDB";
  static const char16_t kPulse[] = u"PulseEventViaDB";
  static const char16_t kReset[] = u"ResetEvent";
  sqlite3_create_function_v2(db, "qz_set_event", 1, SQLITE_UTF8, const_cast<char16_t*>(kSet),
                             EventFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "qz_pulse_event", 1, SQLITE_UTF8,
                             const_cast<char16_t*>(kPulse), EventFunction, nullptr, nullptr, nullptr);
  sqlite3_create_function_v2(db, "qz_reset_event", 1, SQLITE_UTF8,
                             const_cast<char16_t*>(kReset), EventFunction, nullptr, nullptr, nullptr);
}

}  // namespace qz::ado
