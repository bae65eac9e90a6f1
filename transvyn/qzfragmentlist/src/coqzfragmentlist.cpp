// CoQZFragmentList: reading a fragment-list file and building its range list; see coqzfragmentlist.h.
#include "coqzfragmentlist.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "com/activation.h"
#include "com/persist.h"
#include "com/stream.h"
#include "framework/qzerrors.h"
#include "qzfilebeamcast/qzcompoundfile.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using qz::ErrorItem;

namespace {

// A fragment-list file is small (its stream holds at most a few megabytes); anything far larger is not one.
constexpr off_t kMaxListFileBytes = 64 << 20;

// The file's bytes; an HRESULT of the storage family when it cannot be read.
HRESULT ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  // The name comes from the caller's data: no link on the way, and a named pipe or device is never waited on.
  int fd = -1;
  const HRESULT opened = qz::OpenDataFile(path, O_RDONLY, 0, &fd);
  if (opened == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return qz::beam::kStgFileNotFound;
  if (opened == qz::kNotARegularFile) return qz::beam::kStgInvalidHeader;
  if (FAILED(opened)) return opened;
  struct stat info {};
  HRESULT hr = S_OK;
  if (::fstat(fd, &info) != 0) {
    hr = qz::HResultFromErrno(errno);
  } else if (!S_ISREG(info.st_mode) || info.st_size > kMaxListFileBytes) {
    hr = qz::beam::kStgInvalidHeader;
  } else {
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    bytes->resize(done);
  }
  ::close(fd);
  return hr;
}

}  // namespace

HRESULT CoQZFragmentList::ReadBitmaskFile(LPWSTR wszFile) {
  return Method(u"ReadBitmaskFile", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, wszFile != nullptr, u"wszFile");
    qz::ChainIfFailed(CreateBitmask(wszFile), ctx, u"Creating QZBitmask object from file");
    qz::ChainIfFailed(CreateRangeList(), ctx, u"Creating QZRangeList from bitmask");
  });
}

HRESULT CoQZFragmentList::get_DisplayString(BSTR* pVal) {
  return Method(u"get_DisplayString", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pVal != nullptr, u"pDisplayString");
    const std::u16string text = range_list_.Text();
    *pVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!*pVal) ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocating display string").Throw();
  });
}

HRESULT CoQZFragmentList::CreateBitmask(const std::u16string& file) {
  CQZMethodContext ctx(CLSID_QZFragmentList, u"CreateBitmask");
  return qz::FunctionFrame(ctx, [&] {
    // The storage: a path in Windows form goes through the path mapper.
    std::string path;
    HRESULT hr = qz::MapPath(file, &path);
    std::vector<uint8_t> bytes;
    if (SUCCEEDED(hr)) hr = ReadWholeFile(path, &bytes);
    std::vector<uint8_t> stream;
    if (SUCCEEDED(hr)) {
      hr = qz::beam::ParseCompoundFile(bytes, u"Frags", &stream);
      if (hr == qz::beam::kStgInvalidHeader) {
        ErrorItem(ctx, qz::frag::kMsgOpenStorage, hr, u"Opening file with storage for file fragments").Throw();
      }
      if (FAILED(hr)) {
        ErrorItem(ctx, qz::frag::kMsgOpenFragsStream, hr, u"Opening 'Frags' stream in storage for file fragments")
            .Throw();
      }
    } else {
      ErrorItem(ctx, qz::frag::kMsgOpenStorage, hr, u"Opening file with storage for file fragments").Throw();
    }
    // The stream names the class to make: only the bit set may come out of a fragment list.
    CLSID clsid{};
    if (stream.size() >= sizeof(CLSID)) {
      clsid.Data1 = static_cast<uint32_t>(stream[0]) | (static_cast<uint32_t>(stream[1]) << 8) |
                    (static_cast<uint32_t>(stream[2]) << 16) | (static_cast<uint32_t>(stream[3]) << 24);
      clsid.Data2 = static_cast<uint16_t>(stream[4] | (stream[5] << 8));
      clsid.Data3 = static_cast<uint16_t>(stream[6] | (stream[7] << 8));
      std::memcpy(clsid.Data4, stream.data() + 8, 8);
    }
    if (!IsEqualGUID(clsid, CLSID_QZBitMask)) {
      ErrorItem(ctx, qz::frag::kMsgForeignClass, HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                u"The 'Frags' stream holds no fragment bit set")
          .Param(u"CLSID", clsid)
          .Throw();
    }
    qz::ComPtr<IStream> memory;
    hr = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
    ULONG written = 0;
    if (SUCCEEDED(hr)) hr = memory->Write(stream.data(), static_cast<ULONG>(stream.size()), &written);
    LARGE_INTEGER start{};
    if (SUCCEEDED(hr)) hr = memory->Seek(start, STREAM_SEEK_SET, nullptr);
    qz::ComPtr<IQZBitMask> bitmask;
    if (SUCCEEDED(hr)) hr = OleLoadFromStream(memory.Get(), QZ_IID_PPV_ARGS(&bitmask));
    if (FAILED(hr)) {
      qz::DiscardErrorInfo();
      ErrorItem(ctx, qz::kMsgLoadFromFile, hr, u"Rebuilding the fragment bit set").Throw();
    }
    bitmask_ = std::move(bitmask);
  });
}

HRESULT CoQZFragmentList::CreateRangeList() {
  CQZMethodContext ctx(CLSID_QZFragmentList, u"CreateRangeList");
  return qz::FunctionFrame(ctx, [&] {
    DWORD max_ranges = qz::frag::kDefaultMaxRanges;
    {
      qz::ScopedRegKey key;
      DWORD value = 0;
      if (key.OpenForRead(HKEY_LOCAL_MACHINE, qz::frag::kSettingsKey) == ERROR_SUCCESS &&
          qz::RegReadDword(key.Get(), u"MaxRanges", &value) == ERROR_SUCCESS && value != 0) {
        max_ranges = value;
      }
    }
    DWORD size = 0;
    qz::ChainIfFailed(bitmask_->GetSize(&size), bitmask_, ctx, u"Getting size of bitmask");
    range_list_.Clear();
    if (size == 0) return;  // no fragments: nothing is missing
    const DWORD shortest_kept = size / max_ranges;
    range_list_.Add({kRangeMissing, 0, size - 1});
    // Runs of received (clear) fragments longer than shortest_kept are cut out of the missing range.
    uint32_t start = 0, length = 0;
    auto cut = [&] {
      if (length > shortest_kept) range_list_.Add({kRangePresent, start, start + length - 1});
      length = 0;
    };
    for (DWORD i = 0; i < size; ++i) {
      DWORD bit = 0;
      qz::ChainIfFailed(bitmask_->GetBit(static_cast<LONG>(i), &bit), bitmask_, ctx, u"Getting bit value from bitmask");
      if (bit == 0) {
        if (length == 0) start = i;
        ++length;
      } else {
        cut();
      }
    }
    cut();
  });
}
