// A stand-in for the ADO Recordset class: published under CLSID_Recordset for the life of a
// ScopedScriptedRecordsets, it serves the result sets of a script instead of running the SQL text, and can
// fail GetRows on a chosen result or deliver a rows array of the wrong shape. The recordset table creates
// its recordsets by that CLSID, so tests reach the paths a real provider rarely takes.
#pragma once

#include "ado/ado.h"
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/object.h"
#include "com/safearray.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qz::testing {

// Answers the recordset calls of a load from a script held in memory. Creating an object under the
// published class reaches the factory, which hands out a recordset for the first set;
// NextRecordset then moves on by making a new recordset for the following set. The factory and the
// recordsets share one constant script, which lives as long as one of them does. The publishing
// object has to exist before the table creates its recordset.
struct ScriptedSet {
  std::vector<std::u16string> names;
  std::vector<std::vector<qz::Variant>> rows;
};

// Both numbers are zero-based positions in sets, compared with the recordset's own; -1 matches
// none of them.
struct RecordsetScript {
  std::vector<ScriptedSet> sets;  // no sets: the text returned no row set
  int failGetRowsAt = -1;         // GetRows fails with E_FAIL on this result
  int flatRowsAt = -1;            // GetRows delivers a one-dimensional array on this result
};

class ScriptedField : public qz::ComClass<ScriptedField, Field> {
 public:
  explicit ScriptedField(std::u16string name) : name_(std::move(name)) {}
  HRESULT get_Name(BSTR* pbstr) override { return qz::Bstr(name_).CopyTo(pbstr); }
  HRESULT get_Value(VARIANT*) override { return E_NOTIMPL; }
  HRESULT get_Type(DataTypeEnum*) override { return E_NOTIMPL; }
  HRESULT get_ActualSize(LONG*) override { return E_NOTIMPL; }
  HRESULT get_DefinedSize(LONG*) override { return E_NOTIMPL; }

 private:
  std::u16string name_;
};

class ScriptedFields : public qz::ComClass<ScriptedFields, Fields> {
 public:
  explicit ScriptedFields(std::vector<std::u16string> names) : names_(std::move(names)) {}
  HRESULT get_Count(LONG* c) override {
    *c = static_cast<LONG>(names_.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, Field** out) override {
    // Takes a zero-based VT_I4 position; a column name as index is refused. vt is tested first
    // because lVal has a meaning only for VT_I4.
    if (index.vt != VT_I4 || index.lVal < 0 || static_cast<size_t>(index.lVal) >= names_.size()) return E_INVALIDARG;
    qz::ComPtr<ScriptedField> f;
    HRESULT hr = ScriptedField::CreateObject(&f, names_[static_cast<size_t>(index.lVal)]);
    if (FAILED(hr)) return hr;
    *out = f.Detach();
    return S_OK;
  }

 private:
  std::vector<std::u16string> names_;
};

class ScriptedRecordset : public qz::ComClass<ScriptedRecordset, _Recordset> {
 public:
  ScriptedRecordset(std::shared_ptr<const RecordsetScript> script, size_t set) : script_(std::move(script)), set_(set) {}

