// QZFrameFileWriter and the frame PNG encoder; see ddraw/framefiles.h.
#include "ddraw/framefiles.h"

#include "base/clock.h"
#include "base/utf.h"
#include "com/timeconv.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace qz::ddraw {
namespace {

uint32_t Crc32(const unsigned char* data, size_t size) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> made{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      made[n] = c;
    }
    return made;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void PutBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

uint32_t GetBigEndian32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// Writes the bytes to path, replacing what was there; false on any failure.
bool WriteWhole(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0;
}


void AppendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  try {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::exception&) {
    png_error(png, "out of memory");  // no exception may cross libpng's C frames
  }
}

}  // namespace

namespace {

// libpng's part of the encoding: returns false when libpng gave up (through its long jump). Only plain values
// live in this frame, so nothing needs to survive the jump.
bool WritePngRows(png_structp png, png_infop info, const Frame* frame, unsigned char* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, frame->width, frame->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  // The picture is flat colour and text: unfiltered rows compress as well as the adaptive filter's choice (a few
  // percent smaller here) at a quarter of the encoding time, which the adaptive choice spends trying every filter
  // on every row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (DWORD y = 0; y < frame->height; ++y) {
    const DWORD* src = frame->pixels.data() + static_cast<size_t>(y) * frame->width;
    for (DWORD x = 0; x < frame->width; ++x) {
      if constexpr (std::endian::native == std::endian::little) {
        // R, G, B, 0xFF in the row's byte order as one word: a quarter of the stores.
        const uint32_t p = src[x];
        const uint32_t rgba = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        std::memcpy(row + x * 4, &rgba, sizeof rgba);
      } else {
        row[x * 4 + 0] = static_cast<unsigned char>(src[x] >> 16);
        row[x * 4 + 1] = static_cast<unsigned char>(src[x] >> 8);
        row[x * 4 + 2] = static_cast<unsigned char>(src[x]);
        row[x * 4 + 3] = 0xFF;
      }
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool EncodeFramePng(const Frame& frame, std::string* out) {
  const uint64_t count = uint64_t{frame.width} * frame.height;
  if (count == 0 || frame.width > 0x7FFFFFFF || frame.height > 0x7FFFFFFF || frame.pixels.size() < count) return false;
  std::vector<unsigned char> row(static_cast<size_t>(frame.width) * 4);
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  bool done = false;
  if (info) {
    png_set_write_fn(png, &bytes, &AppendPngBytes, nullptr);
    done = WritePngRows(png, info, &frame, row.data());
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (done) *out = std::move(bytes);
  return done;
}

HRESULT WriteFramePng(const Frame& frame, const std::u16string& path) {
  std::string bytes;
  if (!EncodeFramePng(frame, &bytes)) return E_INVALIDARG;
  if (!WriteWhole(qz::ToUtf8(path), bytes)) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  return S_OK;
}

bool InsertPngTextChunk(std::string& png, const std::string& keyword, const std::string& text) {
  static constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
  if (keyword.empty() || keyword.size() > 79 || keyword.find('\0') != std::string::npos ||
      text.find('\0') != std::string::npos)
    return false;
  if (png.size() < 8 + 12 || png.compare(0, 8, kSignature, 8) != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  const uint64_t ihdrEnd = 8 + 12 + uint64_t{GetBigEndian32(png, 8)};
  if (ihdrEnd > png.size()) return false;

  std::string body = "tEXt" + keyword;
  body.push_back('\0');
  body += text;
  std::string chunk;
  PutBigEndian32(chunk, static_cast<uint32_t>(body.size() - 4));
  chunk += body;
  PutBigEndian32(chunk, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  png.insert(static_cast<size_t>(ihdrEnd), chunk);
  return true;
}

namespace {

// The number of a file of the writer's naming (frame-<six or more digits>.png, the older names included), or false.
bool FrameFileNumber(std::string_view name, uint64_t* number) {
  constexpr std::string_view kHead = "frame-", kTail = ".png";
  if (name.size() < kHead.size() + 6 + kTail.size() || !name.starts_with(kHead) || !name.ends_with(kTail)) return false;
  const std::string_view digits = name.substr(kHead.size(), name.size() - kHead.size() - kTail.size());
  const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *number);
  return ec == std::errc{} && stop == digits.data() + digits.size();
}

// Gives a file of an older naming (fewer digits) the name of its number, so that it sorts among the new ones. An
// existing file of that name is never replaced: the file then keeps its old name. The path the file has now.
std::string TakeCurrentName(const std::string& dir, const std::string& name, uint64_t number) {
  const std::string current = QZFrameFileWriter::FileName(number);
  if (name == current) return dir + "/" + name;
  const std::string from = dir + "/" + name, to = dir + "/" + current;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
  std::fprintf(stderr, "display: frame file %s not renamed to %s: %s\n", from.c_str(), current.c_str(),
               std::strerror(errno));
  return from;
}

}  // namespace

QZFrameFileWriter::QZFrameFileWriter(std::string dir, size_t keep) : dir_(std::move(dir)), keep_(keep == 0 ? 1 : keep) {
  // An earlier run's files count: the numbers go on from its highest, and the oldest of all go first. Files named
  // with fewer digits (an earlier naming) are renamed to the current one, so a listing in name order stays in
  // number order.
  std::vector<std::pair<uint64_t, std::string>> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    uint64_t number = 0;
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (FrameFileNumber(name, &number) && it->symlink_status(type_ec).type() == std::filesystem::file_type::regular)
      found.emplace_back(number, name);
  }
  std::sort(found.begin(), found.end());
  if (!found.empty()) base_ = found.back().first;
  for (auto& [number, name] : found) written_.push_back(TakeCurrentName(dir_, name, number));
  thread_ = std::thread([this] { Run(); });
}

QZFrameFileWriter::~QZFrameFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

size_t QZFrameFileWriter::KeepFromEnvironment() {
  const char* text = std::getenv("QZ_DISPLAY_FRAMES_KEEP");
  if (!text || !*text) return kDefaultKeep;
  size_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, ec] = std::from_chars(text, end, value);
  return ec == std::errc{} && stop == end && value > 0 ? value : kDefaultKeep;
}

std::string QZFrameFileWriter::FileName(uint64_t number) {
  char name[40];
  std::snprintf(name, sizeof(name), "frame-%0*llu.png", kNumberDigits, static_cast<unsigned long long>(number));
  return name;
}

std::string QZFrameFileWriter::TimeText(uint64_t wallTicks) {
  SYSTEMTIME st{};
  const FILETIME ft = qz::TicksToFileTime(wallTicks);
  if (!FileTimeToSystemTime(&ft, &st)) return {};
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", unsigned{st.wYear}, unsigned{st.wMonth},
                unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute}, unsigned{st.wSecond},
                unsigned{st.wMilliseconds});
  return text;
}

namespace {

bool SamePicture(const Frame& a, const Frame& b) {
  return &a == &b || (a.width == b.width && a.height == b.height && a.pixels == b.pixels);
}

}  // namespace

void QZFrameFileWriter::Add(const Frame& frame) {
  {
    std::lock_guard lock(mutex_);
    if (last_ && SamePicture(*last_, frame)) return;
  }
  auto copy = std::make_shared<const Frame>(frame);
  std::unique_lock lock(mutex_);
  QueueLocked(std::move(copy), lock);
}

void QZFrameFileWriter::Add(std::shared_ptr<const Frame> frame) {
  if (!frame) return;
  std::unique_lock lock(mutex_);
  if (last_ && SamePicture(*last_, *frame)) return;
  QueueLocked(std::move(frame), lock);
}

void QZFrameFileWriter::QueueLocked(std::shared_ptr<const Frame> frame, std::unique_lock<std::mutex>& lock) {
  if (stopping_) return;
  last_ = frame;
  if (queue_.size() >= kQueueBound) {
    // The newest picture takes the place of the newest one waiting: a picture that stays (the last one shown, a
    // still picture) is written however far behind the writer is, since the frames after it are not queued.
    ++dropped_;
    queue_.back() = std::move(frame);
    return;
  }
  queue_.push_back(std::move(frame));
  lock.unlock();
  changed_.notify_all();
}

void QZFrameFileWriter::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

uint64_t QZFrameFileWriter::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void QZFrameFileWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, with everything written
    std::shared_ptr<const Frame> frame = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    const bool written = Write(*frame);
    lock.lock();
    if (!written) ++failed_;
    busy_ = false;
    changed_.notify_all();
  }
}

uint64_t QZFrameFileWriter::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

// Written under a hidden name first, then renamed into place.
bool QZFrameFileWriter::Write(const Frame& frame) {
  const std::string name = FileName(base_ + frame.number);
  const std::string part = dir_ + "/." + name + ".part";
  const std::string path = dir_ + "/" + name;
  std::string bytes;
  if (!EncodeFramePng(frame, &bytes) || !InsertPngTextChunk(bytes, "Presentation Time", TimeText(frame.presented)) ||
      !WriteWhole(part, bytes) || ::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    std::fprintf(stderr, "display: frame file %s not written\n", path.c_str());
    return false;
  }
  written_.push_back(path);
  while (written_.size() > keep_) {
    ::unlink(written_.front().c_str());
    written_.pop_front();
  }
  return true;
}

}  // namespace qz::ddraw
