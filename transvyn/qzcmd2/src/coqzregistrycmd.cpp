#include "coqzregistrycmd.h"

#include "base/asciicase.h"
#include "com/wstring.h"
#include "framework/qzerrors.h"
#include "framework/qzmessagecodes.h"
#include "registry/headend.h"
#include "registry/store.h"

#include <cstring>
#include <mutex>

namespace {

// Refusals of a registry command.
constexpr DWORD kRegistryCommandType = 0xC0003066;   // a command type it does not know
constexpr DWORD kRegistryRootKey = 0xC0003067;       // a root key it does not know
constexpr DWORD kRegistryKeyPath = 0xC0003068;       // a key path without parent and child
constexpr DWORD kRegistryOptionValue = 0xC0003069;   // an option neither TRUE nor FALSE
constexpr DWORD kRegistryMissingParam = 0xC000306A;  // a parameter the command type needs
constexpr DWORD kRegistryCreateKey = 0xC000306B;     // a key it may not create
constexpr DWORD kRegistryChangeType = 0xC000306C;    // a value whose type it may not change
constexpr DWORD kRegistryCreateValue = 0xC0003072;   // a value it may not create
constexpr REGSAM kDelete = 0x00010000;

HRESULT FromWin32(LONG error) { return error ? HRESULT_FROM_WIN32(static_cast<DWORD>(error)) : S_OK; }

std::u16string View(const qz::Bstr& text) { return text.Get() ? text.ToU16() : std::u16string(); }

constexpr const char16_t* kCommandNames[] = {u"RC_NULL",           u"RC_MIN",            u"RC_CreateKey",
                                             u"RC_DeleteKey",      u"RC_SetDWORDValue", u"RC_SetStringValue",
                                             u"RC_DeleteValue",    u"RC_MAX"};

constexpr char16_t kRootsValue[] = u"RegistryCommandRoots";

// The roots as last read, what the read found, and the registry store's change stamp when it was last looked at.
struct KeptRoots {
  std::mutex lock;
  bool kept = false;                  // guarded by lock: roots come from a read that said what the store holds
  bool stamped = false;               // guarded by lock: the store had a stamp, stamp
  uint32_t stamp = 0;                 // guarded by lock: taken before the roots were last read or found unchanged
  LONG read = ERROR_FILE_NOT_FOUND;   // guarded by lock: how the value's read answered
  std::vector<BYTE> bytes;            // guarded by lock: the value's data as read (REG_MULTI_SZ), when it was there
  std::vector<std::u16string> roots;  // guarded by lock
  qz::ScopedRegKey key;               // guarded by lock: CmdRx, kept open between reads
};

KeptRoots& Kept() {
  static auto* kept = new KeptRoots;  // for the life of the process
  return *kept;
}

// Whether the value is still what the roots were read from: one query through the key kept open.
bool Unchanged(KeptRoots& k) {
  if (!k.kept || !k.key.Get() || (k.read != ERROR_SUCCESS && k.read != ERROR_FILE_NOT_FOUND)) return false;
  std::vector<BYTE> data(k.bytes.size());
  DWORD type = 0, size = static_cast<DWORD>(data.size());
  const LONG rc = RegQueryValueExW(k.key.Get(), kRootsValue, nullptr, &type, data.data(), &size);
  if (rc != k.read) return false;  // also a longer value (ERROR_MORE_DATA), or the key gone
  return rc == ERROR_FILE_NOT_FOUND || (type == REG_MULTI_SZ && size == data.size() && data == k.bytes);
}

// Reads the roots the store holds now, through the key kept open (opened anew when it is not, or went away).
void ReadRoots(KeptRoots& k) {
  std::vector<std::u16string> configured;
  LONG rc = ERROR_KEY_DELETED;
  if (k.key.Get()) rc = qz::RegReadMultiString(k.key.Get(), kRootsValue, &configured);
  if (rc == ERROR_KEY_DELETED) {  // not open yet, or the key went away (and may be there again)
    rc = k.key.OpenForRead(HKEY_LOCAL_MACHINE, qz::cmd2::kCommandSettingsKey);
    if (rc == ERROR_SUCCESS) {
      rc = qz::RegReadMultiString(k.key.Get(), kRootsValue, &configured);
    } else {
      (void)k.key.Close();
    }
  }
  k.read = rc;
  k.roots.clear();
  for (std::u16string& root : configured) {
    if (!root.empty()) k.roots.push_back(std::move(root));
  }
  // The list as the registry keeps a list of these roots, to compare with: a value stored in another form (an
  // empty entry, a command's own) never compares equal, and is read anew each time the store changed.
  k.bytes = rc == ERROR_SUCCESS ? qz::MultiStringBytes(k.roots) : std::vector<BYTE>();
  k.kept = qz::RegistryAnswerSettled(rc);
}

}  // namespace

