#include "transvyn/qzcommandsupport.h"

#include "base/asciicase.h"
#include "base/loaddepth.h"
#include "com/activation.h"
#include "com/guid.h"
#include "com/persist.h"
#include "framework/qzerrors.h"
#include "framework/qzmethodframe.h"
#include "idl/transvyn.h"
#include "transvyn/qzsockethandler.h"
#include "registry/classes.h"
#include "registry/registry.h"
#include "registry/scopedregkey.h"

#include <algorithm>
#include <vector>


namespace qz::beam {
namespace {

// The classes that listen for datagrams on the group their socket properties name.
bool ListensOnAGroup(REFCLSID clsid) {
  return IsEqualGUID(clsid, CLSID_QZFileReceiver) || IsEqualGUID(clsid, CLSID_QZCmdReceiver);
}

[[noreturn]] void ThrowHeaderRefused(const CQZMethodContext& ctx, const ByteReader::Refusal& refused) {
  if (refused.word == ByteReader::Refusal::Word::kCookie) {
    qz::ErrorItem(ctx, kCookieRefused, E_FAIL, u"Checking cookie from stream", 3)
        .Param(u"Expected Cookie", static_cast<LONG>(kObjectCookie))
        .Param(u"Received Cookie", static_cast<LONG>(refused.received))
        .Throw();
  }
  qz::ErrorItem(ctx, refused.received == 0 ? kVersionZero : kVersionTooNew, kPreconditionNotMet,
                u"Checking version of received object", 3)
      .Param(u"Current Version", static_cast<LONG>(kObjectVersion))
      .Param(u"Received Version", static_cast<LONG>(refused.received))
      .Throw();
}

// Reads what is left of the stream (at most 1 MiB), from `*here` on.
std::vector<uint8_t> ReadStreamRest(IStream* stream, const CQZMethodContext& ctx, ULARGE_INTEGER* here) {
  STATSTG stat{};
  qz::ChainIfFailed(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, here), ctx, u"Finding the stream position");
  qz::ChainIfFailed(stream->Stat(&stat, STATFLAG_NONAME), ctx, u"Getting Stream Statistics");
  const uint64_t left = stat.cbSize.QuadPart > here->QuadPart ? stat.cbSize.QuadPart - here->QuadPart : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(left, 1u << 20)));
  ULONG read = 0;
  if (!bytes.empty()) {
    qz::ChainIfFailed(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), ctx, u"Reading");
  }
  bytes.resize(read);
  return bytes;
}

}  // namespace

void WriteObjectHeader(QZPersistStream& out) {
  const uint16_t header[2] = {kObjectCookie, kObjectVersion};
  uint8_t bytes[4] = {static_cast<uint8_t>(header[0]), static_cast<uint8_t>(header[0] >> 8),
                      static_cast<uint8_t>(header[1]), 0};
  out.WriteBytes(bytes, 4);
}

void CheckObjectHeader(const CQZMethodContext& ctx, QZPersistStream& in) {
  // The cookie is checked before the version is read.
  uint8_t bytes[4];
  in.ReadBytes(bytes, 2);
  ByteReader cookie(bytes, 2);
  if (FAILED(cookie.Cookie())) ThrowHeaderRefused(ctx, cookie.Refused());
  in.ReadBytes(bytes + 2, 2);
  ByteReader version(bytes + 2, 2);
  if (FAILED(version.Version())) ThrowHeaderRefused(ctx, version.Refused());
}

void ThrowLoadRefused(const CQZMethodContext& ctx, HRESULT hr, const ByteReader& in) {
  if (in.Refused().word != ByteReader::Refusal::Word::kNone) ThrowHeaderRefused(ctx, in.Refused());
  if (hr == E_ACCESSDENIED) qz::ErrorItem(ctx, kClassNotAllowed, hr, u"Class not allowed", 3).Throw();
  qz::ErrorItem(ctx, kReadObjectFailed, hr, u"Reading object from stream", 3).Throw();
}

