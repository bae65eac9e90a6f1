// Activation from a file: the class of a file by its extension through the resolver, and
// CoGetInstanceFromFile's choice between the running object and a newly loaded one.
#include "base/utf.h"
#include "com/rot.h"
#include "published_class.h"
#include "testing/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <sys/stat.h>

// Checks how a path leads to a loaded object. ResolveTst maps the extension .tst to
// CLSID_TestImage, under which the fixture publishes ImageFile, and GetClassFile and
// CoGetInstanceFromFile are then called on files made in the sandbox. ImageFile registers itself
// in the running object table when it loads, so a later request can find it there, and g_created
// tells a found object from a new one. The resolver and the table outlast a single test, so
// TearDown puts the old resolver back and the tests revoke the registrations they cause.
QZ_INTERFACE(ITestImage, IUnknown, "6F1A0501-0000-4000-8000-000000000001") {
  virtual HRESULT Loaded(std::u16string * path, DWORD * mode) = 0;
};

namespace {

constexpr CLSID CLSID_TestImage = QZ_GUID("6F1A0502-0000-4000-8000-000000000001");
int g_created = 0;
std::u16string g_asked_extension;

// A file object that loads by checking the file exists and then enters itself in the running object table
// under the path's moniker, as the image-file objects do.
class ImageFile : public qz::ComClass<ImageFile, ITestImage, IPersistFile> {
 public:
  ImageFile() { ++g_created; }
  HRESULT Loaded(std::u16string* path, DWORD* mode) override {
    *path = path_;
    *mode = mode_;
    return S_OK;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = CLSID_TestImage;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(LPCOLESTR name, DWORD mode) override {
    struct stat st;
    // Checked before anything is stored, so a failed Load leaves path_ and mode_ as they were and
    // makes no table entry.
    if (::stat(qz::ToUtf8(name).c_str(), &st) != 0) return STG_E_FILENOTFOUND;
    path_ = name;
    mode_ = mode;
    qz::ComPtr<IRunningObjectTable> rot;
    qz::ComPtr<IMoniker> moniker;
    GetRunningObjectTable(0, &rot);
    CreateFileMoniker(name, &moniker);
    // The result of the registration is the result of Load. The cookie is the key to withdrawing
    // the entry, and is public so that the tests can pass it to Revoke.
    return rot->Register(0, GetUnknown(), moniker, &cookie);
  }
  HRESULT Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

  DWORD cookie = 0;

 private:
  std::u16string path_;
  DWORD mode_ = 0xFFFF;
};

HRESULT ResolveTst(std::u16string_view extension, CLSID* clsid) {
  // Recorded before the comparison, so refused extensions are seen too. The comparison is exact:
  // .TST is refused, which is why b.TST has no class in the test below.
  g_asked_extension = extension;
  if (extension != u".tst") return REGDB_E_CLASSNOTREG;
  *clsid = CLSID_TestImage;
  return S_OK;
}

class ClassFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_created = 0;
    previous_ = qz::SetClassFileResolver(&ResolveTst);
  }
  void TearDown() override { qz::SetClassFileResolver(previous_); }

  // Creates an empty file in the sandbox and returns its full path.
  std::u16string MakeFile(const std::string& name) {
    // The file holds the single byte x. The temporary stream closes at the end of this statement,
    // so the file is complete before its path is handed out.
    std::string path = qz::testing::SandboxDir() + "/" + name;
    std::ofstream(path).put('x');
    return qz::ToUtf16(path);
  }
  std::u16string Missing(const std::string& name) { return qz::ToUtf16(qz::testing::SandboxDir() + "/" + name); }

  qz::ClassFileResolver previous_ = nullptr;
  // As a member it is constructed before SetUp runs and destroyed after TearDown, so the class is
  // published for the whole body of each test.
  PublishedClass<ImageFile> published_{CLSID_TestImage};
};

