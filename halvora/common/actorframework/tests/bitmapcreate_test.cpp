// Image-file objects for actors: one shared object per unchanged file, a new one after the file changed, names
// mapped through the drive roots, and everything outside them or of another class refused.
#include "base/paths.h"
#include "base/utf.h"
#include "com/rot.h"
#include "actorframework/qzbitmapcreate.h"
#include "actorframework/qzmediapath.h"
#include "testing/itemreader.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "world.h"

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

extern "C" HRESULT DllRegisterServer();  // QZBitmap's

namespace fs = std::filesystem;

namespace {

void MakeImage(const std::string& kind, const std::string& path) {
  // The command is passed to the shell as plain text, so neither the kind nor the path may contain
  // blanks or characters the shell interprets.
  const std::string command = std::string("/usr/bin/python3 ") + QZACTORS_IMAGE_TOOL + " make " + kind + " " + path;
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qz::testing::SandboxDir() + "/drive-d";
    // Leftovers of an earlier test must go first: copying logo.evil and creating the escape link
    // both throw when their target already exists. The link itself is removed, not the directory
    // it leads to.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    // The outside directory is a sibling of the drive root, so two steps up from media reach it
    // and the refused names point at a file that really exists.
    fs::create_directories(qz::testing::SandboxDir() + "/outside");
    MakeImage("rgba", root_ + "/media/img/logo.png");
    MakeImage("rgba", qz::testing::SandboxDir() + "/outside/secret.png");
    // This link lies under the drive root but leads out of it, and its name has no ".." in it.
    // Only a check of the resolved path can refuse it.
    fs::create_directory_symlink(qz::testing::SandboxDir() + "/outside", root_ + "/media/escape");
    qz::testing::LoadRegistry(R"(
      [HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Path Mapping]
      "D"=")" + root_ + R"("
    )");
    ASSERT_EQ(S_OK, DllRegisterServer());
    // The class cache outlives a single test, so it is emptied here; otherwise an answer kept from
    // an earlier test could decide this one.
    ClearBitmapClassCache();
  }

  // The image-file object of a name as IUnknown, or the failure.
  HRESULT Open(const char16_t* name, qz::ComPtr<IUnknown>* out, CLSID* clsid = nullptr) {
    // A null class leaves the choice to the file's extension. Attach takes over the reference
    // delivered in pItf without adding another, and on failure *out stays as the caller passed it.
    MULTI_QI qi{&IID_IQZGraphic, nullptr, S_OK};
    HRESULT hr = QZCoGetInstanceFromFile(nullptr, clsid, nullptr, CLSCTX_SERVER, 0, const_cast<OLECHAR*>(name), 1, &qi);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(S_OK, qi.hr);
      out->Attach(qi.pItf);
    }
    return hr;
  }

  std::string root_;
};

}  // namespace

TEST_F(ImageFiles, OneObjectPerUnchangedFileAndANewOneAfterAChange) {
  qz::ComPtr<IUnknown> first, second, third;
  ASSERT_EQ(S_OK, Open(u"D:\\MEDIA\\IMG\\LOGO.PNG", std::addressof(first)));
  ASSERT_EQ(S_OK, Open(u"D:\\MEDIA\\IMG\\LOGO.PNG", std::addressof(second)));
  EXPECT_EQ(first.Get(), second.Get());

  // UTIME_OMIT keeps the access time and only the modification time is set. The bytes stay the
  // same, so the new time alone has to produce a new object.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, (root_ + "/media/img/logo.png").c_str(), times, 0));
  ASSERT_EQ(S_OK, Open(u"D:\\MEDIA\\IMG\\LOGO.PNG", std::addressof(third)));
  // The first object is still held here, so its address cannot have been reused and different
  // pointers do mean different objects.
  EXPECT_NE(first.Get(), third.Get());
  // The old holders keep drawing their object.
  qz::ComPtr<IQZGraphic> old;
  ASSERT_EQ(S_OK, first->QueryInterface(IID_IQZGraphic, old.ReleaseAndGetVoidAddress()));
  LONG width = 0, height = 0;
  EXPECT_EQ(S_OK, old->GetSize(&width, &height));
  EXPECT_GT(width, 0);

  // A caller's class is used as long as it is an image-file class.
  qz::ComPtr<IUnknown> named;
  CLSID png = CLSID_QZPNGFile;
  EXPECT_EQ(S_OK, Open(u"D:\\media\\img\\logo.png", std::addressof(named), &png));
}