void LoadForm(IStream* stream, const CQZMethodContext& ctx, const std::function<HRESULT(ByteReader&)>& load) {
  ULARGE_INTEGER here{};
  const std::vector<uint8_t> bytes = ReadStreamRest(stream, ctx, &here);
  ByteReader in(bytes);
  const HRESULT hr = load(in);
  if (FAILED(hr)) ThrowLoadRefused(ctx, hr, in);
  LARGE_INTEGER past{};
  past.QuadPart = static_cast<int64_t>(here.QuadPart + in.Position());
  qz::ChainIfFailed(stream->Seek(past, STREAM_SEEK_SET, nullptr), ctx, u"Setting the stream position");
}

HRESULT CheckAndGetOption(const CQZMethodContext& ctx, IQZTelePrompter* table, std::u16string_view row_name,
                          std::u16string_view option, LONG row, qz::Bstr* value, bool* found,
                          std::u16string_view description) {
  if (!qz::EqualsIgnoringAsciiCase(row_name, option)) return S_OK;
  BSTR text = nullptr;
  const HRESULT hr = table->GetBSTRValue(u"tro_value", row, &text);
  qz::ChainIfFailed(hr, table, IID_IQZTelePrompter, ctx, description);
  value->Attach(text);
  *found = true;
  return S_OK;
}

bool IsSiteCommandClass(REFCLSID clsid) {
  std::string library;
  if (FAILED(qz::InprocServerOf(clsid, &library))) return false;
  const std::u16string path = u"CLSID\\" + qz::GuidToString(clsid) + u"\\Implemented Categories\\" +
                              qz::GuidToString(CATID_TransvynSiteCommandObjects);
  qz::ScopedRegKey key;
  return key.OpenForRead(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS;
}

HRESULT LoadSiteCommandObject(IStream* stream, REFIID iid, void** object) {
  CQZMethodContext ctx(GUID{}, u"LoadSiteCommandObject");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, object, u"ppvObj");
    *object = nullptr;
    QZPersistStream in(stream, &ctx);
    CLSID clsid{};
    in >> clsid;
    int& nesting = qz::ObjectLoadDepth();
    if (nesting >= kMaxCommandNesting || !IsSiteCommandClass(clsid)) {
      qz::ErrorItem(ctx, kClassNotAllowed, E_ACCESSDENIED, u"Class not allowed", 3)
          .Param(u"CLSID", clsid)
          .Param(u"Depth", static_cast<LONG>(nesting + 1))
          .Throw();
    }
    qz::ComPtr<IPersistStream> persist;
    qz::ChainIfFailed(qz::CreateInstance(clsid, &persist, CLSCTX_INPROC_SERVER), ctx, u"Creating command object");
    ++nesting;
    const HRESULT hr = persist->Load(stream);
    --qz::ObjectLoadDepth();
    qz::ChainIfFailed(hr, persist.Get(), IID_IPersistStream, ctx, u"Loading command object");
    if (ListensOnAGroup(clsid)) {
      // A receiver made from the network listens on a multicast group only: one for a unicast address would
      // open a listener that anybody who can reach the machine may talk to.
      qz::ComPtr<IQZSocketProperties> socket;
      qz::Bstr group;
      SocketAddress address;
      if (FAILED(persist->QueryInterface(&socket)) ||
          FAILED(socket->get_RemoteAddress(group.GetAddress())) || !address.SetAddress(group.ToU16()) ||
          !address.IsMulticast()) {
        qz::ErrorItem(ctx, kNotMulticastGroup, E_ACCESSDENIED, u"Receiver not on a multicast group", 3)
            .Param(u"CLSID", clsid)
            .Param(u"Group", group.ToU16())
            .Throw();
      }
    }
    qz::ChainIfFailed(persist->QueryInterface(iid, object), ctx, u"Querying command object");
  });
}

namespace {

void AddReportParams(qz::ErrorItem& item, const LogReport& report) {
  for (const auto& [name, value] : report.params) item.Param(name, value);
}

}  // namespace

void LogReportItem(const CQZMethodContext& ctx, const LogReport& report, std::source_location loc) {
  qz::ErrorItem item(ctx, report.code, report.hr, report.text, report.category, loc);
  AddReportParams(item, report);
  item.Log();
}

void ThrowReportItem(const CQZMethodContext& ctx, const LogReport& report, std::source_location loc) {
  qz::ErrorItem item(ctx, report.code, report.hr, report.text, report.category, loc);
  AddReportParams(item, report);
  item.Throw();
}

}  // namespace qz::beam
