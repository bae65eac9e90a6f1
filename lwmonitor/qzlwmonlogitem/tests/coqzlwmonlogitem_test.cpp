// Tests of the live-monitor record: the bytes of its message, which live monitors read, and the reading of
// messages that another process may have forged.
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/dispatch.h"
#include "com/guid.h"
#include "com/persist.h"
#include "com/stream.h"
#include "com/variant.h"
#include "idl/lwmonitor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Drives the record through its COM interfaces and checks its persisted form byte for byte. The
// fixture registers the server, so items come from CoCreateInstance; Message saves one with
// OleSaveToStream and Load feeds bytes back through OleLoadFromStream. Expected messages are hex
// strings built from EmptyItemHex, whose last eight digits are the parameter count that tests
// replace or cut off before appending parameters. Small COM classes at the end serve as object
// values and as a class that a message tries to have created.
extern "C" HRESULT DllRegisterServer();  // QZLWMonLogItem's, which the test program links

using qz::ComPtr;

namespace {

// Writes two lower-case digits per byte, high half first, so 0xCA gives "ca"; expected strings
// must be lower case too.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

// Reverses Hex. Digits are taken in pairs, so a last odd digit is dropped, and std::stoi throws on
// a pair that does not start with a number.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class LWMonLogItem : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Activation by CLSID needs the registration, and registering comes after CoInitializeEx so
    // that COM is already up.
    ASSERT_EQ(S_OK, DllRegisterServer());
  }
  // The tests keep their interface pointers in locals, which are released before TearDown runs; a
  // pointer kept in the fixture would outlive COM here.
  void TearDown() override { CoUninitialize(); }

  ComPtr<IQZLWMonLogItem> NewItem() {
    ComPtr<IQZLWMonLogItem> item;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZLWMonLogItem, nullptr, CLSCTX_INPROC_SERVER, IID_IQZLWMonLogItem,
                                     item.ReleaseAndGetVoidAddress()));
    return item;
  }

  // The message of an item: its class identifier and what its Save writes.
  static std::vector<uint8_t> Message(IQZLWMonLogItem* item) {
    ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()));
    ComPtr<IPersistStream> persist;
    EXPECT_EQ(S_OK, item->QueryInterface(persist.GetAddressOf()));
    // Writes the class identifier first and then calls the item's Save, so the identifier is part
    // of the bytes compared.
    EXPECT_EQ(S_OK, OleSaveToStream(persist.Get(), stream.Get()));
    return Contents(stream.Get());
  }

  // Takes the length from Stat and reads from the start. The streams here begin empty, so that
  // length is exactly what was written.
  static std::vector<uint8_t> Contents(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Saving leaves the position at the end, where a read would return nothing.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    return bytes;
  }

  // Loads a message as a monitor does.
  static HRESULT Load(const std::vector<uint8_t>& bytes, ComPtr<IQZLWMonLogItem>& item) {
    ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()));
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero{};
    // Back to the start, or the loader would look for the class identifier after the last byte.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    // Reads the class identifier, creates that class and has it load the rest, so a message needs
    // kClassId in front to reach the item's own reader.
    return OleLoadFromStream(stream.Get(), IID_IQZLWMonLogItem, item.ReleaseAndGetVoidAddress());
  }

  static LONG Count(IQZLWMonLogItem* item) {
    ComPtr<IQZLWMonParameters> params;
    item->get_Parameters(params.GetAddressOf());
    // Starts at -1 so that a failed get_Count is not taken for an empty list.
    LONG n = -1;
    params->get_Count(&n);
    return n;
  }
};

// A GUID in its stored order: the first three fields are little-endian and the last eight bytes
// stand as written, so DABD6002 becomes 0260bdda.
constexpr char kClassId[] = "0260bdda9819d111b9e500805fcd9693";
// Six bytes: the count 2, then only the 16-bit terminator.
constexpr char kEmptyText[] = "020000000000";
constexpr char kZeroGuid[] = "00000000000000000000000000000000";

// The fields in the order they are saved. The sizes are 16 for the class, 5 texts of 6, then 4 + 2
// + 4 + 8 for HResult, Category, Code and Time, 4 for Line, 32 for the two GUIDs and 4 for the
// parameter count: 104 bytes. Category is 0100 because a new item starts with category 1.
std::string EmptyItemHex() {
  return std::string(kClassId) + kEmptyText + kEmptyText + "00000000" + "0100" + "00000000" + "0000000000000000" +
         kEmptyText + "00000000" + kEmptyText + kEmptyText + kZeroGuid + kZeroGuid + "00000000";
}

