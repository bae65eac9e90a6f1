// Loading PNG and Targa files: every kind of file the independent tool makes loads to the tool's own pixels
// (premultiplied as surfaces store them), and broken, truncated or oversized files fail with their step.
#include "imagefiles.h"
#include "testing/itemreader.h"
#include "base/paths.h"

#include <sys/stat.h>

#include <filesystem>

using namespace qzbitmaptest;

namespace {

// The extension counts twice: it ends the file's name and decides which class loads it, "png" the
// PNG class and anything else the Targa class.
struct Kind {
  const char* kind;
  const char* ext;
};

TEST(ImageFileLoad, EveryKindOfFileLoadsToTheToolsPixels) {
  const Kind kinds[] = {{"rgba", "png"},         {"rgb", "png"},          {"rgb-interlaced", "png"},
                        {"rgba-interlaced", "png"}, {"rgb-key", "png"},   {"palette", "png"},
                        {"palette-trns", "png"}, {"palette-4bit", "png"}, {"grey", "png"},
                        {"grey-alpha", "png"},   {"grey16", "png"},       {"tga-top", "tga"},
                        {"tga-bottom", "tga"}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    const std::string path = MakeFile(k.kind, k.ext);
    const Decoded expected = Decode(path);
    // Decode returns no pixels when the tool's output is shorter than its 8-byte size prefix.
    // Stopping here keeps a tool that failed from being compared as if it had given an
    // expectation.
    ASSERT_FALSE(expected.pixels.empty());
    // The std::string makes this a comparison of text; two const char pointers would be compared
    // by address.
    auto object = NewObject<IPersistFile>(std::string(k.ext) == "png" ? CLSID_QZPNGFile : CLSID_QZTargaFile);
    ASSERT_TRUE(object);
    ASSERT_EQ(S_OK, object->Load(Wide(path).c_str(), 0));
    LONG w = 0, h = 0;
    const auto pixels = SurfacePixels(object.Get(), &w, &h);
    EXPECT_EQ(expected.width, static_cast<uint32_t>(w));
    EXPECT_EQ(expected.height, static_cast<uint32_t>(h));
    // The tool decodes to straight alpha, the surface holds premultiplied colour, so the
    // expectation is converted and not the result. Opaque pixels are the same in both forms; a
    // fully transparent one loses its colour.
    EXPECT_EQ(Premultiplied(expected.pixels), pixels);
  }
}

TEST(ImageFileLoad, InterlacedFileLoadsLikeItsTwin) {
  auto plain = NewObject<IPersistFile>(CLSID_QZPNGFile);
  auto interlaced = NewObject<IPersistFile>(CLSID_QZPNGFile);
  ASSERT_EQ(S_OK, plain->Load(Wide(MakeFile("rgb", "png")).c_str(), 0));
  ASSERT_EQ(S_OK, interlaced->Load(Wide(MakeFile("rgb-interlaced", "png")).c_str(), 0));
  const auto pixels = SurfacePixels(plain.Get());
  EXPECT_EQ(pixels, SurfacePixels(interlaced.Get()));
  // Comparing the twins cannot show a mistake that both share. The source has no alpha, so the top
  // byte of each pixel must be 0xFF whatever the colour.
  for (DWORD p : pixels) ASSERT_EQ(0xFFu, p >> 24);
}

// A marker and not a length: because 1 means half, Damaged cannot cut a file to a single byte.
constexpr uintmax_t kHalf = 1;  // keep: the first half of the file

// A copy of a tool-made file cut to its first keep bytes (kHalf: half of it; 0: whole), with bytes changed.
std::string Damaged(const std::string& kind, const std::string& ext, uintmax_t keep,
                    std::initializer_list<std::pair<size_t, unsigned char>> patches = {}) {
  // MakeFile gives the same path for the same kind each time, so the counter keeps the copies of
  // one kind apart while the table of failures holds all their paths. The extension is repeated at
  // the end so that a damaged Targa file is still named .tga.
  static int serial = 0;
  const std::string source = MakeFile(kind, ext);
  const std::string path = source + ".damaged" + std::to_string(++serial) + "." + ext;
  std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
  if (keep == kHalf) keep = std::filesystem::file_size(path) / 2;
  if (keep) std::filesystem::resize_file(path, keep);
  // Opening for both reading and writing keeps the contents; opening for output alone would empty
  // the file before the patches go in.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  // Offsets count from the start of the file and are applied after the cut, so an offset beyond a
  // shortened end would lengthen the file again. The callers here patch whole copies only.
  for (auto [at, value] : patches) {
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(value));
  }
  return path;
}

