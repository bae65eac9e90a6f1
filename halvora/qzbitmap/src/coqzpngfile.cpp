// CoQZPNGFile: PNG loading and saving; see coqzpngfile.h and pngcodec.h.
#include "coqzpngfile.h"
#include "base/paths.h"

#include "base/lasterror.h"
#include "base/uniquefd.h"
#include "pngcodec.h"
#include "premultiply.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The caller passes the error number as an argument, so it has to read errno right after the
// failing call, before cleanup can change it.
[[noreturn]] void RaiseOpenFile(const CQZMethodContext& ctx, int err, LPCOLESTR name) {
  qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, qz::HResultFromErrno(err), u"Open File").Param(u"FILENAME", name).Throw();
}

// The library's text is the only detail on hand here, so the result is the general E_FAIL and the
// text travels as DESCRIPTION.
[[noreturn]] void RaiseLibrary(const CQZMethodContext& ctx, const std::string& message) {
  qz::ErrorItem(ctx, qz::bitmap::kMsgImageLibrary, E_FAIL, u"Init").Param(u"DESCRIPTION", qz::ToUtf16(message)).Throw();
}

[[noreturn]] void RaiseNoMemory(const CQZMethodContext& ctx, std::u16string_view step) {
  qz::ErrorItem(ctx, qz::kMsgAllocateMemory, STG_E_INSUFFICIENTMEMORY, step).Throw();
}

// A new file beside target, opened for writing and created with the target's mode when the target exists
// (else the process's default mode), on a way without links as a file named by data. Removed again unless
// Keep is called.
class TempFile {
 public:
  explicit TempFile(const std::string& target) {
    struct stat st {};
    const bool existing = ::stat(target.c_str(), &st) == 0;
    // The counter is per thread while the process id is shared, so two threads can build the same
    // name. O_EXCL then refuses the second one, and the loop goes on with the next number, for at
    // most 100 attempts. Any other outcome, success included, ends the loop at once.
    for (unsigned attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      path_ = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(Counter()++);
      failure_ = qz::OpenNamedFile(path_, O_WRONLY | O_CREAT | O_EXCL, 0666, &fd_);
      if (failure_ != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) break;
    }
    // The creation mode 0666 is cut down by the process's umask, so the target's mode is set
    // explicitly. The mask drops the file-type bits: 0100644 becomes 0644.
    if (fd_ >= 0 && existing) (void)::fchmod(fd_, st.st_mode & 07777);
  }
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    // A successful failure_ means this object created the file, so a file that merely held the
    // same name is not unlinked.
    if (!kept_ && SUCCEEDED(failure_)) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  HRESULT Failure() const { return failure_; }
  // Hands the descriptor over to a stream.
  FILE* Stream() {
    FILE* f = ::fdopen(fd_, "wb");
    // From here the stream closes the descriptor. When fdopen fails, fd_ stays set and the
    // destructor closes it.
    if (f) fd_ = -1;
    return f;
  }
  // Puts the finished file in place of target; errno value on failure, else 0.
  int Replace(const std::string& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
    // After the rename path_ names nothing of ours, so the destructor must not unlink it.
    kept_ = true;
    return 0;
  }

 private:
  static unsigned& Counter() {
    static thread_local unsigned counter = 0;
    return counter;
  }
  std::string path_;
  int fd_ = -1;
  HRESULT failure_ = E_FAIL;
  bool kept_ = false;
};

}  // namespace

// This one throws, unlike the Targa class's version, which ignores the result.
void CoQZPNGFile::RevokeFailed(const CQZMethodContext& ctx, HRESULT hr) {
  qz::ErrorItem(ctx, qz::bitmap::kMsgRunningTable, hr, u"Revoking QZPNGFile from ROT").Throw();
}

