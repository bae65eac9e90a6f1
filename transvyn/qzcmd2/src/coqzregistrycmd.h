// CoQZRegistryCmd (Transvyn.QZRegistryCmd): creates or deletes a key, sets a DWORD or string value, or
// deletes a value in the site's registry. Only keys below an entry of CmdRx "RegistryCommandRoots" are
// touched (without one no registry command runs), never a root itself nor any of the protected settings
// (protectedsettings.h: paths, programs, accounts, hosts, senders, connections, trust anchors). Items never
// carry the data. Every key it creates and every value it writes or deletes is marked in the store as the
// command's, and no read of the site's components takes it, unless a head-end read names it
// (registry/headend.h); a value of the site's own is overwritten or deleted only where such a read takes it,
// and a key of the site's own is never deleted. Names holding a control character are refused.
#pragma once

#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzpersiststream.h"
#include "framework/qzpersiststreamimpl.h"
#include "idl/transvyn.h"
#include "idl/transvyncategories.h"
#include "qzcmd2/protectedsettings.h"
#include "transvyn/qzcommandsupport.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <source_location>
#include <string>
#include <vector>

namespace qz::cmd2 {

inline constexpr qz::CategoryInfo kSiteCommandCategories[] = {kCategoryTransvynObjects,
                                                              kCategoryTransvynSiteCommandObjects};

inline constexpr DWORD kRegistryKeyNotAllowed = 0xC00030B1;

inline constexpr DWORD kRegistryRootsMissing = 0xC00030B2;
inline constexpr char16_t kCommandSettingsKey[] = u"Software\\Ventry Networks\\Transvyn\\CmdRx";

// The roots below which registry commands may work: the entries of CmdRx "RegistryCommandRoots" that name
// something. None when the value is missing or lists nothing: then no registry command runs. The answer is the
// setting as it stands when asked, whatever process changed it just before: kept while the registry store's change
// stamp stays as it was (registry/store.h); once any write moved it (in a stream of commands, their own), one query
// of the value tells whether it still is what the roots were read from.
std::vector<std::u16string> CommandRoots();
// Whether a registry command may carry out `command` on the key (and, for the value commands, the value
// name), below one of `roots`. Refused: a key path or value name holding a control character (a zero would
// have a registry call cut it short and work on another name than the one checked; no name holds any, see
// registry/regname.h); a path with an empty, "." or ".." name;
// anything in the protected settings (protectedsettings.h), and deleting a key on the way to a protected key;
// a root itself and everything outside the roots. Every comparison is the registry's own, name by name.
inline bool KeyAllowed(RegistryCommandType command, std::u16string_view key, std::u16string_view value,
                       const std::vector<std::u16string>& roots) {
  if (qz::RegNameHasControl(key) || qz::RegNameHasControl(value)) return false;
  std::vector<std::u16string_view> parts;
  if (!SplitKey(key, &parts)) return false;
  const bool on_value = command == RC_SetDWORDValue || command == RC_SetStringValue || command == RC_DeleteValue;
  if (on_value ? ValueProtected(parts, value) : KeyProtected(parts)) return false;
  if (command == RC_DeleteKey && LeadsToProtectedKey(parts)) return false;
  for (const std::u16string& root : roots) {
    std::vector<std::u16string_view> root_parts;
    if (qz::RegNameHasZero(root) || !SplitKey(root, &root_parts) || parts.size() <= root_parts.size()) continue;
    bool below = true;
    for (size_t i = 0; i < root_parts.size() && below; ++i) below = qz::RegSameName(root_parts[i], parts[i]);
    if (below) return true;
  }
  return false;
}

}  // namespace qz::cmd2

