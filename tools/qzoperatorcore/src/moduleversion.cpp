// The module version reader (see operatorcore/moduleversion.h).
#include "operatorcore/moduleversion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qz::operatortools {
namespace {

constexpr char kSignature[] = "QZVERSION";
constexpr uint64_t kMaxNames = 1 << 20;
constexpr uint64_t kMaxBlock = 64 << 10;

uint64_t Little(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

struct Section {
  uint32_t name = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

bool ReadSectionHeader(int fd, uint64_t at, Section* s) {
  unsigned char h[0x28];
  if (!ReadAt(fd, at, h, sizeof h)) return false;
  s->name = static_cast<uint32_t>(Little(h, 4));
  s->offset = Little(h + 0x18, 8);
  s->size = Little(h + 0x20, 8);
  return true;
}

// The bytes of the named section of a 64-bit little-endian ELF file; empty when there is none.
std::vector<char> ReadSection(const std::string& path, std::string_view wanted) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<char> out;
  unsigned char e[0x40];
  if (ReadAt(fd, 0, e, sizeof e) && std::memcmp(e, "\x7f" "ELF", 4) == 0 && e[4] == 2 && e[5] == 1) {
    const uint64_t shoff = Little(e + 0x28, 8);
    const uint64_t entsize = Little(e + 0x3A, 2), count = Little(e + 0x3C, 2), names_index = Little(e + 0x3E, 2);
    Section names;
    if (entsize >= 0x28 && names_index < count && ReadSectionHeader(fd, shoff + names_index * entsize, &names) &&
        names.size <= kMaxNames) {
      std::vector<char> table(names.size + 1, '\0');
      if (ReadAt(fd, names.offset, table.data(), names.size)) {
        for (uint64_t i = 0; i < count; ++i) {
          Section s;
          if (!ReadSectionHeader(fd, shoff + i * entsize, &s) || s.name >= names.size) continue;
          if (std::string_view(table.data() + s.name) != wanted || s.size > kMaxBlock) continue;
          out.resize(s.size);
          if (!ReadAt(fd, s.offset, out.data(), out.size())) out.clear();
          break;
        }
      }
    }
  }
  close(fd);
  return out;
}

// The zero-ended texts of a block, in order (a text running past the end is dropped).
std::vector<std::string_view> Texts(const std::vector<char>& block) {
  std::vector<std::string_view> texts;
  size_t start = 0;
  for (size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\0') {
      texts.emplace_back(block.data() + start, i - start);
      start = i + 1;
    }
  }
  return texts;
}

bool HexWord(std::string_view text, uint16_t* out) {
  unsigned v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v * 16 + static_cast<unsigned>(d);
  }
  *out = static_cast<uint16_t>(v);
  return text.size() == 4;
}

}  // namespace

CModuleVersion::CModuleVersion() : CModuleVersion("/proc/self/exe") {}

CModuleVersion::CModuleVersion(std::string path) : path_(std::move(path)) { Load(); }

bool CModuleVersion::Load() {
  code_page_ = 1252;
  language_ = 0x0409;
  block_.clear();
  std::vector<char> block = ReadSection(path_, ".qzversion");
  const auto texts = Texts(block);
  if (texts.empty() || texts[0] != kSignature) return false;
  uint16_t language = 0, code_page = 0;
  if (texts.size() > 1 && texts[1].size() == 8 && HexWord(texts[1].substr(0, 4), &language) &&
      HexWord(texts[1].substr(4), &code_page)) {
    language_ = language;
    code_page_ = code_page;
  }
  block_ = std::move(block);
  return true;
}

std::string CModuleVersion::QueryValue(std::string_view name) const {
  if (block_.empty()) return {};
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language_, code_page_);
  const std::string key = prefix + std::string(name);
  const auto texts = Texts(block_);
  if (texts.size() < 2) return {};
  // The block's own strings live under its translation's key.
  const std::string own = "\\StringFileInfo\\" + std::string(texts[1]) + "\\";
  for (size_t i = 2; i + 1 < texts.size() && !texts[i].empty(); i += 2) {
    if (own + std::string(texts[i]) == key) return std::string(texts[i + 1]);
  }
  return {};
}

}  // namespace qz::operatortools