std::vector<std::u16string> qz::cmd2::CommandRoots() {
  // Taken before anything is read: a write committed after it moves the stamp.
  uint32_t stamp = 0;
  const bool stamped = qz::RegistryChangeStamp(&stamp);
  KeptRoots& k = Kept();
  std::lock_guard hold(k.lock);
  // Nothing committed to the store since the roots were last looked at: they hold.
  if (stamped && k.kept && k.stamped && k.stamp == stamp) return k.roots;
  // Something was (most often the commands' own writes): the value unchanged, the roots hold; else read anew.
  if (!Unchanged(k)) ReadRoots(k);
  k.stamped = stamped;
  k.stamp = stamp;
  return k.roots;
}

void CoQZRegistryCmd::RefuseKey(const CQZMethodContext& ctx, std::source_location loc) {
  qz::ErrorItem(ctx, qz::cmd2::kRegistryKeyNotAllowed, E_ACCESSDENIED, u"Registry key not allowed", 3, loc)
      .Param(u"Key", View(key_))
      .Throw();
}

void CoQZRegistryCmd::InitializeCmd() {
  command_ = RC_NULL;
  key_ = qz::Bstr();
  value_ = qz::Bstr();
  string_data_ = qz::Bstr();
  dword_data_ = 0;
  allow_create_key_ = allow_create_value_ = allow_change_type_ = true;
  root_ = nullptr;
  sub_key_.clear();
}

void CoQZRegistryCmd::ExtractParentChildKeys(const CQZMethodContext& ctx) {
  const std::u16string key = View(key_);
  const size_t slash = key.find(u'\\');
  if (slash == std::u16string::npos) {
    qz::ErrorItem(ctx, kRegistryKeyPath, E_FAIL, u"ExtractParentChildKeys").Param(u"Key", key).Throw();
  }
  const std::u16string root = key.substr(0, slash);
  static const std::pair<const char16_t*, HKEY> kRoots[] = {
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {u"HKEY_USERS", HKEY_USERS}};
  root_ = nullptr;
  for (const auto& [name, handle] : kRoots) {
    if (root == name) root_ = handle;
  }
  if (!root_)
    qz::ErrorItem(ctx, kRegistryRootKey, E_FAIL, u"ExtractParentChildKeys").Param(u"Root Key", root).Throw();
  sub_key_ = key.substr(slash + 1);
}

HRESULT CoQZRegistryCmd::Run() {
  return MethodOf<IQZCommand>(u"Run", [&](const CQZMethodContext& ctx) {
    if (command_ <= RC_MIN || command_ >= RC_MAX) {
      qz::ErrorItem(ctx, kRegistryCommandType, E_FAIL, u"Run")
          .Param(u"Command Type", static_cast<LONG>(command_))
          .Throw();
    }
    // Which keys a command from the network may touch is decided before any registry call. A site that names
    // no roots runs no registry command; the refusal says which setting to write.
    const std::vector<std::u16string> roots = qz::cmd2::CommandRoots();
    if (roots.empty()) {
      qz::ErrorItem(ctx, qz::cmd2::kRegistryRootsMissing, E_ACCESSDENIED, u"Registry command roots missing", 3)
          .Param(u"Key", u"HKEY_LOCAL_MACHINE\\" + std::u16string(qz::cmd2::kCommandSettingsKey))
          .Param(u"Value", kRootsValue)
          .Param(u"Type", u"REG_MULTI_SZ")
          .Throw();
    }
    if (!qz::cmd2::KeyAllowed(command_, View(key_), View(value_), roots)) RefuseKey(ctx);
    switch (command_) {
      case RC_CreateKey: qz::ChainedStep(ctx, u"RunCreateKey", [&] { RunCreateKey(ctx); }); break;
      case RC_DeleteKey: qz::ChainedStep(ctx, u"RunDeleteKey", [&] { RunDeleteKey(ctx); }); break;
      case RC_SetDWORDValue: qz::ChainedStep(ctx, u"RunSetDWORDValue", [&] { RunSetValue(ctx, true); }); break;
      case RC_SetStringValue: qz::ChainedStep(ctx, u"RunSetStringValue", [&] { RunSetValue(ctx, false); }); break;
      default: qz::ChainedStep(ctx, u"RunDeleteValue", [&] { RunDeleteValue(ctx); }); break;
    }
  });
}

