// RegMan; see regman.h.
#include "regman.h"

#include "base/utf.h"
#include "kernel/debugger.h"
#include "registry/regvalue.h"

namespace qz::quillon {

// Loads, rewrites and deletes one application's values in the registry, with an in-memory map
// between caller and key. SetKey must come first: it stores the names and opens the branch handle
// through which the other methods reach the application key by name. Read then fills the map,
// operator[] looks up and edits it, and Write puts it back. The application key itself is open
// only for the length of a call.
bool RegMan::SetKey(std::u16string branch, std::u16string application, std::u16string root) {
  root_ = std::move(root);
  branch_ = std::move(branch);
  application_ = std::move(application);
  const std::u16string branch_path = root_ + u"\\" + branch_;
  if (branch_key_.Create(HKEY_LOCAL_MACHINE, branch_path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
  qz::ScopedRegKey app;
  return app.Create(branch_key_.Get(), application_.c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS;
}

bool RegMan::Read() {
  OutputDebugStringA("Waiting for regman Read Mutex\r\n");
  std::lock_guard<std::mutex> guard(lock_);
  OutputDebugStringA("done waiting for regman Read Mutex\r\n");
  // Emptied before the open, so a failed Read returns false with an empty map, not with the values
  // of an earlier load.
  values_.clear();
  qz::ScopedRegKey app;
  bool ok = branch_key_.Get() && app.OpenForRead(branch_key_.Get(), application_.c_str()) == ERROR_SUCCESS;
  if (!ok) {
    OutputDebugStringA("Unable to open registry key for reading.\r\n");
  } else {
    for (DWORD index = 0;; ++index) {
      char16_t name[1024];
      // Set afresh on each pass because RegEnumValueW overwrites both lengths with the sizes it
      // found; the returned name length leaves out the terminating null.
      DWORD name_length = 1024;
      DWORD type = 0;
      BYTE data[1024];
      DWORD data_length = sizeof data;
      const LONG rc = RegEnumValueW(app.Get(), index, name, &name_length, nullptr, &type, data, &data_length);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) continue;
      const std::string key = qz::ToUtf8(std::u16string_view(name, name_length));
      if (type == REG_SZ) {
        std::u16string text;
        // Joins little-endian byte pairs up to the first null or the end of the data, since REG_SZ
        // data need not be terminated. Bytes 41 00 42 00 00 00 give "AB"; an odd last byte is
        // ignored.
        for (DWORD at = 0; at + 1 < data_length; at += 2) {
          const char16_t c = static_cast<char16_t>(data[at] | (data[at + 1] << 8));
          if (c == 0) break;
          text += c;
        }
        values_[key].SetText(qz::ToUtf8(text));
      } else if (type == REG_DWORD && data_length >= 4) {
        // The top byte is widened to unsigned before its shift so that it can't run into an int's
        // sign bit. Bytes 2C 01 00 00 give 300, and four FF bytes give -1.
        values_[key].SetInteger(static_cast<int32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                                     (static_cast<uint32_t>(data[3]) << 24)));
      }
    }
  }
  OutputDebugStringA("closing regman Read Mutex\r\n");
  return ok;
}

bool RegMan::Write() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!branch_key_.Get()) {
    OutputDebugStringA("Unable to open registry key for writing.\r\n");
    return false;
  }
  // Removing the whole key makes names that are no longer in the map vanish from the registry too.
  // The result is ignored because the key may not exist yet; the Create below decides.
  RegDeleteTreeW(branch_key_.Get(), application_.c_str());
  qz::ScopedRegKey app;
  if (app.Create(branch_key_.Get(), application_.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    OutputDebugStringA("Unable to open registry key for writing.\r\n");
    return false;
  }
  bool ok = true;
  for (const auto& [name, value] : values_) {
    const std::u16string wide = qz::ToUtf16(name);
    const LONG rc = value.kind() == GValue::Kind::kInteger
                        ? qz::RegWriteDword(app.Get(), wide.c_str(), static_cast<DWORD>(value.Integer()))
                        : qz::RegWriteString(app.Get(), wide.c_str(), qz::ToUtf16(value.Text()));
    // A failed value doesn't stop the rest from being written; false means that at least one
    // failed.
    ok = ok && rc == ERROR_SUCCESS;
  }
  return ok;
}

bool RegMan::Delete() {
  // Leaves the map and the branch handle as they are, so a later Write can create the key again.
  return branch_key_.Get() && RegDeleteTreeW(branch_key_.Get(), application_.c_str()) == ERROR_SUCCESS;
}

// Looking up a missing name inserts it, so Empty turns false and the next Write stores that name.
// The reference survives later insertions but not Read, which clears the map.
GValue& RegMan::operator[](const std::string& name) { return values_[name]; }

}  // namespace qz::quillon
