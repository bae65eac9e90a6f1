// The module version reader (see qzoperatorcore/moduleversion.h).
#include "qzoperatorcore/moduleversion.h"

#include "base/utf.h"
#include "base/version.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qz::operatortools {
namespace {

// The running program's file: the link /proc/self/exe resolved, since only a regular file is read.
std::string OwnFile() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return path;
}

}  // namespace

CModuleVersion::CModuleVersion() : CModuleVersion(OwnFile()) {}

CModuleVersion::CModuleVersion(std::string path) : path_(std::move(path)) { Load(); }

bool CModuleVersion::Load() {
  code_page_ = 1252;
  language_ = 0x0409;
  block_.clear();
  if (path_.empty()) return false;
  const std::u16string file = qz::ToUtf16(path_);
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), nullptr);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return false;
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) && length >= 4) {
    DWORD translation;
    std::memcpy(&translation, value, sizeof translation);
    language_ = static_cast<uint16_t>(translation & 0xFFFF);
    code_page_ = static_cast<uint16_t>(translation >> 16);
  }
  block_ = std::move(block);
  return true;
}

std::string CModuleVersion::QueryValue(std::string_view name) const {
  if (block_.empty() || name.empty()) return {};
  char prefix[40];
  std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language_, code_page_);
  const std::u16string key = qz::ToUtf16(prefix + std::string(name));
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block_.data(), key.c_str(), &value, &length) || length == 0) return {};
  return qz::ToUtf8(std::u16string(static_cast<const char16_t*>(value), length - 1));
}

}  // namespace qz::operatortools
