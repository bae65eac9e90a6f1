// What command objects share: the object header, the option lookup and the loader of network objects.
#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/persist.h"
#include "com/stream.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/transvyn.h"
#include "transvyn/qzcommandsupport.h"
#include "registry/classes.h"
#include "testing/itemreader.h"

extern "C" HRESULT DllRegisterServer();  // QZFileBeamcast's

namespace {

using namespace qz::testing;

TEST(CommandSupport, OptionLookupTakesTheFirstMatchingRowIgnoringCase) {
  qz::ComPtr<OptionRows> table;
  ASSERT_EQ(S_OK, OptionRows::CreateObject(&table));
  table->rows = {{u"other", u"x"}, {u"sourcepath", u"D:\\a"}, {u"SOURCEPATH", u"D:\\b"}, {u"DataPort", u"5000"}};
  CQZMethodContext ctx(GUID{}, u"SetData");
  qz::Bstr source, port;
  bool source_found = false, port_found = false;
  for (LONG row = 0; row < static_cast<LONG>(table->rows.size()); ++row) {
    const std::u16string& name = table->rows[row].first;
    if (!source_found) {
      ASSERT_EQ(S_OK, qz::beam::CheckAndGetOption(ctx, table.Get(), name, u"SourcePath", row, std::addressof(source), &source_found,
                                                u"GetValueFromTelePrompterBSTR - Value"));
    }
    if (!port_found) {
      ASSERT_EQ(S_OK, qz::beam::CheckAndGetOption(ctx, table.Get(), name, u"DataPort", row, std::addressof(port), &port_found,
                                                u"GetValueFromTelePrompterBSTR - Value"));
    }
  }
  EXPECT_TRUE(source_found);
  EXPECT_EQ(std::u16string(source, source.Length()), u"D:\\a");
  EXPECT_EQ(std::u16string(port, port.Length()), u"5000");

  table->failing_row = 1;
  bool found = false;
  qz::Bstr value;
  const HRESULT hr = qz::MethodFrame(ctx, [&] {
    qz::beam::CheckAndGetOption(ctx, table.Get(), u"SourcePath", u"SourcePath", 1, std::addressof(value), &found,
                              u"GetValueFromTelePrompterBSTR - Value");
  });
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(found);
}

TEST(CommandSupport, ObjectHeaderIsCheckedBeforeAnythingElse) {
  struct Case {
    std::vector<uint8_t> bytes;
    HRESULT expected;
  };
  const Case cases[] = {{{0x55, 0xAA, 0x01, 0x00}, S_OK},
                        {{0xAA, 0x55, 0x01, 0x00}, E_FAIL},
                        {{0x55, 0xAA, 0x02, 0x00}, qz::beam::kPreconditionNotMet},
                        {{0x55, 0xAA, 0x00, 0x00}, qz::beam::kPreconditionNotMet},
                        {{0x55, 0xAA}, E_FAIL}};
  for (const auto& c : cases) {
    qz::ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    ULONG written = 0;
    stream->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &written);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    CQZMethodContext ctx(GUID{}, u"LoadData");
    QZPersistStream in(stream.Get(), &ctx);
    EXPECT_EQ(qz::FunctionFrame(ctx, [&] { qz::beam::CheckObjectHeader(ctx, in); }), c.expected);
  }
  qz::ComPtr<IStream> stream;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  QZPersistStream out(stream.Get());
  qz::beam::WriteObjectHeader(out);
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 4u);
}

TEST(CommandSupport, LoaderMakesOnlySiteCommandClasses) {
  SetUpSite();
  ASSERT_EQ(S_OK, DllRegisterServer());
  // A class of the same library registered without the site category.
  constexpr CLSID kOutsider = QZ_GUID("DABB60FF-1998-11D1-B9E5-00805FCD9693");
  std::string library;
  ASSERT_EQ(S_OK, qz::InprocServerOf(CLSID_QZFileReceiver, &library));
  const qz::ClassInfo outsider{.clsid = kOutsider, .progid = u"Test.Outsider", .description = u"Outsider"};
  ASSERT_EQ(S_OK, qz::RegisterClassKeys(outsider, qz::ToUtf16(library)));

  qz::ComPtr<IQZFileReceiver> receiver;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFileReceiver, &receiver, CLSCTX_INPROC_SERVER));
  receiver->put_DestinationPath(qz::Bstr(u"D:\\media\\x.bin"));
  qz::ComPtr<IQZSocketProperties> socket;
  ASSERT_EQ(S_OK, receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&socket)));
  ASSERT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(u"239.7.7.7")));
  qz::ComPtr<IStream> saved;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &saved));
  qz::ComPtr<IPersistStream> persist;
  ASSERT_EQ(S_OK, receiver->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist)));
  ASSERT_EQ(S_OK, OleSaveToStream(persist.Get(), saved.Get()));

  auto load_as = [&](const CLSID& clsid) {
    qz::ComPtr<IStream> stream;
    EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    STATSTG stat{};
    saved->Stat(&stat, STATFLAG_NONAME);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    saved->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    ULONG n = 0;
    saved->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    std::memcpy(bytes.data(), &clsid, 16);  // the class identifier leads the object form
    stream->Write(bytes.data(), n, &n);
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    qz::ComPtr<IQZCommand> command;
    const HRESULT hr = qz::beam::LoadSiteCommandObject(stream.Get(), IID_IQZCommand, reinterpret_cast<void**>(&command));
    EXPECT_EQ(SUCCEEDED(hr), command != nullptr);
    return hr;
  };
  EXPECT_EQ(load_as(CLSID_QZFileReceiver), S_OK);
  EXPECT_EQ(load_as(kOutsider), E_ACCESSDENIED);
  EXPECT_EQ(load_as(QZ_GUID("12345678-1998-11D1-B9E5-00805FCD9693")), E_ACCESSDENIED);
  EXPECT_EQ(load_as(CLSID_QZCatchbay), E_ACCESSDENIED);

  // A receiver that would listen on an address of this machine rather than on a group.
  ASSERT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(u"127.0.0.1")));
  saved = nullptr;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &saved));
  ASSERT_EQ(S_OK, OleSaveToStream(persist.Get(), saved.Get()));
  EXPECT_EQ(load_as(CLSID_QZFileReceiver), E_ACCESSDENIED);
  EXPECT_EQ(qz::testing::TakeThreadItem().code, qz::beam::kNotMulticastGroup);
}

}  // namespace