void CoQZRegistryCmd::RunCreateKey(const CQZMethodContext& ctx) {
  ExtractParentChildKeys(ctx);
  qz::ScopedRegKey key;
  const LONG rc = key.CreateByCommand(root_, sub_key_.c_str(), KEY_CREATE_SUB_KEY);
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.Create", 3).Throw();
}

void CoQZRegistryCmd::RunDeleteKey(const CQZMethodContext& ctx) {
  ExtractParentChildKeys(ctx);
  RefuseSiteKey(ctx);
  qz::ScopedRegKey root;
  LONG rc = root.OpenStored(root_, u"", kDelete);
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.Open", 3).Throw();
  rc = qz::RegDeleteKeyByCommand(root.Get(), sub_key_.c_str());
  if (rc == ERROR_ACCESS_DENIED && !MadeByCommand()) RefuseKey(ctx);  // the site wrote the key since
  if (rc != ERROR_SUCCESS) {
    qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.DeleteSubKey", 3).Throw();
  }
  rc = root.Close();
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, FromWin32(rc), u"RegKey.Close", 3).Throw();
}

bool CoQZRegistryCmd::MadeByCommand() {
  qz::ScopedRegKey key;
  bool by_command = false;
  return key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE) == ERROR_SUCCESS &&
         qz::RegKeyMadeByCommand(key.Get(), &by_command) == ERROR_SUCCESS && by_command;
}

// Only a key a registry command made goes, and not while it holds a protected value (a class, a file, a
// password): a key of the site's own stays, whatever it holds.
void CoQZRegistryCmd::RefuseSiteKey(const CQZMethodContext& ctx) {
  qz::ScopedRegKey key;
  if (key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return;  // the delete reports it
  bool by_command = false;
  if (qz::RegKeyMadeByCommand(key.Get(), &by_command) != ERROR_SUCCESS) return;  // the delete reports it
  if (!by_command) RefuseKey(ctx);
  const std::u16string path = View(key_);  // the names below are views of it
  std::vector<std::u16string_view> parts;
  qz::cmd2::SplitKey(path, &parts);
  std::vector<qz::RegStoredValue> values;
  if (qz::RegListStoredValues(key.Get(), &values) != ERROR_SUCCESS) return;  // the delete reports it
  for (const qz::RegStoredValue& value : values) {
    if (qz::cmd2::ValueProtected(parts, value.name) ||
        qz::RegCommandMayChange(key.Get(), value.name.c_str()) == ERROR_ACCESS_DENIED) {
      RefuseKey(ctx);
    }
  }
}

// A value of the site's own is overwritten or deleted only where a head-end read takes it.
void CoQZRegistryCmd::RefuseSiteValue(const CQZMethodContext& ctx) {
  qz::ScopedRegKey key;
  if (key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE) != ERROR_SUCCESS) return;  // no key: no value either
  if (qz::RegCommandMayChange(key.Get(), View(value_).c_str()) == ERROR_ACCESS_DENIED) RefuseKey(ctx);
}

void CoQZRegistryCmd::RunDeleteValue(const CQZMethodContext& ctx) {
  ExtractParentChildKeys(ctx);
  RefuseSiteValue(ctx);
  qz::ScopedRegKey key;
  LONG rc = key.OpenStored(root_, sub_key_.c_str(), KEY_SET_VALUE);
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.Open", 3).Throw();
  const std::u16string value = View(value_);
  rc = qz::RegDeleteValueByCommand(key.Get(), value.c_str());
  if (rc == ERROR_ACCESS_DENIED) RefuseKey(ctx);  // the site wrote the value since it was looked at
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.DeleteValue", 3).Throw();
  rc = key.Close();
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, FromWin32(rc), u"RegKey.Close", 3).Throw();
}