// Name, type 8 (VT_BSTR) and value. Each "abc" takes a count of 8 and 8 bytes of text with
// terminator, so the whole is 12 + 2 + 12 = 26 bytes.
constexpr char kAbcParameter[] = "080000006100620063000000" "0800" "080000006100620063000000";

TEST_F(LWMonLogItem, ANewItemIsThe104ByteMessageAndAParameterAdds26Bytes) {
  ComPtr<IQZLWMonLogItem> item = NewItem();
  std::vector<uint8_t> empty = Message(item.Get());
  ASSERT_EQ(104u, empty.size());
  EXPECT_EQ(EmptyItemHex(), Hex(empty));

  ComPtr<IQZLWMonParameters> params;
  ASSERT_EQ(S_OK, item->get_Parameters(params.GetAddressOf()));
  ASSERT_EQ(S_OK, params->AddParameter(qz::Bstr(u"abc"), qz::Variant(u"abc")));
  std::vector<uint8_t> one = Message(item.Get());
  ASSERT_EQ(130u, one.size());
  std::string expected = EmptyItemHex();
  // The count is the last four bytes of an empty item, so it can be changed in place from 0 to 1
  // and the parameter simply follows.
  expected.replace(expected.size() - 8, 8, "01000000");
  expected += Hex(FromHex(kAbcParameter));
  EXPECT_EQ(expected, Hex(one));
}

TEST_F(LWMonLogItem, ASavedItemLoadsBackEqual) {
  ComPtr<IQZLWMonLogItem> item = NewItem();
  item->put_MachineName(qz::Bstr(u"HOST1"));
  item->put_Application(qz::Bstr(u"Halvora"));
  item->put_Category(3);
  item->put_Code(static_cast<LONG>(0xC0001004));
  item->put_HResult(E_FAIL);
  item->put_Time(45000.25);
  item->put_File(qz::Bstr(u"coqzthing.cpp"));
  item->put_Line(42);
  item->put_Function(qz::Bstr(u"Start"));
  item->put_Description(qz::Bstr(u"Couldn't start – température"));
  item->put_CLSID(qz::Bstr(u"{DABD6002-1998-11D1-B9E5-00805FCD9693}"));
  item->put_IID(qz::Bstr(u"{DABD0002-1998-11D1-B9E5-00805FCD9693}"));
  ComPtr<IQZLWMonParameters> params;
  item->get_Parameters(params.GetAddressOf());
  params->AddParameter(qz::Bstr(u"X"), qz::Variant(u"5"));
  // put_Name ignores a null name, so this parameter stays unnamed and takes the empty-name form;
  // its integer value takes the numeric form.
  params->AddParameter(nullptr, qz::Variant(int32_t{7}));
  params->AddParameter(qz::Bstr(u"D"), qz::Variant(2.5));

  const std::vector<uint8_t> bytes = Message(item.Get());
  ComPtr<IQZLWMonLogItem> back;
  ASSERT_EQ(S_OK, Load(bytes, back));
  // Equal bytes cover the persisted fields and the parameter order in one comparison; the getters
  // below then check the values themselves, not just their encoding.
  EXPECT_EQ(bytes, Message(back.Get()));

  qz::Bstr description, clsid;
  back->get_Description(description.GetAddress());
  EXPECT_EQ(std::u16string(u"Couldn't start – température"), std::u16string(description.Get()));
  back->get_CLSID(clsid.GetAddress());
  EXPECT_EQ(std::u16string(u"{DABD6002-1998-11D1-B9E5-00805FCD9693}"), std::u16string(clsid.Get()));
  short severity = 0;
  back->get_Severity(&severity);
  // Severity is the top two bits of the code: 0xC0001004 >> 30 is 3.
  EXPECT_EQ(3, severity);
  ComPtr<IQZLWMonParameters> back_params;
  back->get_Parameters(back_params.GetAddressOf());
  ASSERT_EQ(3, Count(back.Get()));
  ComPtr<IQZLWMonParameter> second;
  ASSERT_EQ(S_OK, back_params->get_Item(1, second.GetAddressOf()));
  qz::Bstr name;
  second->get_Name(name.GetAddress());
  EXPECT_EQ(nullptr, name.Get());  // an empty name is written as count 0 and reads back empty
  qz::Variant value;
  second->get_Value(&value);
  EXPECT_EQ(VT_I4, value.vt);
  EXPECT_EQ(7, value.lVal);
}

