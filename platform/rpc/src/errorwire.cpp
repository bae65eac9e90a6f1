// The thread's error info on the wire (see errorwire.h):
//   u8 present; GUID, BSTR source, BSTR description, BSTR help file, u32 help context;
//   u8 by value, then (when 1) the item by value (u32 size, OleSaveToStream form)
#include "errorwire.h"

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/persist.h"

namespace qz::rpc {

void ClearThreadErrorInfo() { SetErrorInfo(0, nullptr); }

void WriteThreadErrorInfo(WireWriter& w) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info) {
    w.PutU8(0);
    return;
  }
  GUID guid{};
  Bstr source, description, help_file;
  DWORD help_context = 0;
  info->GetGUID(&guid);
  info->GetSource(&source);
  info->GetDescription(&description);
  info->GetHelpFile(&help_file);
  info->GetHelpContext(&help_context);
  w.PutU8(1);
  w.Put(guid);
  w.PutBstr(source.Get());
  w.PutBstr(description.Get());
  w.PutBstr(help_file.Get());
  w.PutU32(help_context);
  // The item itself, when it persists itself; a failure to save leaves the plain fields.
  ComPtr<IPersistStream> persist;
  if (SUCCEEDED(info->QueryInterface(&persist))) {
    WireWriter item(w.GetConnection());
    if (SUCCEEDED(item.PutObjectByValue(info.Get()))) {
      w.PutU8(1);
      w.PutBytes(item.Data().data(), item.Size());
      return;
    }
  }
  w.PutU8(0);
}

void ReadThreadErrorInfo(WireReader& r) {
  if (r.GetU8() == 0) {
    SetErrorInfo(0, nullptr);
    return;
  }
  GUID guid = r.Get<GUID>();
  Bstr source, description, help_file;
  r.GetBstr(&source);
  r.GetBstr(&description);
  r.GetBstr(&help_file);
  DWORD help_context = r.GetU32();
  bool by_value = r.GetU8() != 0;
  if (r.Failed()) {
    SetErrorInfo(0, nullptr);
    return;
  }
  if (by_value) {
    ComPtr<IErrorInfo> item;
    if (SUCCEEDED(r.GetObjectByValue(QZ_IID_PPV_ARGS(&item))) && item) {
      SetErrorInfo(0, item.Get());
      return;
    }
    // The item's class is not available here: the plain fields describe the failure.
  }
  ComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(create.GetAddressOf()))) {
    SetErrorInfo(0, nullptr);
    return;
  }
  create->SetGUID(guid);
  create->SetSource(source.Get());
  create->SetDescription(description.Get());
  create->SetHelpFile(help_file.Get());
  create->SetHelpContext(help_context);
  ComPtr<IErrorInfo> plain;
  create->QueryInterface(&plain);
  SetErrorInfo(0, plain.Get());
}

}  // namespace qz::rpc
