// Sharing image files through the running object table, and saving PNG files.
#include "imagefiles.h"
#include "testing/itemreader.h"

#include "com/rot.h"

#include <atomic>
#include <filesystem>
#include <thread>

extern "C" HRESULT DllRegisterServer();  // QZBitmap's

using namespace qzbitmaptest;

namespace {

// Looks the path up through a moniker of its own, so a match rests on the path and not on the
// moniker that Load created. GetObject's result is ignored because an absent entry is an ordinary
// answer here, returned as null. A non-null result is a counted reference: while a caller keeps
// it, the object stays alive and registered.
qz::ComPtr<IUnknown> Running(const std::string& path) {
  qz::ComPtr<IRunningObjectTable> table;
  qz::ComPtr<IMoniker> moniker;
  EXPECT_EQ(S_OK, GetRunningObjectTable(0, &table));
  EXPECT_EQ(S_OK, CreateFileMoniker(Wide(path).c_str(), &moniker));
  qz::ComPtr<IUnknown> object;
  (void)table->GetObject(moniker.Get(), &object);
  return object;
}

TEST(ImageFileSharing, LoadRegistersUntilTheLastClientLetsGo) {
  const std::string path = MakeFile("rgba", "png");
  auto object = NewObject<IPersistFile>(CLSID_QZPNGFile);
  ASSERT_EQ(S_OK, object->Load(Wide(path).c_str(), 0));
  EXPECT_EQ(S_FALSE, object->IsDirty());
  auto running = Running(path);
  ASSERT_TRUE(running);
  qz::ComPtr<IUnknown> identity;
  // Only the IUnknown pointers of an object can be compared for identity, so the one from the
  // table is checked against a queried IUnknown and not against the IPersistFile pointer.
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  EXPECT_EQ(identity.Get(), running.Get());
  void* persist = nullptr;
  EXPECT_EQ(E_NOINTERFACE, object->QueryInterface(IID_IPersist, &persist));
  // Both extra references must go before the last one, or Release would still count a client and
  // keep the registration. With only object and the table left the count is 2: Release raises it
  // to 3, drops the caller's to 2, subtracts its own and gets 1, which makes it revoke.
  running = nullptr;
  identity = nullptr;
  object = nullptr;  // only the table held it: it leaves the table and goes
  EXPECT_FALSE(Running(path));
}

TEST(ImageFileSharing, RevokedObjectIsReplacedAndRevokesOnce) {
  const std::string path = MakeFile("tga-top", "tga");
  auto first = NewObject<IPersistFile>(CLSID_QZTargaFile);
  ASSERT_EQ(S_OK, first->Load(Wide(path).c_str(), 0));
  qz::ComPtr<IQZROTObject> rot;
  ASSERT_EQ(S_OK, first->QueryInterface(IID_IQZROTObject, reinterpret_cast<void**>(&rot)));
  // The first object stays alive throughout, so the empty table is the work of RevokeMoniker and
  // not of a release. The call swaps the cookie for 0; the second call finds 0 and succeeds
  // without going to the table.
  EXPECT_EQ(S_OK, rot->RevokeMoniker());
  EXPECT_EQ(S_OK, rot->RevokeMoniker());  // nothing left to revoke
  EXPECT_FALSE(Running(path));
  auto second = NewObject<IPersistFile>(CLSID_QZTargaFile);
  ASSERT_EQ(S_OK, second->Load(Wide(path).c_str(), 0));
  EXPECT_TRUE(Running(path));
  EXPECT_EQ(E_NOTIMPL, second->Save(Wide(path).c_str(), TRUE));
}

TEST(ImageFileSharing, RegistrationWithoutAFileKeepsTheEntryWithoutATime) {
  auto object = NewObject<IPersistFile>(CLSID_QZPNGFile);
  qz::ComPtr<IQZROTObject> rot;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_IQZROTObject, reinterpret_cast<void**>(&rot)));
  qz::ComPtr<IMoniker> moniker;
  const std::string path = qz::testing::SandboxDir() + "/absent.png";
  ASSERT_EQ(S_OK, CreateFileMoniker(Wide(path).c_str(), &moniker));
  // Starts the thread without error info, so that the check after the call can tell that
  // RegisterMoniker added none.
  SetErrorInfo(0, nullptr);
  // The file's time is looked up only after the table has taken the object and the cookie is
  // stored. The failure therefore leaves the entry in place, and it has to be revoked explicitly.
  EXPECT_EQ(E_FAIL, rot->RegisterMoniker(moniker.Get()));
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
  EXPECT_TRUE(Running(path));
  EXPECT_EQ(S_OK, rot->RevokeMoniker());
}