TEST_F(LWMonLogItem, CodeViewsAndTheParameterListsBounds) {
  ComPtr<IQZLWMonLogItem> item = NewItem();
  item->put_Code(0x00001004);
  // Replaces only bits 30 and 31, turning 0x00001004 into 0xC0001004.
  item->put_Severity(3);
  LONG code = 0;
  item->get_Code(&code);
  EXPECT_EQ(static_cast<LONG>(0xC0001004), code);
  // Replaces only the low 16 bits, so the severity set above must survive.
  item->put_ShortCode(0x7004);
  item->get_Code(&code);
  EXPECT_EQ(static_cast<LONG>(0xC0007004), code);
  EXPECT_EQ(E_POINTER, item->get_Code(nullptr));

  ComPtr<IQZLWMonParameters> params;
  item->get_Parameters(params.GetAddressOf());
  params->AddParameter(qz::Bstr(u"a"), qz::Variant(u"b"));
  // With one parameter only index 0 is valid. 1 is the first past the end; -1 must be caught
  // before the index is converted to size_t.
  for (LONG index : {LONG{1}, LONG{-1}}) {
    ComPtr<IQZLWMonParameter> p;
    EXPECT_EQ(DISP_E_BADINDEX, params->get_Item(index, p.GetAddressOf())) << index;
    EXPECT_EQ(nullptr, p.Get());
  }

  ComPtr<IPersistStream> persist;
  item->QueryInterface(persist.GetAddressOf());
  // A new item reports itself dirty before its first save.
  EXPECT_EQ(S_OK, persist->IsDirty());
  ComPtr<IStream> stream;
  CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf());
  ASSERT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
  // put_Line only stores the number and does not touch the dirty state, so the item still reports
  // unchanged after the save that cleared it.
  item->put_Line(5);
  EXPECT_EQ(S_FALSE, persist->IsDirty());
}

