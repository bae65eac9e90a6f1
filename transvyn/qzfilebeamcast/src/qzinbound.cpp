#include "qzfilebeamcast/qzinbound.h"

#include "base/paths.h"
#include "base/utf.h"
#include "qzfilebeamcast/qzpathsymbols.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qzbeam {
namespace {

HRESULT FromErrno(int error) { return HRESULT_FROM_WIN32(static_cast<uint32_t>(error > 0 ? error : EIO)); }

HRESULT CopyInto(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return FromErrno(errno);
  const std::string temporary = to + ".new";
  int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return FromErrno(error);
  }
  std::vector<uint8_t> chunk(1 << 16);
  HRESULT hr = S_OK;
  for (;;) {
    ssize_t n = ::read(in, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) hr = FromErrno(errno);
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && SUCCEEDED(hr);) {
      ssize_t w = ::write(out, chunk.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        hr = FromErrno(errno);
      } else {
        done += w;
      }
    }
    if (FAILED(hr)) break;
  }
  if (SUCCEEDED(hr) && ::fsync(out) != 0) hr = FromErrno(errno);
  ::close(in);
  if (::close(out) != 0 && SUCCEEDED(hr)) hr = FromErrno(errno);
  if (SUCCEEDED(hr) && ::rename(temporary.c_str(), to.c_str()) != 0) hr = FromErrno(errno);
  if (FAILED(hr)) ::unlink(temporary.c_str());
  return hr;
}

}  // namespace

std::u16string BareName(std::u16string_view path) {
  const size_t at = path.find_last_of(u"/\\");
  return std::u16string(at == std::u16string_view::npos ? path : path.substr(at + 1));
}

HRESULT NameInboundFile(const std::u16string& inbound_setting, const std::u16string& destination_path,
                        const std::u16string& registry_key, int32_t file_version, InboundNames* names,
                        LogReport* failure) {
  auto outside = [&] {
    *failure = {3, kPathOutsideRoot, E_ACCESSDENIED, u"Path outside its root", {{u"Filename", destination_path}}};
    return E_ACCESSDENIED;
  };
  InboundNames n;
  if (FAILED(qz::MapPath(inbound_setting, &n.inbound_dir)) || !qz::IsUnderDriveRoot(n.inbound_dir)) return outside();
  const int code = ExpandSymbols(destination_path, registry_key, nullptr, &n.expanded);
  if (code >= kSymbolSyntax) {
    *failure = {3, 0xC0003027, E_FAIL,
                code == kSymbolSyntax ? u"Invalid syntax in symbolic filename"
                                      : u"Symbols in symbolic filename could not be resolved",
                {{u"Filename", destination_path}}};
    return E_FAIL;
  }
  const std::u16string bare = BareName(n.expanded);
  if (bare.empty() || bare == u"." || bare == u"..") return outside();
  if (FAILED(qz::MapPath(n.expanded, &n.destination)) || !qz::IsUnderDriveRoot(n.destination)) return outside();
  n.inbound_name = bare;
  if (file_version >= 0) n.inbound_name += u"." + qz::ToUtf16(std::to_string(file_version));
  if (FAILED(qz::ResolveUnder(n.inbound_dir, n.inbound_name, &n.inbound_file))) return outside();
  *names = std::move(n);
  return S_OK;
}

HRESULT MoveIntoPlace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return S_OK;
  if (errno != EXDEV) return FromErrno(errno);
  HRESULT hr = CopyInto(from, to);
  if (SUCCEEDED(hr)) ::unlink(from.c_str());
  return hr;
}

}  // namespace qzbeam