void CoQZRegistryCmd::CreateKey(const CQZMethodContext& ctx) {
  qz::ScopedRegKey key;
  const LONG rc = key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE);
  if (rc == ERROR_SUCCESS) {
    const LONG closed = key.Close();
    if (closed != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(closed), u"Closing the key.", 3).Throw();
    }
    return;
  }
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (allow_create_key_) {
      qz::ChainedStep(ctx, u"Creating the key.", [&] { RunCreateKey(ctx); });
      return;
    }
    qz::ErrorItem(ctx, kRegistryCreateKey, E_FAIL, u"CreateKey").Param(u"Key", View(key_)).Throw();
  }
  qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"CreateKey").Param(u"Key", View(key_)).Throw();
}

void CoQZRegistryCmd::CheckValueTypeExistence(const CQZMethodContext& ctx, HKEY key, bool dword) {
  const std::u16string value = View(value_);
  // What is stored, whoever wrote it: a value the command set before is there to it; one it deleted is not.
  qz::RegStoredValue stored;
  const bool exists = qz::RegQueryStoredValue(key, value.c_str(), &stored) == ERROR_SUCCESS &&
                      stored.origin != qz::RegOrigin::kCommandDeleted;
  const DWORD type = stored.type;
  DWORD code = 0;
  if (!exists && !allow_create_value_) code = kRegistryCreateValue;
  if (exists && !allow_change_type_ && ((dword && type == REG_SZ) || (!dword && type == REG_DWORD))) {
    code = kRegistryChangeType;
  }
  if (code) {
    qz::ErrorItem(ctx, code, E_FAIL, u"CheckValueTypeExistence").Param(u"Key", View(key_)).Param(u"Value", value).Throw();
  }
}

void CoQZRegistryCmd::RunSetValue(const CQZMethodContext& ctx, bool dword) {
  qz::ChainedStep(ctx, u"ExtractParentChildKeys", [&] { ExtractParentChildKeys(ctx); });
  // One open of the key serves the checks and the write (each open is a read of the store).
  const std::u16string value = View(value_);
  qz::ScopedRegKey key;
  LONG rc = key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE);
  if (rc == ERROR_SUCCESS) {
    if (qz::RegCommandMayChange(key.Get(), value.c_str()) == ERROR_ACCESS_DENIED) RefuseKey(ctx);
  } else {
    qz::ChainedStep(ctx, u"CreateKey", [&] { CreateKey(ctx); });
    rc = key.OpenStored(root_, sub_key_.c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.Open", 3).Throw();
  }
  qz::ChainedStep(ctx, u"CheckValueTypeExistence", [&] { CheckValueTypeExistence(ctx, key.Get(), dword); });
  if (dword) {
    const uint32_t data = static_cast<uint32_t>(dword_data_);
    BYTE bytes[4] = {static_cast<BYTE>(data), static_cast<BYTE>(data >> 8), static_cast<BYTE>(data >> 16),
                     static_cast<BYTE>(data >> 24)};
    rc = qz::RegSetValueByCommand(key.Get(), value.c_str(), REG_DWORD, bytes, 4);
  } else {
    const std::u16string text = View(string_data_);
    rc = qz::RegSetValueByCommand(key.Get(), value.c_str(), REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * 2));
  }
  if (rc == ERROR_ACCESS_DENIED) RefuseKey(ctx);  // the site wrote the value since it was looked at
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgRegistryWrite, FromWin32(rc), u"RegKey.SetValue", 3).Throw();
  rc = key.Close();
  if (rc != ERROR_SUCCESS) qz::ErrorItem(ctx, qz::kMsgCloseRegistryKey, FromWin32(rc), u"RegKey.Close", 3).Throw();
}

