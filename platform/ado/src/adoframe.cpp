// The ADO method frame and its error texts.
#include "adoframe.h"

#include "errors.h"

namespace qz::ado {

// Throws instead of returning, so it belongs inside a body run by AdoCall, whose catch turns it
// into the HRESULT and the thread's error info.
void ThrowMisuse(int32_t adErr, std::u16string description) { throw AdoMisuse{AdoHResult(adErr), std::move(description)}; }

void ThrowObjectClosed() { ThrowMisuse(adErrObjectClosed, u"Operation is not allowed when the object is closed."); }

void ThrowObjectOpen() { ThrowMisuse(adErrObjectOpen, u"Operation is not allowed when the object is open."); }

void ThrowInvalidConnection() {
  ThrowMisuse(adErrInvalidConnection,
              u"The connection cannot be used to perform this operation. It is either closed or invalid in this context.");
}

void ThrowNoCurrentRecord() {
  ThrowMisuse(adErrNoCurrentRecord,
              u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
              u"current record.");
}

void ThrowItemNotFound() {
  ThrowMisuse(adErrItemNotFound, u"Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

void ThrowInvalidArgument() {
  ThrowMisuse(adErrInvalidArgument,
              u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.");
}

// Only -1 is set aside for "not a position"; a VT_I4 of -5 comes back as -5, so callers must check
// the range at both ends.
int64_t IndexPosition(const VARIANT& index) {
  switch (index.vt) {  // the usual forms, read as they are
    case VT_I4: return index.lVal;
    case VT_I2: return index.iVal;
    default: break;
  }
  Variant v;
  if (FAILED(VariantCopyInd(&v, &index))) return -1;
  // Strings are never converted, so the text "2" gives -1 and not 2. An empty VARIANT must stop
  // here because conversion would turn it into 0, a real position.
  if (v.vt == VT_BSTR || v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR) return -1;
  if (FAILED(v.ChangeType(VT_I8))) return -1;
  return v.llVal;
}

// Returns hr unchanged even when the error info can't be created, so the caller's failure code is
// never lost.
HRESULT SetAdoErrorInfo(HRESULT hr, REFIID iid, const std::u16string& description, const char16_t* source) {
  ComPtr<ICreateErrorInfo> create;
  if (SUCCEEDED(CreateErrorInfo(&create))) {
    create->SetGUID(iid);
    // The setters take non-const strings, hence the local copies; a null source becomes empty
    // text.
    std::u16string src(source ? source : u"");
    std::u16string desc(description);
    create->SetSource(src.data());
    create->SetDescription(desc.data());
    if (ComPtr<IErrorInfo> info; SUCCEEDED(create->QueryInterface(&info))) SetErrorInfo(0, info.Get());
  }
  return hr;
}

// AdoCall calls this for DbError only, so misuse of an object never reaches the Errors collection.
void RecordError(CoErrors* errors, const DbError& e) {
  if (errors) errors->Add(ErrorRecord{e.hr(), e.description(), e.sqlState(), e.nativeError(), e.source()});
}

}  // namespace qz::ado