// A parameter class that counts how often it is made: a message must never make this process create a class
// that the message names.
int g_made = 0;
class Planted : public qz::ComClass<Planted, IPersistStream> {
 public:
  // Counted in the constructor, so a creation shows even if the message is refused afterwards.
  Planted() { ++g_made; }
  HRESULT GetClassID(CLSID* id) override {
    *id = kClsid;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  HRESULT Save(IStream*, BOOL) override { return S_OK; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  static constexpr CLSID kClsid = QZ_GUID("5A1E0001-0000-4000-8000-00000000A0A0");
};
class PlantedFactory : public qz::ComClass<PlantedFactory, IClassFactory> {
 public:
  // Makes a new Planted on every call, so each activation that reaches this factory moves g_made.
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override {
    return qz::ComClass<Planted, IPersistStream>::CreateInstance(nullptr, iid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// An object that saves itself as two bytes, reachable as IDispatch too.
class SavedObject : public qz::ComClass<SavedObject, IDispatch, IPersistStream> {
 public:
  static constexpr CLSID kClsid = QZ_GUID("5A1E0002-0000-4000-8000-00000000A0A0");
  HRESULT GetClassID(CLSID* id) override {
    *id = kClsid;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return S_OK; }
  // The length of 2 leaves out the literal's terminating zero; the stream gets just the "cafe"
  // that saved_form expects.
  HRESULT Save(IStream* stream, BOOL) override { return stream->Write("\xca\xfe", 2, nullptr); }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
};
// An object with no persisted form.
class PlainObject : public qz::ComClass<PlainObject, IDispatch> {};

// An object parameter is written in the object form: a null reference as 16 zero bytes, an object as its class
// and its own stream. A message with a null one loads back; one naming a class does not (HostileMessages...).
TEST_F(LWMonLogItem, ObjectParametersAreSavedInTheObjectForm) {
  ComPtr<SavedObject> saved;
  ASSERT_EQ(S_OK, SavedObject::CreateObject(&saved));
  ComPtr<PlainObject> plain;
  ASSERT_EQ(S_OK, PlainObject::CreateObject(&plain));
  // The identifier's 16 bytes as they lie in memory, followed by what SavedObject::Save writes.
  const std::string saved_form = Hex(std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&SavedObject::kClsid),
                                                          reinterpret_cast<const uint8_t*>(&SavedObject::kClsid) + 16)) +
                                 "cafe";
  struct Case {
    const char* what;
    VARTYPE vt;
    IUnknown* object;
    // What OleSaveToStream must return; a failure ends the case before any bytes are compared.
    HRESULT saved;
    std::string value_hex;  // after the name
    bool loads;
  } cases[] = {
      {"a null unknown", VT_UNKNOWN, nullptr, S_OK, std::string("0d00") + kZeroGuid, true},
      {"a null dispatch", VT_DISPATCH, nullptr, S_OK, std::string("0900") + kZeroGuid, true},
      {"an unknown", VT_UNKNOWN, saved->GetUnknown(), S_OK, "0d00" + saved_form, false},
      {"a dispatch", VT_DISPATCH, saved->GetUnknown(), S_OK, "0900" + saved_form, false},
      {"an object that cannot save itself", VT_DISPATCH, plain->GetUnknown(), E_NOINTERFACE, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IQZLWMonLogItem> item = NewItem();
    ComPtr<IQZLWMonParameters> params;
    ASSERT_EQ(S_OK, item->get_Parameters(params.GetAddressOf()));
    qz::Variant value;
    value.vt = c.vt;
    if (c.vt == VT_UNKNOWN) {
      value.punkVal = c.object;
      // A VARIANT owns the reference it holds, while the table only lends its pointer. The other
      // branch needs no AddRef because QueryInterface already returns a counted reference.
      if (c.object) c.object->AddRef();
    } else {
      value.pdispVal = nullptr;
      if (c.object) {
        // An object's IDispatch pointer need not equal its IUnknown pointer, so it is asked for
        // rather than cast.
        ASSERT_EQ(S_OK, c.object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&value.pdispVal)));
      }
    }
    ASSERT_EQ(S_OK, params->AddParameter(qz::Bstr(u"X"), value));
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, item->QueryInterface(persist.GetAddressOf()));
    ASSERT_EQ(c.saved, OleSaveToStream(persist.Get(), stream.Get()));
    if (FAILED(c.saved)) continue;
    std::string expected = EmptyItemHex();
    expected.replace(expected.size() - 8, 8, "01000000");
    // The name "X": a count of 4, then 5800 for the letter and 0000 for the terminator.
    expected += "0400000058000000" + c.value_hex;
    const std::vector<uint8_t> bytes = Contents(stream.Get());
    EXPECT_EQ(expected, Hex(bytes));
    ComPtr<IQZLWMonLogItem> back;
    EXPECT_EQ(c.loads ? S_OK : E_FAIL, Load(bytes, back));
    if (c.loads) {
      EXPECT_EQ(bytes, Message(back.Get()));
    }
  }
}

TEST_F(LWMonLogItem, HostileMessagesFailCleanlyAndCreateNothing) {
  ComPtr<PlantedFactory> factory;
  PlantedFactory::CreateObject(&factory);
  DWORD cookie = 0;
  // With the class registered, a reader that tried to create it would succeed and be counted.
  // Without this, creation would fail anyway and a g_made of 0 would prove nothing.
  ASSERT_EQ(S_OK, CoRegisterClassObject(Planted::kClsid, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &cookie));
  // Everything before the parameter count, 100 bytes, so each case can supply its own count and
  // parameters.
  const std::string head = EmptyItemHex().substr(0, EmptyItemHex().size() - 8);  // up to the count
  const std::string planted = "01001e5a000000408000" "00000000a0a0";
  struct Case {
    const char* what;
    // Some cases are well formed but for one detail. The zero-count text is followed by a complete
    // remainder, since substr(44) skips the 22 bytes of class identifier and machine name. The
    // last case claims 00800000, which is 32768, one more than kMaxParameters.
    std::string hex;
  } cases[] = {
      {"cut inside the machine name", std::string(kClassId) + "0a000000480049"},
      {"a count beyond the bytes", std::string(kClassId) + "ffff0000" + "4800"},
      {"a count far beyond any text", std::string(kClassId) + "ffffff7f" + "4800"},
      {"an odd count", std::string(kClassId) + "03000000480000"},
      {"a text count of 0", std::string(kClassId) + "00000000" + EmptyItemHex().substr(44)},
      {"a parameter cut inside its value", head + "01000000" + "0400000058000000" + "0800" + "0a0000004100"},
      {"more parameters than the message holds", head + "05000000" + Hex(FromHex(kAbcParameter))},
      {"type 9 naming a registered class", head + "01000000" + "0400000058000000" + "0900" + planted},
      {"type 13 naming a registered class", head + "01000000" + "0400000058000000" + "0d00" + planted},
      {"a parameter count beyond the reader's", head + "00800000"},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a creation is reported against the message that caused it.
    g_made = 0;
    ComPtr<IQZLWMonLogItem> item;
    EXPECT_EQ(E_FAIL, Load(FromHex(c.hex), item)) << c.what;
    // A refused message must hand out no item, not even a partly filled one.
    EXPECT_EQ(nullptr, item.Get()) << c.what;
    EXPECT_EQ(0, g_made) << c.what;
  }
  // Ends the registration, which is process-wide, so later tests cannot reach this factory.
  CoRevokeClassObject(cookie);
}

}  // namespace
