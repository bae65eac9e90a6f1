// The library as a whole: its registration and frames written as PNG files.
#include "cardtest.h"

#include "base/utf.h"
#include "com/guid.h"
#include "com/persist.h"
#include "ddraw/framefiles.h"
#include "registry/regvalue.h"
#include "testing/registry.h"
#include "testing/sandbox.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using qz::testing::ClassesValue;
using qz::testing::HasClassesKey;

using cardtest::CardTest;

// An export of this library itself (every component library has the same names).
template <class Fn>
Fn LibraryExport(const char* name) {
  // RTLD_NOLOAD finds the library only if this process has already loaded it, so the exports come
  // from the instance the tests run against. Otherwise the handle is null, the expectation prints
  // dlerror and the caller gets a null function.
  void* library = dlopen("QZDX7GraphicsCard.so", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(nullptr, library) << dlerror();
  Fn fn = library ? reinterpret_cast<Fn>(dlsym(library, name)) : nullptr;
  // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back here. The
  // returned pointer therefore stays usable only while something else keeps the library loaded.
  if (library) dlclose(library);
  return fn;
}

TEST(ModuleTest, RegistrationWritesTheCardAndItsApplicationAndRemovesThem) {
  using Fn = HRESULT (*)();
  const Fn registerServer = LibraryExport<Fn>("DllRegisterServer");
  const Fn unregisterServer = LibraryExport<Fn>("DllUnregisterServer");
  // Both exports must be found before either is called, so a missing one ends the test before
  // anything is written to the registry.
  ASSERT_NE(nullptr, registerServer);
  ASSERT_NE(nullptr, unregisterServer);
  const std::u16string clsid = u"CLSID\\" + qz::GuidToString(CLSID_QZDX7GraphicsCard);
  const std::u16string appid = qz::GuidToString(APPID_QZDX7GraphicsCard);

  ASSERT_EQ(S_OK, registerServer());
  EXPECT_EQ(u"Free", ClassesValue(clsid + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"Halvora.QZDX7GraphicsCard", ClassesValue(clsid + u"\\ProgID"));
  EXPECT_EQ(qz::GuidToString(CLSID_QZDX7GraphicsCard), ClassesValue(u"Halvora.QZDX7GraphicsCard\\CLSID"));
  EXPECT_TRUE(HasClassesKey(clsid + u"\\Implemented Categories\\" + qz::GuidToString(CATID_HalvoraObjects)));
  EXPECT_TRUE(
      HasClassesKey(clsid + u"\\Implemented Categories\\" + qz::GuidToString(CATID_HalvoraDeviceObjects)));
  EXPECT_EQ(appid, ClassesValue(clsid, u"AppID"));
  EXPECT_EQ(u"QZDX7GraphicsCard", ClassesValue(u"AppID\\" + appid));
  // The card's surfaces are not registered.
  EXPECT_FALSE(HasClassesKey(u"CLSID\\" + qz::GuidToString(CLSID_QZDX7Graphic)));

  // The three keys checked below held values a moment ago, so finding them gone shows that this
  // call removed them.
  ASSERT_EQ(S_OK, unregisterServer());
  EXPECT_FALSE(HasClassesKey(clsid));
  EXPECT_FALSE(HasClassesKey(u"AppID\\" + appid));
  EXPECT_FALSE(HasClassesKey(u"Halvora.QZDX7GraphicsCard"));
}

// The outer object only has to be a non-null controlling unknown. It lives on the stack, so its
// AddRef and Release return a constant and never delete it.
TEST(ModuleTest, TheClassCannotBeAggregated) {
  struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  IUnknown* inner = nullptr;
  // COM lets an aggregating caller ask for IUnknown only. Asking for exactly that leaves the
  // aggregation itself as the reason for the refusal.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QZDX7GraphicsCard, &outer, CLSCTX_INPROC_SERVER,
                                                    IID_IUnknown, reinterpret_cast<void**>(&inner)));
  EXPECT_EQ(nullptr, inner);
}

// A frame as the PNG image class reads it back: the same colours, opaque.
TEST(FramePngTest, AFrameIsWrittenOpaqueAndReadsBackTheSame) {
  qz::ddraw::Frame frame;
  frame.number = 7;
  frame.width = 3;
  frame.height = 2;
  // No pixel has a top byte of 0xFF, so the forced opacity shows in each: 0x12FFFFFF must come
  // back as 0xFFFFFFFF and 0x00000000 as 0xFF000000.
  frame.pixels = {0x00112233, 0x00FF0000, 0x0000FF00, 0x000000FF, 0x12FFFFFF, 0x00000000};
  const std::u16string path = qz::ToUtf16(qz::testing::SandboxDir() + "/frame.png");
  ASSERT_EQ(S_OK, WriteFramePng(frame, path));

  qz::ComPtr<IPersistFile> file;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZPNGFile, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                   file.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, file->Load(path.c_str(), 0));
  qz::ComPtr<IQZGraphic> image;
  ASSERT_EQ(S_OK, file->QueryInterface(&image));
  LONG width = 0, height = 0;
  ASSERT_EQ(S_OK, image->GetSize(&width, &height));
  ASSERT_EQ(3, width);
  ASSERT_EQ(2, height);
  DWORD* bits = nullptr;
  ASSERT_EQ(S_OK, image->GetBitsPtr(&bits));
  // One index runs through both rows, so the image must hold them without a gap: with a width of
  // 3, index 3 is the first pixel of the second row.
  for (size_t i = 0; i < frame.pixels.size(); ++i) EXPECT_EQ(frame.pixels[i] | 0xFF000000u, bits[i]) << i;

  // The path is the one that has just worked, which leaves the empty frame as the cause of the
  // refusal.
  EXPECT_EQ(E_INVALIDARG, WriteFramePng(qz::ddraw::Frame{}, path));
}

}  // namespace