HRESULT CoQZRegistryCmd::SetData(IQZTelePrompter* pTelePrompter) {
  return MethodOf<IQZTelePrompterAccess>(u"SetData", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pTelePrompter, u"pTelePrompter");
    enum Option { kChangeType, kCreateKey, kCreateValue, kKey, kStringData, kValue, kDWORDData, kCommand, kCount };
    static constexpr const char16_t* kNames[kCount] = {u"AllowChangeType", u"AllowCreateKey", u"AllowCreateValue",
                                                       u"Key",             u"StringData",     u"Value",
                                                       u"DWORDData",       u"RegistryCommand"};
    bool given[kCount] = {};
    InitializeCmd();
    LONG rows = 0;
    qz::ChainIfFailed(pTelePrompter->GetRowCount(&rows), pTelePrompter, ctx, u"Tranfer option count?");
    for (LONG row = 0; row < rows; ++row) {
      qz::Bstr name;
      qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_name", row, name.GetAddress()), pTelePrompter, ctx,
                        u"GetBSTRValue - Name");
      for (int option = 0; option < kCount; ++option) {
        if (!qz::EqualsIgnoringAsciiCase(name.View(), kNames[option])) continue;
        qz::Bstr text;
        qz::ChainIfFailed(pTelePrompter->GetBSTRValue(u"tro_value", row, text.GetAddress()), pTelePrompter, ctx,
                          u"GetBSTRValue - " + std::u16string(kNames[option]));
        const std::u16string value = View(text);
        if (option <= kCreateValue) {
          const bool is_true = qz::EqualsIgnoringAsciiCase(value, u"TRUE");
          if (!is_true && !qz::EqualsIgnoringAsciiCase(value, u"FALSE")) {
            qz::ErrorItem(ctx, kRegistryOptionValue, E_FAIL, u"SetData")
                .Param(u"Parameter", kNames[option])
                .Param(u"Value", value)
                .Throw();
          }
          (option == kChangeType ? allow_change_type_ : option == kCreateKey ? allow_create_key_ : allow_create_value_) =
              is_true;
        } else if (option == kKey) {
          key_ = qz::Bstr(value);
        } else if (option == kStringData) {
          string_data_ = qz::Bstr(value);
        } else if (option == kValue) {
          value_ = qz::Bstr(value);
        } else if (option == kDWORDData) {
          dword_data_ = _wtol(std::u16string(value).c_str());  // as the platform's _wtol parses
        } else {
          RegistryCommandType command = RC_NULL;
          for (LONG c = RC_CreateKey; c <= RC_DeleteValue; ++c) {
            if (qz::EqualsIgnoringAsciiCase(value, kCommandNames[c])) command = static_cast<RegistryCommandType>(c);
          }
          if (command == RC_NULL) {
            qz::ErrorItem(ctx, kRegistryCommandType, E_FAIL, u"SetData").Param(u"Command Type", value).Throw();
          }
          command_ = command;
        }
        given[option] = true;
      }
    }
    if (!given[kCommand]) {
      qz::ErrorItem(ctx, qz::beam::kMissingParamsError, E_FAIL, u"SetData")
          .Param(u"Param Name(s)", u"RegistryCommand")
          .Throw();
    }
    std::vector<Option> required{kKey};
    if (command_ == RC_SetDWORDValue) required = {kKey, kValue, kDWORDData, kCreateKey, kChangeType};
    if (command_ == RC_SetStringValue) required = {kKey, kValue, kStringData, kCreateKey, kChangeType};
    if (command_ == RC_DeleteValue) required = {kKey, kValue};
    for (Option option : required) {
      if (!given[option]) {
        qz::ErrorItem(ctx, kRegistryMissingParam, E_FAIL, u"SetData")
            .Param(u"Registry Command Type", kCommandNames[command_])
            .Param(u"Param Name(s)", kNames[option])
            .Throw();
      }
    }
  });
}

HRESULT CoQZRegistryCmd::LoadData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZRegistryCmd, u"LoadData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream in(pStm, &ctx);
    qz::beam::CheckObjectHeader(ctx, in);
    int32_t command = 0, data = 0;
    in >> command;
    BSTR key = nullptr, value = nullptr, string_data = nullptr;
    in >> key;
    key_.Attach(key);
    in >> value;
    value_.Attach(value);
    in >> data;
    in >> string_data;
    string_data_.Attach(string_data);
    uint8_t flags[3] = {};
    in.ReadBytes(flags, 3);
    command_ = static_cast<RegistryCommandType>(command);
    dword_data_ = data;
    allow_create_key_ = flags[0] != 0;
    allow_create_value_ = flags[1] != 0;
    allow_change_type_ = flags[2] != 0;
  });
}

HRESULT CoQZRegistryCmd::SaveData(IStream* pStm) {
  CQZMethodContext ctx(CLSID_QZRegistryCmd, u"SaveData");
  return qz::FunctionFrame(ctx, [&] {
    QZPersistStream out(pStm, &ctx);
    qz::beam::WriteObjectHeader(out);
    out << static_cast<int32_t>(command_) << key_ << value_ << static_cast<int32_t>(dword_data_) << string_data_;
    const uint8_t flags[3] = {static_cast<uint8_t>(allow_create_key_), static_cast<uint8_t>(allow_create_value_),
                              static_cast<uint8_t>(allow_change_type_)};
    out.WriteBytes(flags, 3);
  });
}
