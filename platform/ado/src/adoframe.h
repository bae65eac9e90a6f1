// The frame every ADO method runs in: the body runs in a try block; misuse of an object (AdoMisuse) becomes
// ADO's HRESULT for it, a failure the database reports (DbError) becomes the provider's HRESULT and an Error
// in the connection's Errors collection, and either leaves the thread's error info (description and
// source). Also the private interfaces through which the objects find each other's implementation.
#pragma once

#include "ado/ado.h"
#include "ado/dberror.h"
#include "com/errorinfo.h"

#include <new>
#include <string>

namespace qz::ado {

class CoConnection;
class CoParameter;
class CoErrors;

// Misuse of an ADO object: an ErrorValueEnum value and its text.
struct AdoMisuse {
  HRESULT hr;
  std::u16string description;
};

[[noreturn]] void ThrowMisuse(int32_t adErr, std::u16string description);

// The texts ADO gives the common misuse errors.
[[noreturn]] void ThrowObjectClosed();       // adErrObjectClosed
[[noreturn]] void ThrowObjectOpen();         // adErrObjectOpen
[[noreturn]] void ThrowInvalidConnection();  // adErrInvalidConnection
[[noreturn]] void ThrowNoCurrentRecord();    // adErrNoCurrentRecord
[[noreturn]] void ThrowItemNotFound();       // adErrItemNotFound
[[noreturn]] void ThrowInvalidArgument();    // adErrInvalidArgument

// The position an ADO collection's Index VARIANT names (any integer type, or text convertible to one);
// -1 when it is not a position.
int64_t IndexPosition(const VARIANT& index);

// Leaves an error info with the description and source on the thread; returns hr.
HRESULT SetAdoErrorInfo(HRESULT hr, REFIID iid, const std::u16string& description, const char16_t* source);

// Records a provider failure in an Errors collection (null: nowhere).
void RecordError(CoErrors* errors, const DbError& e);

// Runs one method body. `source` names the object for misuse errors ("ADODB.Connection"); `errors` is the
// Errors collection of the connection the method works on (may be null).
template <class Body>
HRESULT AdoCall(REFIID iid, const char16_t* source, CoErrors* errors, Body&& body) {
  try {
    body();
    return S_OK;
  } catch (const AdoMisuse& m) {
    return SetAdoErrorInfo(m.hr, iid, m.description, source);
  } catch (const DbError& e) {
    RecordError(errors, e);
    return SetAdoErrorInfo(e.hr(), iid, e.description(), e.source().empty() ? source : e.source().c_str());
  } catch (const std::bad_alloc&) {
    return SetAdoErrorInfo(E_OUTOFMEMORY, iid, u"Out of memory.", source);
  } catch (...) {
    return SetAdoErrorInfo(E_UNEXPECTED, iid, u"Unexpected failure.", source);
  }
}

// Checks an out-pointer: E_POINTER through the frame.
template <class T>
void CheckPointer(T* p) {
  if (!p) throw AdoMisuse{E_POINTER, u"A required pointer argument is null."};
}

}  // namespace qz::ado

// Private: how a Command finds the implementation behind a _Connection it is given, and Parameters the
// implementation behind a _Parameter.
QZ_INTERFACE(IQzAdoConnectionImpl, IUnknown, "22EBFE3F-9542-4C5B-A7E5-B50C9FD65DED") {
  virtual qz::ado::CoConnection* ConnectionImpl() = 0;
};
QZ_INTERFACE(IQzAdoParameterImpl, IUnknown, "5D90421B-E3A4-42D1-8130-47D119F5212E") {
  virtual qz::ado::CoParameter* ParameterImpl() = 0;
};
