// The two classes of the test library that persist themselves, so they can travel by value: a named value
// and an error item. Both are in the library's object map, so OleLoadFromStream rebuilds them in any process
// that links the library. Their stream form: the name as a 32-bit byte count and UTF-16LE bytes.
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/objectmap.h"
#include "com/persist.h"
#include "rpctest.h"

#include <string>

namespace qz::rpctest {
namespace {

// The count is in bytes, not characters: "ab" gives 4, 0, 0, 0 and then 61 00 62 00. Both the
// count and the units are split by shifts, so the stream is the same whatever the host's byte
// order.
HRESULT SaveText(IStream* stm, const std::u16string& text) {
  uint8_t size[4];
  const auto bytes = static_cast<uint32_t>(text.size() * 2);
  for (int i = 0; i < 4; ++i) size[i] = static_cast<uint8_t>(bytes >> (8 * i));
  HRESULT hr = stm->Write(size, 4, nullptr);
  std::string data;
  for (char16_t c : text) {
    data.push_back(static_cast<char>(c & 0xFF));
    data.push_back(static_cast<char>(c >> 8));
  }
  // An empty text ends after its count. A failed write of the count skips the data, and its error
  // is the one returned.
  if (SUCCEEDED(hr) && bytes) hr = stm->Write(data.data(), bytes, nullptr);
  return hr;
}

// Reverses SaveText. The text is replaced only once all its bytes have arrived, so a failed load
// leaves the object's old name as it was.
HRESULT LoadText(IStream* stm, std::u16string* text) {
  uint8_t size[4];
  ULONG got = 0;
  HRESULT hr = stm->Read(size, 4, &got);
  if (FAILED(hr) || got != 4) return STG_E_READFAULT;
  // The top byte is widened to unsigned before the shift: as a promoted int, a value of 0x80 or
  // more would be shifted into the sign bit.
  uint32_t bytes = size[0] | (size[1] << 8) | (size[2] << 16) | (static_cast<uint32_t>(size[3]) << 24);
  // An odd count cannot hold whole UTF-16 units, and the limit of 1 MiB is applied before the
  // buffer is allocated from a count the stream supplied.
  if (bytes % 2 || bytes > (1u << 20)) return STG_E_READFAULT;
  std::string data(bytes, '\0');
  // With a count of zero nothing is read and got still holds 4 from the first read, so the check
  // below compares it only when bytes is not zero.
  hr = bytes ? stm->Read(data.data(), bytes, &got) : S_OK;
  if (FAILED(hr) || (bytes && got != bytes)) return STG_E_READFAULT;
  text->clear();
  for (uint32_t i = 0; i < bytes; i += 2)
    text->push_back(static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8)));
  return S_OK;
}

// IPersistStream over one text, shared by both classes.
template <class Derived, class... Interfaces>
class NamedPersistent : public ComClass<Derived, IPersistStream, IQZRpcTestNamed, Interfaces...> {
 public:
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = Derived::kClassInfo.clsid;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream* stm) override { return LoadText(stm, &name_); }
  HRESULT Save(IStream* stm, BOOL) override { return SaveText(stm, name_); }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // Exactly what SaveText writes: the four bytes of the count and two per unit, so "abc" needs
    // 10.
    size->QuadPart = 4 + name_.size() * 2;
    return S_OK;
  }
  // The length is passed explicitly, so a name with a zero inside is returned whole. The caller
  // owns the new string.
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(name_.data(), static_cast<UINT>(name_.size()));
    return S_OK;
  }
  HRESULT put_Name(BSTR name) override {
    name_.assign(BstrView(name));
    return S_OK;
  }

 protected:
  // All the state that is persisted; the rest of what either class answers is constant.
  std::u16string name_;
};

class RpcTestValue : public NamedPersistent<RpcTestValue> {
 public:
  static constexpr ClassInfo kClassInfo{.clsid = CLSID_QZRpcTestValue, .description = u"QZRpcTestValue Class"};
};

// Only the description differs between items and it is kept as the name, so the inherited Save and
// Load carry the whole error; the other answers are the same in each process.
class RpcTestErrorItem : public NamedPersistent<RpcTestErrorItem, IErrorInfo> {
 public:
  static constexpr ClassInfo kClassInfo{.clsid = CLSID_QZRpcTestErrorItem,
                                        .description = u"QZRpcTestErrorItem Class"};
  HRESULT GetGUID(GUID* guid) override {
    *guid = IID_IQZRpcTest;
    return S_OK;
  }
  HRESULT GetSource(BSTR* source) override {
    *source = SysAllocString(u"QZRpcTest");
    return S_OK;
  }
  HRESULT GetDescription(BSTR* description) override { return get_Name(description); }
  HRESULT GetHelpFile(BSTR* file) override {
    *file = nullptr;
    return S_OK;
  }
  HRESULT GetHelpContext(DWORD* context) override {
    *context = 0;
    return S_OK;
  }
};

}  // namespace

QZ_OBJECT_ENTRY(RpcTestValue)
QZ_OBJECT_ENTRY(RpcTestErrorItem)

HRESULT CreateValue(const char16_t* name, IUnknown** out) {
  ComPtr<IQZRpcTestNamed> value;
  HRESULT hr = RpcTestValue::CreateInstance(nullptr, IID_IQZRpcTestNamed, value.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  Bstr text(name);
  value->put_Name(text.Get());
  // Gives the caller a reference of its own, which outlives the one that value releases on return.
  return value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

// Works as CreateValue does: the item is named through IQZRpcTestNamed first, then handed out as
// the interface the caller wants.
HRESULT CreateErrorItem(const char16_t* description, IErrorInfo** out) {
  ComPtr<IQZRpcTestNamed> item;
  HRESULT hr = RpcTestErrorItem::CreateInstance(nullptr, IID_IQZRpcTestNamed, item.ReleaseAndGetVoidAddress());
  if (FAILED(hr)) return hr;
  Bstr text(description);
  item->put_Name(text.Get());
  return item->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(out));
}

}  // namespace qz::rpctest