// Releases racing look-ups through the table: the object is revoked once and never used after it goes.
TEST(ImageFileSharing, ReleaseRacingLookUpsIsSafe) {
  const std::string path = MakeFile("rgb", "png");
  for (int round = 0; round < 50; ++round) {
    auto object = NewObject<IPersistFile>(CLSID_QZPNGFile);
    ASSERT_EQ(S_OK, object->Load(Wide(path).c_str(), 0));
    std::atomic<bool> go{false};
    std::thread looker([&] {
      while (!go) std::this_thread::yield();
      // Each look-up that succeeds holds a reference for a moment. If the main thread lets go
      // during that moment, its Release still counts the looker and does not revoke; the looker's
      // own Release then has to do it.
      for (int i = 0; i < 200; ++i)
        if (!Running(path)) break;
    });
    go = true;
    object = nullptr;
    // The thread uses go and path by reference and may still hold the object, so it must have
    // ended before the table is checked and the round's variables go.
    looker.join();
    EXPECT_FALSE(Running(path));
  }
}

TEST(ImageFileSharing, FilePathsFindTheirClassByExtension) {
  // GetClassFile can match these extensions to the classes only once they are registered.
  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::string png = MakeFile("rgba", "png");
  const std::string tga = MakeFile("tga-bottom", "tga");
  CLSID clsid{};
  EXPECT_EQ(S_OK, GetClassFile(Wide(png).c_str(), &clsid));
  EXPECT_EQ(CLSID_QZPNGFile, clsid);
  EXPECT_EQ(S_OK, GetClassFile(Wide(tga).c_str(), &clsid));
  EXPECT_EQ(CLSID_QZTargaFile, clsid);

  // The call takes a writable name, hence the copy. The interface comes back already counted, so
  // it is adopted; a second count would never be released.
  auto get = [](const std::string& path) {
    std::u16string name = Wide(path);
    MULTI_QI qi{&IID_IQZGraphic, nullptr, E_FAIL};
    EXPECT_EQ(S_OK, CoGetInstanceFromFile(nullptr, nullptr, nullptr, 0x15, 0, name.data(), 1, &qi));
    return qz::ComPtr<IUnknown>::Adopt(qi.pItf);
  };
  auto a = get(tga);
  // The first object must still be held here: releasing it would take it out of the table, and
  // this call would have to load the file again.
  auto b = get(tga);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Get(), b.Get());  // the running object answers
}

TEST(PngSave, SavedFileHoldsTheStraightPixelsInPlainChunks) {
  const std::string source = MakeFile("rgba", "png");
  const std::string saved = qz::testing::SandboxDir() + "/saved.png";
  auto object = NewObject<IPersistFile>(CLSID_QZPNGFile);
  ASSERT_EQ(S_OK, object->Load(Wide(source).c_str(), 0));
  ASSERT_EQ(S_OK, object->Save(Wide(saved).c_str(), TRUE));
  EXPECT_EQ("IHDR IDAT IEND 6 8 0\n", qzbitmaptest::Run("info " + saved));
  // The tool reads straight pixels that premultiply back to the surface's, alpha included.
  const Decoded back = Decode(saved);
  // The comparison is made in premultiplied form because straight colours cannot always be
  // recovered: at alpha 1 a colour byte of 100 premultiplies to 0 or 1, and neither leads back to
  // 100. Only the opaque pixels are compared with the source directly, below.
  EXPECT_EQ(SurfacePixels(object.Get()), Premultiplied(back.pixels));
  const Decoded original = Decode(source);
  for (size_t i = 0; i < back.pixels.size(); ++i)
    if ((original.pixels[i] >> 24) == 0xFF) {
      ASSERT_EQ(original.pixels[i], back.pixels[i]);
    }
  auto reloaded = NewObject<IPersistFile>(CLSID_QZPNGFile);
  ASSERT_EQ(S_OK, reloaded->Load(Wide(saved).c_str(), 0));
  EXPECT_EQ(SurfacePixels(object.Get()), SurfacePixels(reloaded.Get()));
}

TEST(PngSave, FailedSaveLeavesTheFileAlone) {
  const std::string dir = qz::testing::SandboxDir() + "/keep";
  // A directory of its own lets the count at the end see whatever the save leaves beside the
  // target.
  std::filesystem::create_directory(dir);
  const std::string target = MakeFile("rgb", "png");
  const std::string copy = dir + "/good.png";
  std::filesystem::copy_file(target, copy);
  const auto before = Decode(copy).pixels;
  auto empty = NewObject<IPersistFile>(CLSID_QZPNGFile);  // no pixels: the library refuses a zero width
  EXPECT_EQ(E_FAIL, empty->Save(Wide(copy).c_str(), TRUE));
  EXPECT_EQ(u"Init", qz::testing::TakeThreadItem().contexts.front().description);
  EXPECT_EQ(before, Decode(copy).pixels);
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() != ".raw") ++files;  // the tool's decodes aside
  EXPECT_EQ(1u, files);  // no temporary file left behind
}

}  // namespace