HRESULT CoQZPNGFile::Load(LPCOLESTR pszFileName, DWORD) {
  return Method(u"Load", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pszFileName != nullptr, u"pszFileName");
    m_strFileName = qz::bitmap::NativePath(pszFileName);
    {
      int fd = -1;
      std::u16string why;
      const HRESULT opened = qz::bitmap::OpenImageFile(pszFileName, &fd, &why);
      if (FAILED(opened)) {
        qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, opened, u"Open File")
            .Param(u"FILENAME", pszFileName)
            .Param(u"REASON", why)
            .Throw();
      }
      qz::UniqueFile file(::fdopen(fd, "rb"));
      if (!file) {
        // A failed fdopen leaves the descriptor open, so it is closed by hand; errno is saved
        // first because close may change it.
        const int err = errno;
        ::close(fd);
        RaiseOpenFile(ctx, err, pszFileName);
      }

      qz::bitmap::PngReader reader;
      bool infoFailed = false;
      if (!reader.Create(&infoFailed)) RaiseNoMemory(ctx, infoFailed ? u"Create Info Struct" : u"Create Read Struct");
      uint32_t width = 0, height = 0;
      if (!reader.ReadHeader(file.get(), &width, &height)) RaiseLibrary(ctx, reader.Message());
      // The announced size is checked before Create, so an oversized image is refused on its
      // header alone.
      CheckImageSize(ctx, pszFileName, width, height);

      // The library keeps width and height below 2^31; the pixel block's limit is the surface's (Create).
      qz::ComPtr<IQZGraphic> self(static_cast<IQZGraphic*>(this));
      qz::ChainIfFailed(self->Create(static_cast<LONG>(width), static_cast<LONG>(height), nullptr), self, ctx,
                        u"Create Bits");
      bool noRows = false;
      // The rows are decoded straight into the surface's own block, so Create must have made it
      // with exactly this width and height.
      if (!reader.ReadImage(m_pBits, width, height, &noRows)) {
        if (noRows) RaiseNoMemory(ctx, u"Create Row Bits");
        RaiseLibrary(ctx, reader.Message());
      }
      qz::bitmap::PremultiplyPixels(m_pBits, static_cast<size_t>(width) * height);
    }  // the library state goes, then the file is closed
    CompleteLoad(ctx, pszFileName);
  });
}

HRESULT CoQZPNGFile::Save(LPCOLESTR pszFileName, BOOL) {
  return Method(u"Save", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pszFileName != nullptr, u"pszFileName");
    m_strFileName = qz::bitmap::NativePath(pszFileName);

    // Declared before the stream, so on a throw the stream is closed first and the unfinished file
    // is removed after it.
    TempFile temp(m_strFileName);
    if (FAILED(temp.Failure())) {
      qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, temp.Failure(), u"Open File").Param(u"FILENAME", pszFileName).Throw();
    }
    qz::UniqueFile file(temp.Stream());
    if (!file) RaiseOpenFile(ctx, errno, pszFileName);

    qz::bitmap::PngWriter writer;
    bool infoFailed = false;
    if (!writer.Create(&infoFailed)) RaiseNoMemory(ctx, infoFailed ? u"Create Info Struct" : u"Create Write Struct");
    LONG width = 0, height = 0;
    qz::ComPtr<IQZGraphic> self(static_cast<IQZGraphic*>(this));
    qz::ChainIfFailed(self->GetSize(&width, &height), self, ctx, u"GetSize");

    // Files hold straight alpha: the stored pixels are converted into a copy.
    std::vector<DWORD> straight;
    // With a zero width or height the copy stays empty. libpng refuses such an IHDR, so the save
    // ends in RaiseLibrary and the target is not touched.
    if (m_pBits && width > 0 && height > 0) {
      straight.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
      for (size_t i = 0; i < straight.size(); ++i) straight[i] = qz::bitmap::UnpremultiplyPixel(m_pBits[i]);
    }
    bool noRows = false;
    // Negative sizes are raised to 0 before the cast, as -1 would turn into 4294967295.
    if (!writer.Write(file.get(), straight.data(), static_cast<uint32_t>(std::max<LONG>(width, 0)),
                      static_cast<uint32_t>(std::max<LONG>(height, 0)), &noRows)) {
      if (noRows) RaiseNoMemory(ctx, u"Create Row Bits");
      RaiseLibrary(ctx, writer.Message());
    }
    // fflush must come first, since fsync covers only what has left the stream's buffer. Both
    // precede the rename, so the target's name is not given to data that failed to reach the disk.
    if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
      const int err = errno;
      qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, qz::HResultFromErrno(err), u"Write File").Param(u"FILENAME", pszFileName).Throw();
    }
    // fclose ends the stream even when it fails, so ownership is given up beforehand to prevent a
    // second close.
    FILE* stream = file.release();
    if (std::fclose(stream) != 0) {
      const int err = errno;
      qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, qz::HResultFromErrno(err), u"Write File").Param(u"FILENAME", pszFileName).Throw();
    }
    // This is the only step that touches the target. If it fails, temp still removes its own file.
    if (const int err = temp.Replace(m_strFileName); err != 0)
      qz::ErrorItem(ctx, qz::bitmap::kMsgOpenFile, qz::HResultFromErrno(err), u"Replace File").Param(u"FILENAME", pszFileName).Throw();
  });
}
