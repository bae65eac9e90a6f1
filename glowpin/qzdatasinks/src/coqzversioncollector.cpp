// CoQZVersionCollector: the ".ver" file from the version information of the configured files; see
// coqzversioncollector.h.
#include "coqzversioncollector.h"

#include "base/version.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzregistryreaders.h"
#include "registry/scopedregkey.h"
#include "statusfile.h"

#include <vector>

namespace {

using qz::datasinks::kMsgStatusFile;

// The longest PATHNAME read; longer paths would be cut to kMaxPathChars anyway.
constexpr DWORD kMaxPathnameChars = 4096;

std::u16string VersionText(DWORD most, DWORD least) {
  return qz::ParamText(static_cast<LONG>(most >> 16)) + u"." + qz::ParamText(static_cast<LONG>(most & 0xFFFF)) + u"." +
         qz::ParamText(static_cast<LONG>(least >> 16)) + u"." + qz::ParamText(static_cast<LONG>(least & 0xFFFF));
}

}  // namespace

// Only remembers the key. The registry is first read by a dump, so a key that doesn't exist passes
// here and fails there.
HRESULT CoQZVersionCollector::Create(LPCWSTR pwszRegKey) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszRegKey != nullptr, u"pwszRegKey");
    m_wsRegKey = pwszRegKey;
  });
}

// Leaves the key and the table in place, so a dump after this call still works from them.
HRESULT CoQZVersionCollector::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {});
}

HRESULT CoQZVersionCollector::DumpDataToFile(LPCWSTR pwszFileName) {
  return Method(u"DumpDataToFile", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pwszFileName != nullptr, u"pwszFileName");
    const std::u16string path = qz::datasinks::WithExtension(pwszFileName, u".ver");
    // Opened before the registry is read, so an unusable path fails before any lookup. If a later
    // step fails, the file stays behind, possibly newly created and empty; the destructor closes
    // it on every way out.
    qz::datasinks::StatusFile file;
    if (file.Open(path) != 0) {
      qz::ErrorItem(ctx, kMsgStatusFile, E_FAIL, u"ofstream.open").Param(u"File name", path).Throw();
    }
    // Runs at each dump, so settings changed since the last one are picked up without another
    // Create.
    qz::ChainIfFailed(LoadGetVersionInfoMap(), ctx, u"LoadGetVersionInfoMap");
    qz::ChainIfFailed(LogVersionInfo(file), ctx, u"LogVersionInfo");
  });
}

HRESULT CoQZVersionCollector::LoadGetVersionInfoMap() {
  CQZMethodContext ctx(CLSID_QZVersionCollector, u"LoadGetVersionInfoMap");
  return qz::FunctionFrame(ctx, [&] {
    std::vector<std::u16string> sub_keys;
    try {
      sub_keys = qz::datasinks::ReadSubKeyNames(ctx, m_wsRegKey, {u"Open Services Key", u"Enum Key", E_FAIL});
    } catch (...) {
      m_mapVersionFiles.clear();
      throw;
    }
    for (const std::u16string& sub_key : sub_keys) {
      // A sub-key that cannot be read is passed over with its record; the others still make the file.
      std::u16string path;
      const HRESULT hr = ReadPathName(m_wsRegKey + u"\\" + sub_key, &path);
      if (FAILED(hr)) {
        qz::LogIfFailed(hr, ctx, u"Version Key");
        continue;
      }
      // A file that is missing or has no version information is passed over.
      const std::u16string looked_up = path.substr(0, kMaxPathChars);
      DWORD handle = 0;
      // The size serves only as a test here; LogVersionInfo asks for it again. The table keeps the
      // uncut path, and both places must cut it to the same length or they would examine different
      // files.
      if (GetFileVersionInfoSizeW(looked_up.c_str(), &handle) != 0) m_mapVersionFiles[sub_key] = path;
    }
  });
}

HRESULT CoQZVersionCollector::ReadPathName(const std::u16string& sub_path, std::u16string* path) {
  CQZMethodContext ctx(CLSID_QZVersionCollector, u"ReadPathName");
  return qz::FunctionFrame(ctx, [&] {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, sub_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Key").Param(u"KEY", sub_path).Throw();
    }
    qz::ChainIfFailed(QueryStringFromRegistry(CLSID_QZVersionCollector, key.Get(), sub_path.c_str(), u"PATHNAME",
                                              path, kMaxPathnameChars),
                      ctx, u"PATHNAME");
    // A failed close fails the whole read even though *path is already filled, so the caller must
    // go by the result and not by the text.
    if (key.Close() != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, E_FAIL, u"Close Key").Param(u"KEY", sub_path).Throw();
    }
  });
}

HRESULT CoQZVersionCollector::LogVersionInfo(qz::datasinks::StatusFile& file) {
  CQZMethodContext ctx(CLSID_QZVersionCollector, u"LogVersionInfo");
  return qz::FunctionFrame(ctx, [&] {
    for (const auto& [sub_key, full_path] : m_mapVersionFiles) {
      const std::u16string path = full_path.substr(0, kMaxPathChars);
      DWORD handle = 0;
      const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
      if (size == 0) continue;  // gone since it was listed
      std::vector<uint8_t> block(size);
      void* at = nullptr;
      UINT length = 0;
      // The query for "\\" returns the fixed block that holds both versions. `at` points into
      // `block`, which must therefore outlive `fixed`, and the length is checked before any field
      // is read. A file that fails here gets no record, and the loop goes on.
      if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data()) ||
          !VerQueryValueW(block.data(), u"\\", &at, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        continue;
      }
      const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(at);
      const std::u16string record = path + u";" + VersionText(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
                                    u";" + VersionText(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + u"|";
      // A failed write ends the dump, but records already appended stay in the file.
      if (file.Write(record) != 0) {
        qz::ErrorItem(ctx, kMsgStatusFile, E_FAIL, u"wofstream <<").Param(u"File name", path).Throw();
      }
    }
  });
}
