// CoQZErrorInfo: the error-info item, the one record in which the system describes a failure and, later, a
// log entry. It holds a UTC time, a category, a message code and an HRESULT; a chain of contexts (the call
// path, origin first); named parameters in insertion order; and answers the versions of the module whose code
// implements it. Makers fill it through the typed members below and throw it as an IQZErrorInfo pointer
// (framework/qzerrors.h); sinks and filters read it through IQZLogItem; it crosses threads and processes by
// value through IPersistStream (its stream form, below).
//
// Stream form (little-endian, no header, no class identifier; OleSaveToStream puts the CLSID in front):
//   HRESULT i32, category i32, message code u32, time FILETIME (low double word first),
//   context count i32, then per context: CLSID (16 bytes), IID (16 bytes), function (string), file
//   (string), line i32, description (string),
//   parameter count i32 (the length of the ordered name list), then per name: name (string), value (string).
// A string is a u32 byte count N, then N bytes of UTF-16LE text ending in one 16-bit zero (N = 0: no string,
// read as empty). An empty item is 28 bytes. The versions are not part of the form: a rebuilt item reports
// those of the module that rebuilt it.
//
// The item takes no lock: one thread builds and fills it, and afterwards it is only read. It aggregates the
// free-threaded marshaler, so its pointers are used directly from any thread.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "com/persist.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzparamtext.h"
#include "idl/qzcommon.h"
#include "idl/qzcommoncategories.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CoQZErrorInfo : public qz::ComClass<CoQZErrorInfo, IQZErrorInfo2, IQZLogItem, IPersistStream,
                                          qz::UnreportedFreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZErrorInfo,
      .progid = u"QZCommon.QZErrorInfo",
      .description = u"QZErrorInfo Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kQZCommonCategories,
  };

  // Makes a new item (time = now, UTC) for the module's own code, with one reference for the caller (pass
  // &comptr). E_POINTER for a null out-pointer or E_OUTOFMEMORY; *out is null on failure.
  static HRESULT CreateQZErrorInfo(CoQZErrorInfo** out);

  CoQZErrorInfo();

  // ---- IErrorInfo (from the first context; E_FAIL, out-parameter untouched, when there is none) -----------
  HRESULT GetGUID(GUID* pGUID) override;
  // "<ProgID>(<file>) Line <line> - <description>"; the ProgID registered for the context's CLSID, or
  // nothing when it has none.
  HRESULT GetSource(BSTR* pBstrSource) override;
  HRESULT GetDescription(BSTR* pBstrDescription) override;
  HRESULT GetHelpFile(BSTR* pBstrHelpFile) override;
  HRESULT GetHelpContext(DWORD* pdwHelpContext) override;

  // ---- IQZErrorInfo / IQZLogItem -----------------------------------------------------------------------
  HRESULT AddContext(const CLSID* clsid, const IID* iid, LPCWSTR function, LPCWSTR file, LONG line,
                     LPCWSTR description) override;
  HRESULT GetInfo(FILETIME* time, LONG* category, LONG* code, HRESULT* hr) override;
  HRESULT GetParam(LONG index, BSTR* name, BSTR* value) override;
  HRESULT GetContext(LONG index, CLSID* clsid, IID* iid, BSTR* function, BSTR* file, LONG* line,
                     BSTR* description) override;
  HRESULT GetHResult(HRESULT* hr) override;
  HRESULT SetInfo(LONG category, LONG code, HRESULT hr) override;
  HRESULT AddParam(LPCWSTR name, LPCWSTR value) override;
  HRESULT GetFileVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) override;
  HRESULT GetProductVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) override;

  // ---- IPersistStream ------------------------------------------------------------------------------------
  HRESULT GetClassID(CLSID* pClassID) override;
  HRESULT IsDirty() override;
  // Reads the stream form and appends what it reads to the item (meant for a new item).
  HRESULT Load(IStream* pStream) override;
  HRESULT Save(IStream* pStream, BOOL fClearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) override;

  // ---- the module's own code ------------------------------------------------------------------------------
  // Empties the context list and appends one context: the method context's CLSID, IID and name, the source
  // file (its path cut off), the line and the step text.
  void SetContext(const CQZMethodContext& ctx, std::u16string_view file, LONG line, std::u16string_view step);
  // Appends one context (as the interface's AddContext).
  void AppendContext(REFCLSID clsid, REFIID iid, std::u16string_view function, std::u16string_view file,
                     LONG line, std::u16string_view description);
  // Adds a parameter with the value turned into text (framework/qzparamtext.h gives the forms: decimal
  // integers, 16-bit and 32-bit values sign-extended, seven significant digits for reals, braced GUIDs,
  // rectangles, points and sizes, "0x" and 16 hex digits for pointers, date-times as CQZDateTime::Format).
  // S_OK, or E_FAIL with the item unchanged when memory runs out.
  template <class T>
  HRESULT AddParam(std::u16string_view name, const T& value) {
    try {
      return AddParamText(name, qz::ParamText(value));
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT AddParamText(std::u16string_view name, std::u16string_view value);

 private:
  struct Context {
    CLSID clsid{};
    IID iid{};
    std::u16string function;
    std::u16string file;
    LONG line = 0;
    std::u16string description;
  };

  const Context* FirstContext() const { return contexts_.empty() ? nullptr : &contexts_.front(); }
  void ReadStreamForm(IStream* stream, const CQZMethodContext& ctx);
  void WriteStreamForm(IStream* stream) const;

  HRESULT hr_ = S_OK;
  LONG category_ = 0;
  DWORD code_ = 0;
  FILETIME time_{};
  std::map<std::u16string, std::u16string> values_;  // one value per name
  std::vector<std::u16string> names_;                // every name in the order it was added
  std::vector<Context> contexts_;                    // origin first
  bool dirty_ = true;
};

// Makes a new item and returns its IQZErrorInfo (one reference for the caller). E_POINTER, E_OUTOFMEMORY.
HRESULT CreateQZErrorInfo(IQZErrorInfo** out);

// The text after the last path separator ('\' or '/') of a source file name.
std::u16string_view QZFileNameWithoutPath(std::u16string_view file);
