// AddADOErrorParams: a database error item from a failed ADO call, carrying the connection's first ADO
// error; see framework/qzerrors.h.
#include "ado/ado.h"
#include "framework/qzerrors.h"

#include <cstdio>
#include <vector>

namespace qz {

namespace {

// What ReadConnectionErrors gathers. The count covers the whole collection, while params holds
// texts of the first error alone.
struct AdoErrorTexts {
  LONG count = 0;
  std::vector<std::pair<const char16_t*, std::u16string>> params;  // in the order they are added
};

std::u16string HexNumber(LONG number) {
  // Sixteen bytes hold the longest result, ten characters and the terminator. The unsigned cast
  // prints a negative number as its 32-bit pattern: -2147467259 becomes 0x80004005.
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(number));
  return ParamText(static_cast<const char*>(buf));
}

// Reads the count and the first error of a connection's Errors collection, then clears the collection.
// False when any call failed.
bool ReadConnectionErrors(_Connection* connection, AdoErrorTexts* texts) {
  ComPtr<Errors> errors;
  if (FAILED(connection->get_Errors(&errors)) || !errors) return false;
  bool ok = SUCCEEDED(errors->get_Count(&texts->count));
  if (ok && texts->count > 0) {
    // ADO collections count from zero, so index 0 is the first error.
    Variant index(int32_t{0});
    ComPtr<Error> first;
    ok = SUCCEEDED(errors->get_Item(index, &first)) && first;
    if (ok) {
      Bstr description, sql_state, source;
      LONG native = 0, number = 0;
      // Notes a failed getter without stopping, so the remaining fields are still read. A null
      // text is no failure; it just adds no parameter.
      auto collect_text = [&](HRESULT got, const Bstr& text, const char16_t* name) {
        if (FAILED(got)) ok = false;
        else if (!text.IsNull()) texts->params.emplace_back(name, text.ToU16());
      };
      collect_text(first->get_Description(&description), description, u"Error Description");
      collect_text(first->get_SQLState(&sql_state), sql_state, u"SQL State");
      collect_text(first->get_Source(&source), source, u"Error Source");
      if (SUCCEEDED(first->get_NativeError(&native))) texts->params.emplace_back(u"Native Error", ParamText(native));
      else ok = false;
      if (SUCCEEDED(first->get_Number(&number))) texts->params.emplace_back(u"Error Number", HexNumber(number));
      else ok = false;
    }
  }
  // Clearing runs even after a failed read, so that these errors are not taken for those of a
  // later call. If it fails, the whole read counts as failed and AddADOErrorParams adds none of
  // the texts.
  if (FAILED(errors->Clear())) ok = false;
  return ok;
}

}  // namespace

bool AddADOErrorParams(HRESULT hr, IUnknown* adoObject, REFIID iid, const CQZMethodContext& ctx, LONG line,
                       std::u16string_view file, std::u16string_view step, IQZErrorInfo** out) {
  *out = nullptr;
  // Later findings overwrite earlier ones: foreign error info sets kMsgNoConnection, which a
  // connection found through the object then replaces with the outcome of reading its errors.
  DWORD code = 0;
  Bstr foreign_description, foreign_source;
  AdoErrorTexts texts;
  ComPtr<ISupportErrorInfo> support;
  if (!adoObject) {
    code = kMsgNoCallee;
  } else if (FAILED(adoObject->QueryInterface(&support)) || !support) {
    code = kMsgNoSupportErrorInfo;
  } else if (support->InterfaceSupportsErrorInfo(iid) != S_OK) {
    code = kMsgNoInterfaceErrorInfo;
  } else {
    ComPtr<IErrorInfo> pending;
    // GetErrorInfo takes the pending object off the thread, so what is not copied from it below is
    // lost.
    if (GetErrorInfo(0, &pending) != S_OK) pending = nullptr;
    if (pending) {
      if (ComPtr<IQZErrorInfo> item; SUCCEEDED(pending->QueryInterface(&item))) {
        *out = item.Detach();  // already an item: handed on unchanged
        return true;
      }
      code = kMsgNoConnection;
      pending->GetDescription(&foreign_description);
      pending->GetSource(&foreign_source);
    }
    ComPtr<_Connection> connection;
    ComPtr<_Recordset> recordset;
    if (SUCCEEDED(adoObject->QueryInterface(&connection)) && connection) {
      // the errors are read below
    } else if (SUCCEEDED(adoObject->QueryInterface(&recordset)) && recordset) {
      Variant active;
      // ADO keeps the errors on the connection, so a recordset leads there through its active
      // connection. The variant type is checked first because punkVal means something only for an
      // object.
      if (SUCCEEDED(recordset->get_ActiveConnection(active.Out())) &&
          (active.vt == VT_DISPATCH || active.vt == VT_UNKNOWN) && active.punkVal)
        active.punkVal->QueryInterface(&connection);
      if (!connection) code = kMsgAdoNoConnection;
    }
    if (connection) code = ReadConnectionErrors(connection, &texts) ? kMsgAdoErrors : kMsgAdoErrorsUnreadable;
  }

  ComPtr<CoQZErrorInfo> item;
  // A failure to build the item must not hide the ADO failure, so the exception carries hr, here
  // and in the catch below.
  if (FAILED(CoQZErrorInfo::CreateQZErrorInfo(&item))) throw ComError(hr);
  try {
    item->SetInfo(kCategoryDatabase, static_cast<LONG>(code), hr);
    item->SetContext(ctx, file, line, step);
    if (code == kMsgNoConnection) {
      item->AddParam(u"Description", foreign_description.View());
      item->AddParam(u"Source", foreign_source.View());
    } else if (code == kMsgAdoErrors) {
      item->AddParam(u"Number Of Errors", texts.count);
      for (const auto& [name, value] : texts.params) item->AddParam(name, value);
    }
  } catch (...) {
    throw ComError(hr);
  }
  *out = static_cast<IQZErrorInfo*>(item.Detach());
  return true;
}

}  // namespace qz