class CoQZRegistryCmd
    : public qz::ComClass<CoQZRegistryCmd, IQZRegistryCmd, IQZTelePrompterAccess, IQZImmediateCommand,
                          QZPersistStreamImpl<CoQZRegistryCmd>,
                          qz::SupportsErrorInfo<IQZRegistryCmd, IQZCommand, IQZImmediateCommand, IPersistStream,
                                                IQZTelePrompterAccess>,
                          qz::FreeThreadedMarshaler>,
      public qz::ClassMethods<CoQZRegistryCmd, IQZRegistryCmd> {
 public:
  static constexpr GUID kTypeLib = QZ_GUID("DABBC011-1998-11D1-B9E5-00805FCD9693");
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRegistryCmd,
      .progid = u"Transvyn.QZRegistryCmd.1",
      .version_independent_progid = u"Transvyn.QZRegistryCmd",
      .description = u"QZRegistryCmd Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = qz::cmd2::kSiteCommandCategories,
      .typelib = kTypeLib,
  };

  HRESULT Run() override;
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT SetData(IQZTelePrompter* pTelePrompter) override;

  HRESULT get_RegistryCommand(RegistryCommandType* out) override {
    return Method(u"get_RegistryCommand", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, u"prctRegistryCommand");
      *out = command_;
    });
  }
  HRESULT put_RegistryCommand(RegistryCommandType value) override {
    return Method(u"put_RegistryCommand", [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, value > RC_MIN && value < RC_MAX, u"rctRegistryCommand");
      command_ = value;
    });
  }
  HRESULT get_Key(BSTR* out) override { return GetText(u"get_Key", out, key_, u"pbstrKey"); }
  HRESULT put_Key(BSTR value) override { return PutText(u"put_Key", value, key_, u"bstrKey"); }
  HRESULT get_Value(BSTR* out) override { return GetText(u"get_Value", out, value_, u"pbstrValue"); }
  HRESULT put_Value(BSTR value) override { return PutText(u"put_Value", value, value_, u"bstrValue"); }
  HRESULT get_StringData(BSTR* out) override { return GetText(u"get_StringData", out, string_data_, u"pbstrStringData"); }
  HRESULT put_StringData(BSTR value) override { return PutText(u"put_StringData", value, string_data_, u"bstrStringData"); }
  HRESULT get_DWORDData(LONG* out) override {
    return Method(u"get_DWORDData", [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, u"plDWORDData");
      *out = dword_data_;
    });
  }
  HRESULT put_DWORDData(LONG value) override {
    return Method(u"put_DWORDData", [&](const CQZMethodContext&) { dword_data_ = value; });
  }
  HRESULT get_AllowCreateKey(VARIANT_BOOL* out) override { return GetFlag(u"get_AllowCreateKey", out, allow_create_key_, u"pvbAllowCreateKey"); }
  HRESULT put_AllowCreateKey(VARIANT_BOOL value) override { return PutFlag(u"put_AllowCreateKey", value, allow_create_key_, u"vbAllowCreateKey"); }
  HRESULT get_AllowCreateValue(VARIANT_BOOL* out) override { return GetFlag(u"get_AllowCreateValue", out, allow_create_value_, u"pvbAllowCreateValue"); }
  HRESULT put_AllowCreateValue(VARIANT_BOOL value) override { return PutFlag(u"put_AllowCreateValue", value, allow_create_value_, u"vbAllowCreateValue"); }
  HRESULT get_AllowChangeType(VARIANT_BOOL* out) override { return GetFlag(u"get_AllowChangeType", out, allow_change_type_, u"pvbAllowChangeType"); }
  HRESULT put_AllowChangeType(VARIANT_BOOL value) override { return PutFlag(u"put_AllowChangeType", value, allow_change_type_, u"vbAllowChangeType"); }

  HRESULT LoadData(IStream* pStm);
  HRESULT SaveData(IStream* pStm);

 private:
  using Text = qz::Bstr;

  HRESULT GetText(LPCWSTR method, BSTR* out, const Text& field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, param);
      *out = field.Get() ? SysAllocStringLen(field.Get(), field.Length()) : nullptr;
    });
  }
  HRESULT PutText(LPCWSTR method, BSTR value, Text& field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, value != nullptr, param);
      field = Text(std::u16string_view(value, SysStringLen(value)));
    });
  }
  HRESULT GetFlag(LPCWSTR method, VARIANT_BOOL* out, bool field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckPointer(ctx, out, param);
      *out = field ? VARIANT_TRUE : VARIANT_FALSE;
    });
  }
  HRESULT PutFlag(LPCWSTR method, VARIANT_BOOL value, bool& field, std::u16string_view param) {
    return Method(method, [&](const CQZMethodContext& ctx) {
      qz::CheckParameter(ctx, value == VARIANT_TRUE || value == VARIANT_FALSE, param);
      field = value == VARIANT_TRUE;
    });
  }

  void InitializeCmd();
  // Splits Key into its root and sub key path (throws).
  void ExtractParentChildKeys(const CQZMethodContext& ctx);
  void RunCreateKey(const CQZMethodContext& ctx);
  void RunDeleteKey(const CQZMethodContext& ctx);
  // Throws the refusal "Registry key not allowed" (kRegistryKeyNotAllowed) naming the key.
  [[noreturn]] void RefuseKey(const CQZMethodContext& ctx, std::source_location loc = std::source_location::current());
  // Whether Key names a key a registry command made (false when there is none).
  bool MadeByCommand();
  // Throws the refusal for a key the site made, or one holding a protected value.
  void RefuseSiteKey(const CQZMethodContext& ctx);
  void RefuseSiteValue(const CQZMethodContext& ctx);
  void RunSetValue(const CQZMethodContext& ctx, bool dword);
  void RunDeleteValue(const CQZMethodContext& ctx);
  void CreateKey(const CQZMethodContext& ctx);
  // Whether the value may be created or change its type, in the open key.
  void CheckValueTypeExistence(const CQZMethodContext& ctx, HKEY key, bool dword);

  RegistryCommandType command_ = RC_NULL;
  Text key_, value_, string_data_;
  LONG dword_data_ = 0;
  bool allow_create_key_ = true, allow_create_value_ = true, allow_change_type_ = true;
  HKEY root_ = nullptr;
  std::u16string sub_key_;
};