TEST_F(ClassFileTest, GetClassFileFindsTheClassOfAnExistingFilesExtension) {
  ::mkdir((qz::testing::SandboxDir() + "/dir.tst").c_str(), 0755);
  struct Case {
    std::u16string path;
    HRESULT hr;
  };
  // The MakeFile calls run in the order written while the table is built. The directory dir.tst
  // has to exist by then, since one row creates a file inside it.
  const Case cases[] = {
      {MakeFile("a.tst"), S_OK},
      {MakeFile("b.TST"), MK_E_INVALIDEXTENSION},  // the resolver decides how case counts
      {MakeFile("c.png"), MK_E_INVALIDEXTENSION},
      {MakeFile("noextension"), MK_E_INVALIDEXTENSION},
      {MakeFile("dir.tst/inside"), MK_E_INVALIDEXTENSION},  // a dot in a directory name does not count
      {Missing("missing.tst"), MK_E_CANTOPENFILE},
      {qz::ToUtf16(qz::testing::SandboxDir() + "/dir.tst"), MK_E_CANTOPENFILE},  // a directory is no file
  };
  for (const Case& c : cases) {
    // Starts as a real class, so a failing row passes only if GetClassFile overwrites it with
    // CLSID_NULL.
    CLSID clsid = CLSID_TestImage;
    EXPECT_EQ(c.hr, GetClassFile(c.path.c_str(), &clsid)) << qz::ToUtf8(c.path);
    EXPECT_EQ(SUCCEEDED(c.hr) ? CLSID_TestImage : CLSID_NULL, clsid) << qz::ToUtf8(c.path);
  }
}

TEST_F(ClassFileTest, GetClassFileNeedsAResolver) {
  std::u16string file = MakeFile("a.tst");
  // Replaces the fixture's resolver for the rest of this test; TearDown still restores the one
  // saved in previous_.
  qz::SetClassFileResolver(nullptr);
  CLSID clsid{};
  EXPECT_EQ(MK_E_INVALIDEXTENSION, GetClassFile(file.c_str(), &clsid));
}

TEST_F(ClassFileTest, CreatesAnObjectOfTheFilesClassAndLoadsTheFileIntoIt) {
  std::u16string file = MakeFile("logo.tst");
  // Both results start as E_FAIL, so each has to be written. ImageFile has no IStream, which makes
  // one of two requests succeed and the call return the partial success CO_S_NOTALLINTERFACES.
  MULTI_QI results[2] = {{&IID_ITestImage, nullptr, E_FAIL}, {&IID_IStream, nullptr, E_FAIL}};
  ASSERT_EQ(CO_S_NOTALLINTERFACES, CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, STGM_READ,
                                                         file.data(), 2, results));
  EXPECT_EQ(S_OK, results[0].hr);
  EXPECT_EQ(E_NOINTERFACE, results[1].hr);
  EXPECT_EQ(nullptr, results[1].pItf);
  // The caller owns the reference in pItf, and Adopt hands it to the smart pointer. The cast is
  // valid because this entry asked for IID_ITestImage.
  qz::ComPtr<ITestImage> image = qz::ComPtr<ITestImage>::Adopt(static_cast<ITestImage*>(results[0].pItf));
  std::u16string loaded;
  DWORD mode = 0xFFFF;
  image->Loaded(&loaded, &mode);
  EXPECT_EQ(file, loaded);
  EXPECT_EQ(STGM_READ, mode);
  EXPECT_EQ(u".tst", g_asked_extension);
  EXPECT_EQ(1, g_created);

  // The object entered itself in the table: the next request for the file gets it, without a new load.
  std::u16string upper = file.substr(0, file.size() - 8) + u"LOGO.TST";
  // upper differs from file only in its last 8 characters, logo.tst against LOGO.TST, so the match
  // depends on file monikers comparing without regard to case.
  MULTI_QI again = {&IID_ITestImage, nullptr, E_FAIL};
  ASSERT_EQ(S_OK, CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, STGM_READ, upper.data(), 1, &again));
  qz::ComPtr<ITestImage> same = qz::ComPtr<ITestImage>::Adopt(static_cast<ITestImage*>(again.pItf));
  EXPECT_TRUE(qz::IsSameObject(same, image));
  EXPECT_EQ(1, g_created);

  // Once the registration is withdrawn, a request loads a new object.
  qz::ComPtr<IRunningObjectTable> rot;
  GetRunningObjectTable(0, &rot);
  ASSERT_EQ(S_OK, rot->Revoke(static_cast<ImageFile*>(image.Get())->cookie));
  ASSERT_EQ(S_OK, CoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, STGM_READ, file.data(), 1, &again));
  qz::ComPtr<ITestImage> fresh = qz::ComPtr<ITestImage>::Adopt(static_cast<ITestImage*>(again.pItf));
  // image still holds the first object, so the new one cannot have been given the same address and
  // the comparison means something.
  EXPECT_FALSE(qz::IsSameObject(fresh, image));
  EXPECT_EQ(2, g_created);
  rot->Revoke(static_cast<ImageFile*>(fresh.Get())->cookie);
}