TEST_F(ImageFiles, NamesOutsideTheDriveRootsAndOtherClassesAreRefused) {
  // This load has to add to the registry set up before: the drive mapping from SetUp is still
  // needed when logo.evil opens at the end.
  qz::testing::LoadRegistry(R"(
    [HKEY_CLASSES_ROOT\.evil]
    @="Halvora.Evil"
    [HKEY_CLASSES_ROOT\Halvora.Evil\CLSID]
    @="{DABAC027-1998-11D1-B9E5-00805FCD9693}"
  )");
  // The copy holds valid PNG bytes, so its refusal can only come from the class its extension
  // names.
  fs::copy_file(root_ + "/media/img/logo.png", root_ + "/media/img/logo.evil");
  // The code tells the two stages apart. Names that do not resolve under a mapped root, such as
  // the unmapped Q: or the relative media path, report kMsgLoadFromFile; missing.png passes that
  // stage and reports kMsgBitmapClass.
  struct Case {
    std::u16string name;
    HRESULT hr;
    DWORD code;
  } cases[] = {
      {u"D:\\media\\..\\..\\outside\\secret.png", E_ACCESSDENIED, qz::kMsgLoadFromFile},
      {qz::ToUtf16(qz::testing::SandboxDir() + "/outside/secret.png"), E_ACCESSDENIED, qz::kMsgLoadFromFile},
      {u"Q:\\media\\img\\logo.png", E_ACCESSDENIED, qz::kMsgLoadFromFile},
      {u"media\\img\\logo.png", E_ACCESSDENIED, qz::kMsgLoadFromFile},
      {u"D:\\media\\escape\\secret.png", E_ACCESSDENIED, qz::kMsgLoadFromFile},
      {u"D:\\media\\img\\logo.evil", MK_E_INVALIDEXTENSION, kMsgBitmapClass},
      {u"D:\\media\\img\\missing.png", MK_E_CANTOPENFILE, kMsgBitmapClass},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.name));
    qz::ComPtr<IUnknown> none;
    EXPECT_EQ(c.hr, Open(c.name.c_str(), std::addressof(none)));
    // Taking the item also removes it from the thread, so the next case cannot pass on an old
    // error.
    EXPECT_EQ(c.code, qz::testing::TakeThreadItem().code);
    EXPECT_EQ(nullptr, none.Get());
  }
  // A refused class is not cached: once the extension names an image-file class, the file opens.
  qz::testing::LoadRegistry(R"(
    [HKEY_CLASSES_ROOT\.evil]
    @="Halvora.QZPNGFile"
  )");
  qz::ComPtr<IUnknown> now;
  EXPECT_EQ(S_OK, Open(u"D:\\media\\img\\logo.evil", std::addressof(now)));
  // A caller's class other than the image-file classes is refused.
  CLSID text = CLSID_QZAText;
  qz::ComPtr<IUnknown> none;
  EXPECT_EQ(MK_E_INVALIDEXTENSION, Open(u"D:\\media\\img\\logo.png", std::addressof(none), &text));
  (void)qz::testing::TakeThreadItem();
}

TEST_F(ImageFiles, MediaPathsStayUnderTheirDriveRoot) {
  struct Case {
    std::u16string directory, name;
    HRESULT hr;
    std::string path;  // under the drive root
  } cases[] = {
      {u"D:\\Media\\", u"IMG\\Logo.png", S_OK, "/media/img/logo.png"},
      {qz::ToUtf16(root_ + "/media"), u"img/logo.png", S_OK, "/media/img/logo.png"},
      {u"D:\\media", u"..\\..\\outside\\secret.png", E_ACCESSDENIED, ""},
      {u"D:\\media", u"escape\\secret.png", E_ACCESSDENIED, ""},
      {u"D:\\media", u"C:\\secret.png", E_ACCESSDENIED, ""},
      {qz::ToUtf16(qz::testing::SandboxDir() + "/outside"), u"secret.png", E_ACCESSDENIED, ""},
      {u"media", u"img\\logo.png", E_ACCESSDENIED, ""},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(c.hr, QZMediaPath(c.directory, c.name, &path)) << qz::ToUtf8(c.directory) << " + " << qz::ToUtf8(c.name);
    // An empty path in the table means that the output must stay empty on refusal. In the first
    // case the trailing backslash adds no second slash, and the mixed-case names come back in the
    // spelling on disk.
    EXPECT_EQ(c.path.empty() ? "" : root_ + c.path, path);
  }
}
