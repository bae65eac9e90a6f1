// CoQZDBNotification (QZCommon.QZDBNotification): lets code that runs in the database set, pulse or reset a
// named event of this machine, so that a service waiting on it wakes. The object keeps no state: each call
// opens the event by name, acts on it and closes the handle again; it never creates an event, so an event
// whose owner is not running yet (or any more) answers S_FALSE.
//
// Database code is outside input, so only the names listed in the REG_MULTI_SZ value `AllowedEvents` under
// HKLM\SOFTWARE\Ventry Networks\DBNotification may be opened (without the value: the events the system's
// services wait on, kDefaultAllowedEvents). Any other name fails with E_ACCESSDENIED before anything is
// opened.
//
// The database reaches the class late-bound, by ProgID and method name (IDispatchMembers).
#pragma once

#include "com/classinfo.h"
#include "com/dispatchmembers.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzdbnotification.h"
#include "idl/qzcommoncategories.h"

#include <string_view>

class CoQZDBNotification
    : public qz::ComClass<CoQZDBNotification, IQZDBNotification, IDispatchMembers,
                          qz::SupportsErrorInfo<IQZDBNotification>,  // ISupportErrorInfo
                          qz::FreeThreadedMarshaler>,                 // IMarshal
      public qz::ClassMethods<CoQZDBNotification, IQZDBNotification> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDBNotification,
      .progid = u"QZCommon.QZDBNotification",
      .description = u"QZDBNotification Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  // ---- IQZDBNotification ---------------------------------------------------------------------------------
  HRESULT SetEventViaDB(BSTR bstrEventName) override;
  HRESULT PulseEventViaDB(BSTR bstrEventName) override;
  HRESULT ResetEvent(BSTR bstrEventName) override;

  // ---- IDispatchMembers ----------------------------------------------------------------------------------
  HRESULT GetIDsOfNames(LPCOLESTR name, DISPID* id) override;
  HRESULT Invoke(DISPID id, VARIANT* args, UINT count, VARIANT* result) override;

 private:
  struct Operation;
  HRESULT Signal(const Operation& op, BSTR name);
};