TEST_F(ClassFileTest, AGivenClassIsUsedWithoutAskingTheResolver) {
  std::u16string file = MakeFile("picture.unknown");
  CLSID clsid = CLSID_TestImage;
  // Emptied because an earlier resolver call may have left an extension here, which would look
  // like a call made by this test.
  g_asked_extension.clear();
  MULTI_QI r = {&IID_ITestImage, nullptr, E_FAIL};
  ASSERT_EQ(S_OK, CoGetInstanceFromFile(nullptr, &clsid, nullptr, CLSCTX_INPROC_SERVER, 0, file.data(), 1, &r));
  EXPECT_EQ(u"", g_asked_extension);
  auto* image = static_cast<ImageFile*>(static_cast<ITestImage*>(r.pItf));
  qz::ComPtr<IRunningObjectTable> rot;
  GetRunningObjectTable(0, &rot);
  // The cookie is read through a plain pointer that holds no reference, so this has to come before
  // the Release below.
  rot->Revoke(image->cookie);
  r.pItf->Release();
}

TEST_F(ClassFileTest, EveryRequestCarriesTheFailureThatStoppedTheActivation) {
  std::u16string missing = Missing("gone.tst");
  std::u16string file = MakeFile("here.tst");
  CLSID clsid = CLSID_TestImage;
  COSERVERINFO remote{0, const_cast<LPWSTR>(u"otherhost"), nullptr, 0};
  struct Case {
    const char* what;
    COSERVERINFO* server;
    CLSID* clsid;
    bool aggregate;
    std::u16string* name;
    HRESULT hr;
  };
  // The second row alone gets as far as an object: with the class given, ImageFile is created and
  // its Load reports the missing file. In the first row the search for a class already fails, and
  // the last two are refused earlier still.
  const Case cases[] = {
      {"missing file, class from its extension", nullptr, nullptr, false, &missing, MK_E_CANTOPENFILE},
      {"missing file, class given", nullptr, &clsid, false, &missing, STG_E_FILENOTFOUND},
      {"aggregation", nullptr, nullptr, true, &file, CLASS_E_NOAGGREGATION},
      {"remote machine", &remote, nullptr, false, &file, E_NOTIMPL},
  };
  qz::ComPtr<IStream> outer;  // any object: the request is refused before it is used
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &outer));
  for (const Case& c : cases) {
    // The results start as S_OK, so an entry the call forgot would show up as a false success.
    MULTI_QI r[2] = {{&IID_ITestImage, nullptr, S_OK}, {&IID_IUnknown, nullptr, S_OK}};
    EXPECT_EQ(c.hr, CoGetInstanceFromFile(c.server, c.clsid, c.aggregate ? outer.Get() : nullptr, CLSCTX_SERVER, 0,
                                          c.name->data(), 2, r))
        << c.what;
    for (const MULTI_QI& q : r) {
      EXPECT_EQ(c.hr, q.hr) << c.what;
      EXPECT_EQ(nullptr, q.pItf) << c.what;
    }
  }
  EXPECT_EQ(1, g_created) << "only the request with a class reached the creation, and its object was dropped";
}

}  // namespace