  HRESULT get_State(LONG* s) override {
    *s = open_ ? adStateOpen : adStateClosed;
    return S_OK;
  }
  // BOF and EOF are true together when a set has no rows, as ADO reports an empty recordset; with
  // rows both are false, and no position is kept.
  HRESULT get_BOF(VARIANT_BOOL* b) override { return AtEnd(b); }
  HRESULT get_EOF(VARIANT_BOOL* b) override { return AtEnd(b); }
  HRESULT get_Fields(Fields** out) override {
    qz::ComPtr<ScriptedFields> f;
    HRESULT hr = ScriptedFields::CreateObject(&f, Set().names);
    if (FAILED(hr)) return hr;
    *out = f.Detach();
    return S_OK;
  }
  HRESULT get_ActiveConnection(VARIANT*) override { return E_NOTIMPL; }
  HRESULT Open(VARIANT, VARIANT, CursorTypeEnum, LockTypeEnum, LONG) override {
    // A script without sets leaves the recordset closed while Open succeeds, as for a text that
    // returns no row set.
    open_ = !script_->sets.empty();
    return S_OK;
  }
  HRESULT Close() override {
    open_ = false;
    return S_OK;
  }
  HRESULT MoveNext() override { return E_NOTIMPL; }
  HRESULT GetRows(LONG, VARIANT, VARIANT, VARIANT* out) override {
    if (static_cast<int>(set_) == script_->failGetRowsAt) return E_FAIL;
    const ScriptedSet& s = Set();
    const bool flat = static_cast<int>(set_) == script_->flatRowsAt;
    // GetRows puts fields in the first dimension and rows in the second. Two names and three rows
    // give bounds 2 and 3, or one dimension of 6 when flat.
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(s.names.size()), 0}, {static_cast<ULONG>(s.rows.size()), 0}};
    if (flat) bounds[0].cElements *= static_cast<ULONG>(s.rows.size());
    qz::SafeArray array(SafeArrayCreate(VT_VARIANT, flat ? 1 : 2, bounds));
    for (size_t r = 0; r < s.rows.size(); ++r) {
      for (size_t c = 0; c < s.names.size(); ++c) {
        // In the flat form row 1, column 0 of two columns is element 1 * 2 + 0 = 2, and the second
        // index is not read.
        const LONG index[2] = {static_cast<LONG>(flat ? r * s.names.size() + c : c), static_cast<LONG>(r)};
        qz::Variant v = s.rows[r][c];
        SafeArrayPutElement(array.Get(), index, &v);
      }
    }
    // Frees what the caller's VARIANT held before vt and parray are overwritten; Detach then hands
    // it the array.
    VariantClear(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.Detach();
    return S_OK;
  }
  HRESULT NextRecordset(VARIANT*, _Recordset** next) override {
    open_ = false;
    *next = nullptr;
    // A success with a null recordset is ADO's sign for the end. Comparing set_ + 1 also holds for
    // a script without sets, where size() - 1 would wrap.
    if (set_ + 1 >= script_->sets.size()) return S_OK;
    qz::ComPtr<ScriptedRecordset> rs;
    HRESULT hr = ScriptedRecordset::CreateObject(&rs, script_, set_ + 1);
    if (FAILED(hr)) return hr;
    rs->open_ = true;
    *next = rs.Detach();
    return S_OK;
  }

 private:
  const ScriptedSet& Set() const { return script_->sets.at(set_); }
  HRESULT AtEnd(VARIANT_BOOL* b) {
    *b = Set().rows.empty() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  std::shared_ptr<const RecordsetScript> script_;
  size_t set_;
  bool open_ = false;
};

class ScriptedRecordsetFactory : public qz::ComClass<ScriptedRecordsetFactory, IClassFactory> {
 public:
  explicit ScriptedRecordsetFactory(std::shared_ptr<const RecordsetScript> script) : script_(std::move(script)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    qz::ComPtr<ScriptedRecordset> rs;
    HRESULT hr = ScriptedRecordset::CreateObject(&rs, script_, size_t{0});
    if (FAILED(hr)) return hr;
    // The caller's reference comes from QueryInterface; rs drops its own, so an unsupported iid
    // leaves no object behind.
    return rs->QueryInterface(iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<const RecordsetScript> script_;
};

// Publishes the script's recordsets under CLSID_Recordset for its lifetime.
class ScopedScriptedRecordsets {
 public:
  explicit ScopedScriptedRecordsets(RecordsetScript script) {
    qz::ComPtr<ScriptedRecordsetFactory> factory;
    EXPECT_EQ(S_OK, ScriptedRecordsetFactory::CreateObject(
                        &factory, std::make_shared<const RecordsetScript>(std::move(script))));
    // COM holds its own reference to the factory, so the local pointer may go; REGCLS_MULTIPLEUSE
    // lets one registration serve repeated creations.
    EXPECT_EQ(S_OK, CoRegisterClassObject(CLSID_Recordset, factory->GetUnknown(), CLSCTX_INPROC_SERVER,
                                          REGCLS_MULTIPLEUSE, &cookie_));
  }
  ~ScopedScriptedRecordsets() { CoRevokeClassObject(cookie_); }
  // A copy would revoke the same cookie a second time.
  ScopedScriptedRecordsets(const ScopedScriptedRecordsets&) = delete;
  ScopedScriptedRecordsets& operator=(const ScopedScriptedRecordsets&) = delete;

 private:
  DWORD cookie_ = 0;
};

}  // namespace qz::testing
