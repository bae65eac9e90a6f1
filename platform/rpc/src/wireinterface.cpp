// Interface pointers in messages: by reference through the export table and proxies (see rpc/wire.h and
// protocol.h's RefKind).
#include "connection.h"
#include "objref.h"
#include "proxymanager.h"
#include "rpc/wire.h"
#include "runtime.h"

namespace qz::rpc {

// Writes an interface pointer as a kind byte, an object id and an interface id, and turns them
// back into a pointer on the other side. An object of this process gets a counted entry in the
// export table, while a proxy goes back as the peer's own id only if it belongs to this very
// connection; a proxy of another connection is exported like a local object. References counted
// for a message stay listed in the writer, so that Rollback can return them. GetInterface mirrors
// the kinds, seen from the receiver.
HRESULT MarshalInterface(WireWriter& w, IUnknown* p, REFIID iid, bool class_object) {
  if (!p) {
    w.PutU8(static_cast<uint8_t>(RefKind::kNull));
    return S_OK;
  }
  Connection* conn = w.GetConnection();
  if (!conn) {
    w.SetFailure(E_UNEXPECTED);
    return E_UNEXPECTED;
  }
  // A proxy of an object of the peer goes home as the peer's own object.
  ComPtr<IQZRemoteProxy> proxy;
  if (SUCCEEDED(p->QueryInterface(&proxy)) &&
      proxy->GetManager()->GetConnection() == conn) {
    // Checked before the first byte is written: with 65535 ids listed, one more reference fails
    // the message.
    if (w.HomeIds().size() >= 0xFFFF) {  // the home list of a message counts in 16 bits
      w.SetFailure(HRESULT_FROM_WIN32(ERROR_BAD_LENGTH));
      return w.Status();
    }
    w.PutU8(static_cast<uint8_t>(RefKind::kReceiverObject));
    w.PutU64(proxy->GetManager()->Id());
    w.Put(iid);
    w.NoteHome(proxy->GetManager()->Id(), proxy.Get());
    return S_OK;
  }
  // COM gives one IUnknown pointer per object whichever interface p is, so the table is handed the
  // object's identity.
  ComPtr<IUnknown> identity;
  HRESULT hr = p->QueryInterface(&identity);
  if (FAILED(hr)) {
    w.SetFailure(hr);
    return hr;
  }
  uint64_t id = Runtime::Get().exports.AddRef(identity.Get(), conn, class_object);
  if (!id) {
    w.SetFailure(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE));
    return w.Status();
  }
  conn->NoteExport();
  // Recorded as soon as the reference is counted; without this Rollback could not give it back.
  w.NoteExported(id);
  w.PutU8(static_cast<uint8_t>(RefKind::kSenderObject));
  w.PutU64(id);
  w.Put(iid);
  return S_OK;
}

HRESULT WireWriter::PutInterface(IUnknown* p, REFIID iid) { return MarshalInterface(*this, p, iid, false); }

void WireWriter::Rollback() {
  held_.clear();
  if (exported_.empty()) return;
  ExportTable::Dropped dropped;
  // Gives back one reference per recorded id; what the table drops is gathered over the whole loop
  // and passed on once.
  for (uint64_t id : exported_) Runtime::Get().exports.Release(id, conn_, 1, &dropped);
  exported_.clear();
  ReleaseLater(std::move(dropped));
}

WireWriter::~WireWriter() {
  // References still listed when the writer dies are taken back before its buffer returns to the
  // thread's spares.
  Rollback();
  GiveWireBuffer(std::move(buf_));
}

HRESULT WireReader::GetInterface(REFIID iid, void** ppv) {
  *ppv = nullptr;
  auto kind = static_cast<RefKind>(GetU8());
  if (Failed()) return RPC_X_BAD_STUB_DATA_HR;
  switch (kind) {
    case RefKind::kNull:
      return S_OK;
    case RefKind::kSenderObject: {
      uint64_t id = GetU64();
      GUID sent_as = Get<GUID>();
      // An id of the sender means something only together with its connection, so a reader without
      // one fails here.
      if (Failed() || !conn_) {
        Fail();
        return RPC_X_BAD_STUB_DATA_HR;
      }
      // The proxy takes over the reference the message carried, even when the interface is refused below.
      ComPtr<ProxyManager> proxy = conn_->ProxyFor(id);
      ComPtr<IUnknown> itf;
      HRESULT hr = proxy->InterfaceFor(sent_as, itf.ReleaseAndGetVoidAddress());
      // The pointer is handed over directly when it was sent as the interface asked for; otherwise
      // the object is queried, and itf releases its own reference.
      if (SUCCEEDED(hr)) hr = sent_as == iid ? (*ppv = itf.Detach(), S_OK) : itf->QueryInterface(iid, ppv);
      return FAILED(hr) ? SetFailure(hr) : S_OK;
    }
    case RefKind::kReceiverObject: {
      uint64_t id = GetU64();
      // Read only to step past it: the object lives here and is asked for iid directly.
      Get<GUID>();
      if (Failed()) return RPC_X_BAD_STUB_DATA_HR;
      ComPtr<IUnknown> itf;
      HRESULT hr = Runtime::Get().exports.Resolve(id, iid, itf.GetAddressOf());
      if (FAILED(hr)) return SetFailure(hr);
      *ppv = itf.Detach();
      return S_OK;
    }
    // PutObject writes this kind for objects in VARIANTs and arrays; the result is a new object
    // built from the saved state.
    case RefKind::kByValue:
      return GetObjectByValue(iid, ppv);
  }
  // A kind byte outside the enumeration matches no case and ends here.
  Fail();
  return RPC_X_BAD_STUB_DATA_HR;
}

}  // namespace qz::rpc
