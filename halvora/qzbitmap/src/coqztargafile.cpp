// CoQZTargaFile: Targa loading; see coqztargafile.h.
#include "coqztargafile.h"
#include "base/paths.h"
#include "base/uniquefd.h"

#include "premultiply.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t kHeaderSize = 18;
constexpr uint8_t kTrueColor = 2;
constexpr uint8_t kDepth32 = 32;
// These are values of the two order bits after they are shifted down, not of the whole descriptor
// byte.
constexpr unsigned kTopRowFirst = 2;
constexpr unsigned kBottomRowFirst = 0;

// Reads exactly n bytes; false on an error or when the file ends first.
bool ReadFully(int fd, uint8_t* buffer, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, buffer, n);
    // A read interrupted by a signal before any byte arrived is simply repeated. A short read is
    // no failure either: the loop asks for the rest.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Reads total bytes in whole pieces and a remainder.
bool ReadPixels(int fd, uint8_t* target, size_t total) {
  for (size_t done = 0; done < total;) {
    // For a total of 70000 bytes the pieces are 32768, 32768 and 4464.
    const size_t piece = std::min(CoQZTargaFile::kReadPiece, total - done);
    if (!ReadFully(fd, target + done, piece)) return false;
    done += piece;
  }
  return true;
}

// The low byte comes first: 0x80, 0x02 gives 0x0280, which is 640. The result is at most 65535, so
// it fits a LONG.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The status serves both as the message code and as the result.
[[noreturn]] void RaiseStorage(const CQZMethodContext& ctx, HRESULT status, std::u16string_view step) {
  qz::ErrorItem(ctx, static_cast<DWORD>(status), status, step).Throw();
}

}  // namespace

HRESULT CoQZTargaFile::Load(LPCOLESTR pszFileName, DWORD) {
  return Method(u"Load", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pszFileName != nullptr, u"pszFileName");
    {
      int fd = -1;
      std::u16string why;
      const HRESULT opened = qz::bitmap::OpenImageFile(pszFileName, &fd, &why);
      // Takes the descriptor before any check, so each throw below closes it.
      qz::UniqueFd file(fd);
      if (opened == E_ACCESSDENIED || opened == qz::kNotARegularFile) {
        // A named pipe, device or link where the image belongs.
        qz::ErrorItem(ctx, static_cast<DWORD>(opened), opened, u"Open File")
            .Param(u"FILENAME", pszFileName)
            .Param(u"REASON", why)
            .Throw();
      }
      // Other open failures are all reported as STG_E_FILENOTFOUND, whatever OpenImageFile
      // returned.
      if (file.Get() < 0)
        qz::ErrorItem(ctx, static_cast<DWORD>(STG_E_FILENOTFOUND), STG_E_FILENOTFOUND, u"Open File")
            .Param(u"FILENAME", pszFileName)
            .Throw();
      (void)::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      if (::lseek(file.Get(), 0, SEEK_SET) != 0) RaiseStorage(ctx, STG_E_SEEKERROR, u"Seek To Begin");

      uint8_t header[kHeaderSize];
      if (!ReadFully(file.Get(), header, kHeaderSize)) RaiseStorage(ctx, STG_E_READFAULT, u"Read Header");
      if (header[2] != kTrueColor || header[16] != kDepth32)
        qz::ErrorItem(ctx, qz::kMsgImageFormat, static_cast<HRESULT>(qz::kMsgImageFormat), u"Check TGA Type")
            .Param(u"FILENAME", pszFileName)
            .Throw();
      const LONG width = U16(header + 12);
      const LONG height = U16(header + 14);
      // Example: descriptor 0x28 gives 2, top row first; its low four bits do not count. 0x10
      // gives 1, which the last branch below refuses.
      const unsigned order = (header[17] >> 4) & 3u;
      CheckImageSize(ctx, pszFileName, static_cast<uint64_t>(width), static_cast<uint64_t>(height));

      qz::ComPtr<IQZGraphic> self(static_cast<IQZGraphic*>(this));
      qz::ChainIfFailed(self->Create(width, height, nullptr), self, ctx, u"Create Bits");
      // Widened before multiplying, because 65535 x 65535 x 4 does not fit 32 bits.
      const size_t rowBytes = static_cast<size_t>(width) * 4u;
      const size_t total = rowBytes * static_cast<size_t>(height);  // within the surface's limit: Create passed

      if (::lseek(file.Get(), static_cast<off_t>(kHeaderSize), SEEK_SET) != static_cast<off_t>(kHeaderSize))
        RaiseStorage(ctx, STG_E_SEEKERROR, u"Seek Past Header");
      // On a little-endian machine the file's B, G, R, A bytes already are a 0xAARRGGBB pixel, so
      // whole rows can be read or copied without converting each pixel.
      auto* pixels = reinterpret_cast<uint8_t*>(m_pBits);
      if (order == kTopRowFirst) {
        if (!ReadPixels(file.Get(), pixels, total)) RaiseStorage(ctx, STG_E_READFAULT, u"Read Pixels");
      } else if (order == kBottomRowFirst) {
        // The rows arrive in reverse order, so the image is first read whole into a second block
        // of the same size. The unique_ptr frees it on a throw too.
        std::unique_ptr<uint8_t, decltype(&std::free)> temp(static_cast<uint8_t*>(std::malloc(total)), &std::free);
        if (!temp) RaiseStorage(ctx, STG_E_INSUFFICIENTMEMORY, u"Create Temp Space");
        if (!ReadPixels(file.Get(), temp.get(), total)) RaiseStorage(ctx, STG_E_READFAULT, u"Read Pixels");
        // With height 3, file rows 0, 1 and 2 go to surface rows 2, 1 and 0.
        for (LONG r = 0; r < height; ++r)
          std::memcpy(pixels + static_cast<size_t>(height - 1 - r) * rowBytes, temp.get() + static_cast<size_t>(r) * rowBytes,
                      rowBytes);
      } else {
        qz::ErrorItem(ctx, qz::kMsgImageFormat, E_FAIL, u"Unknown Pixel Order").Throw();
      }
      // This runs once over the finished image; a second pass would darken translucent pixels
      // again.
      qz::bitmap::PremultiplyPixels(m_pBits, static_cast<size_t>(width) * static_cast<size_t>(height));
    }  // the file is closed here
    // Each failure above throws, so this is reached only with a complete image.
    CompleteLoad(ctx, pszFileName);
  });
}