// The hr is expected twice, as Load's return value and in the thread's error item. The code is
// compared for each step but "Create Bits", whose rows therefore carry 0.
struct Failure {
  const char* what;
  CLSID clsid;
  std::string path;
  DWORD code;
  HRESULT hr;
  const char16_t* step;  // the first context's text
};

// Each row is loaded by a fresh object, and the row's step text also selects the extra checks made
// on the error item. With the limit at the largest 64-bit value, CheckImageSize lets the huge
// images through: for 32768 x 32768 it asks whether 32768 is at most limit / 32768, which it is.
// The refusal then has to come from the creation of the surface.
TEST(ImageFileLoad, BrokenFilesFailWithTheirStep) {
  // The pixel limit set above the surface's own, so that the surface refuses the largest files itself.
  setenv("QZ_IMAGE_MAX_PIXELS", "18446744073709551615", 1);
  const std::string dir = qz::testing::SandboxDir();
  const std::string notPng = dir + "/text.png";
  // The temporary stream closes at the end of this statement, as the named one below does at the
  // end of its block, so the bytes are in the file before Load opens it.
  std::ofstream(notPng) << "this is not an image";
  const std::string hugeTga = dir + "/huge.tga";
  {
    std::ofstream f(hugeTga, std::ios::binary);  // 32768 x 32768: 4 GB of pixels, 0 in 32 bits
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x80, 32, 0x20};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  // Where an image is expected: a named pipe (a blocking read would wait for a writer), a device, a directory,
  // a link at the name and a link on the way.
  const std::string good = MakeFile("rgba", "png");
  const std::string goodTga = MakeFile("tga-top", "tga");
  // mkfifo does not replace an existing name, so these lines need a sandbox in which the planted
  // names are still free.
  ASSERT_EQ(0, ::mkfifo((dir + "/planted.png").c_str(), 0600));
  ASSERT_EQ(0, ::mkfifo((dir + "/planted.tga").c_str(), 0600));
  std::filesystem::create_directory(dir + "/folder.png");
  // This link and the directory link below both lead to undamaged images, so a refusal can only
  // come from the link itself and not from what it points to.
  std::filesystem::create_symlink(good, dir + "/link.png");
  std::filesystem::create_directory(dir + "/images");
  std::filesystem::copy_file(goodTga, dir + "/images/x.tga");
  std::filesystem::create_directory_symlink(dir + "/images", dir + "/via");
  // For a failed open the Targa rows expect the HRESULT itself as the item's code, hence the casts
  // to DWORD. The PNG rows expect one fixed code, with the cause only in the hr.
  const DWORD kNotRegular = static_cast<DWORD>(qz::kNotARegularFile);
  const DWORD kDenied = static_cast<DWORD>(E_ACCESSDENIED);
  // The cuts of the Targa files are worked out from an 18-byte header and rows of 37 pixels at 4
  // bytes, 148 bytes each. 18 + 148 * 5 = 758 keeps five whole rows, so the sixth cannot be read;
  // 18 + 148 * 22 + 3 = 3277 keeps 22 rows and three bytes of the next, so that a read ends inside
  // a row. The patched Targa bytes, at offsets 2, 16 and 17, all lie within the header.
  const Failure failures[] = {
      {"a named pipe as png", CLSID_QZPNGFile, dir + "/planted.png", 0xC0003004, qz::kNotARegularFile, u"Open File"},
      {"a named pipe as tga", CLSID_QZTargaFile, dir + "/planted.tga", kNotRegular, qz::kNotARegularFile,
       u"Open File"},
      {"a device as tga", CLSID_QZTargaFile, "/dev/zero", kNotRegular, qz::kNotARegularFile, u"Open File"},
      {"a directory as png", CLSID_QZPNGFile, dir + "/folder.png", 0xC0003004, qz::kNotARegularFile, u"Open File"},
      {"a link as png", CLSID_QZPNGFile, dir + "/link.png", 0xC0003004, E_ACCESSDENIED, u"Open File"},
      {"a link on the way to a tga", CLSID_QZTargaFile, dir + "/via/x.tga", kDenied, E_ACCESSDENIED, u"Open File"},
      {"missing png", CLSID_QZPNGFile, dir + "/none.png", 0xC0003004, static_cast<HRESULT>(0x80070002), u"Open File"},
      {"missing tga", CLSID_QZTargaFile, dir + "/none.tga", 0x80030002, STG_E_FILENOTFOUND, u"Open File"},
      {"not a png", CLSID_QZPNGFile, notPng, 0xC0002057, E_FAIL, u"Init"},
      {"png cut in the header", CLSID_QZPNGFile, Damaged("rgba", "png", 20), 0xC0002057, E_FAIL, u"Init"},
      {"png cut in the data", CLSID_QZPNGFile, Damaged("rgba", "png", kHalf), 0xC0002057, E_FAIL, u"Init"},
      {"png with a bad crc", CLSID_QZPNGFile, Damaged("rgb", "png", 0, {{40, 0xEE}, {41, 0xEE}}), 0xC0002057, E_FAIL,
       u"Init"},
      {"png too large", CLSID_QZPNGFile, MakeFile("huge-png", "png"), 0, E_FAIL, u"Create Bits"},
      {"tga cut in the header", CLSID_QZTargaFile, Damaged("tga-top", "tga", 10), 0x8003001E, STG_E_READFAULT,
       u"Read Header"},
      {"top-down tga cut short", CLSID_QZTargaFile, Damaged("tga-top", "tga", 18 + 37 * 4 * 5), 0x8003001E,
       STG_E_READFAULT, u"Read Pixels"},
      {"bottom-up tga cut short", CLSID_QZTargaFile, Damaged("tga-bottom", "tga", 18 + 37 * 4 * 22 + 3), 0x8003001E,
       STG_E_READFAULT, u"Read Pixels"},
      {"run-length tga", CLSID_QZTargaFile, Damaged("tga-top", "tga", 0, {{2, 10}}), 0xC0001036,
       static_cast<HRESULT>(0xC0001036), u"Check TGA Type"},
      {"24-bit tga", CLSID_QZTargaFile, Damaged("tga-top", "tga", 0, {{16, 24}}), 0xC0001036,
       static_cast<HRESULT>(0xC0001036), u"Check TGA Type"},
      {"right-to-left tga", CLSID_QZTargaFile, Damaged("tga-top", "tga", 0, {{17, 0x18}}), 0xC0001036, E_FAIL,
       u"Unknown Pixel Order"},
      {"tga too large", CLSID_QZTargaFile, hugeTga, 0, E_FAIL, u"Create Bits"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    auto object = NewObject<IPersistFile>(f.clsid);
    EXPECT_EQ(f.hr, object->Load(Wide(f.path).c_str(), 0));
    // The error info belongs to the thread, so it is taken straight after Load, before another
    // call can replace it.
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(f.hr, item.hr);
    if (std::u16string_view(f.step) == u"Create Bits") {
      // Chained from the surface's Create: the origin is the refused pixel block, the last context Load's.
      ASSERT_FALSE(item.contexts.empty());
      EXPECT_EQ(u"Create Bits", item.contexts.back().description);
      EXPECT_EQ(u"Pixel Memory Size", item.contexts.front().description);
    } else {
      EXPECT_EQ(f.code, item.code);
      ASSERT_FALSE(item.contexts.empty());
      EXPECT_EQ(f.step, item.contexts.front().description);
    }
    if (std::u16string_view(f.step) == u"Init") {
      EXPECT_NE(u"", item.Param(u"DESCRIPTION"));
    }
    if (std::u16string_view(f.step) == u"Open File") {
      EXPECT_EQ(Wide(f.path), item.Param(u"FILENAME"));
      // A reason is expected where an existing path was refused; a file that is simply missing is
      // not asked for one.
      if (f.hr == E_ACCESSDENIED || f.hr == qz::kNotARegularFile) {
        EXPECT_NE(u"<missing>", item.Param(u"REASON"));
      }
    }
  }
  // The environment is shared by the whole process, so a raised limit left behind would reach the
  // tests that run after this one.
  unsetenv("QZ_IMAGE_MAX_PIXELS");
}

// Images of more pixels than the limit are refused from their header, naming their size; the limit is a
// setting.
TEST(ImageFileLoad, ImagesAboveThePixelLimitAreRefusedBeforeTheirPixelsAreMade) {
  const std::string dir = qz::testing::SandboxDir();
  const std::string hugeTga = dir + "/huge.tga";
  {
    // With nothing behind the header, a loader that went for the pixels before checking the size
    // would report a read failure in place of the refusal expected here.
    std::ofstream f(hugeTga, std::ios::binary);  // 32768 x 32768, no pixels behind the header
    const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0x80, 32, 0x20};
    f.write(reinterpret_cast<const char*>(header), sizeof header);
  }
  const std::string small = MakeFile("rgba", "png");  // 37 x 23
  // The two set limits lie on either side of 37 * 23 = 851 pixels. CheckImageSize divides and does
  // not multiply: 851 / 37 is 23, which admits 23 rows, while 850 / 37 is 22 in whole numbers,
  // which refuses them. The other cases run under the default limit.
  const struct {
    const char* what;
    const char* limit;  // QZ_IMAGE_MAX_PIXELS, null for the default
    CLSID clsid;
    std::string path;
    LONG width, height;
    bool loads;
  } cases[] = {
      {"png of 65536 x 32768", nullptr, CLSID_QZPNGFile, MakeFile("huge-png", "png"), 65536, 32768, false},
      {"png one row above 8192 x 8192", nullptr, CLSID_QZPNGFile, MakeFile("over-limit-png", "png"), 8192, 8193,
       false},
      {"tga of 32768 x 32768", nullptr, CLSID_QZTargaFile, hugeTga, 32768, 32768, false},
      {"png at a set limit", "851", CLSID_QZPNGFile, small, 37, 23, true},
      {"png one pixel above a set limit", "850", CLSID_QZPNGFile, small, 37, 23, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The variable outlives each round, so each case either sets it or removes it. This works only
    // if the limit is read anew for each Load.
    if (c.limit) {
      setenv("QZ_IMAGE_MAX_PIXELS", c.limit, 1);
    } else {
      unsetenv("QZ_IMAGE_MAX_PIXELS");
    }
    auto object = NewObject<IPersistFile>(c.clsid);
    const HRESULT hr = object->Load(Wide(c.path).c_str(), 0);
    if (c.loads) {
      EXPECT_EQ(S_OK, hr);
      continue;
    }
    EXPECT_EQ(STG_E_INSUFFICIENTMEMORY, hr);
    const auto item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC0004017, item.code);
    ASSERT_FALSE(item.contexts.empty());
    EXPECT_EQ(u"Image Too Large", item.contexts.front().description);
    EXPECT_EQ(Wide(c.path), item.Param(u"FILENAME"));
    EXPECT_EQ(Wide(std::to_string(c.width)), item.Param(u"WIDTH"));
    EXPECT_EQ(Wide(std::to_string(c.height)), item.Param(u"HEIGHT"));
    // Starting from -1 makes the product 1, so a GetSize that left both values untouched would not
    // pass for an empty image.
    LONG w = -1, h = -1;
    object.As<IQZGraphic>()->GetSize(&w, &h);
    // The product is widened first because 65536 * 32768 is 2147483648, one more than a 32-bit
    // LONG can hold.
    EXPECT_EQ(0, static_cast<int64_t>(w) * h) << "no pixels were made";
  }
  unsetenv("QZ_IMAGE_MAX_PIXELS");
}

TEST(ImageFileLoad, NullNameIsRefused) {
  for (const CLSID& clsid : {CLSID_QZPNGFile, CLSID_QZTargaFile}) {
    auto object = NewObject<IPersistFile>(clsid);
    EXPECT_EQ(E_INVALIDARG, object->Load(nullptr, 0));
    // Checking the parameter's name keeps an E_INVALIDARG raised for some other argument from
    // passing.
    EXPECT_EQ(u"pszFileName", qz::testing::TakeThreadItem().Param(u"PARAM"));
  }
}

}  // namespace
