// The shipping step (see qzscreeningroom/shipit.h).
#include "qzscreeningroom/shipit.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "kernel/handle.h"
#include "kernel/process.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace qz::screeningroom {

std::string ProcessAccountName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
  return found->pw_name;
}

void ShipIt::Open() {
  allowed_ = false;
  allowed_users_.clear();
  // The value names the accounts that may ship. Without it nobody may: the command clears the database, so
  // no account is allowed by default.
  ScopedRegKey key;
  std::u16string users;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, kScreeningRoomKey) == ERROR_SUCCESS &&
      RegReadString(key.Get(), u"ShipItUsers", &users) == ERROR_SUCCESS) {
    const std::string text = ToUtf8(users);
    for (size_t from = 0; from <= text.size();) {
      const size_t end = std::min(text.find(';', from), text.size());
      if (end > from) allowed_users_.push_back(text.substr(from, end - from));
      from = end + 1;
    }
  }
  const std::string account = ProcessAccountName();
  allowed_ = !account.empty() && std::find(allowed_users_.begin(), allowed_users_.end(), account) != allowed_users_.end();
}

HRESULT ShipIt::Run(bool all_tests_done) {
  if (!allowed_) return E_ACCESSDENIED;
  if (!all_tests_done && view_.ask_yes_no && !view_.ask_yes_no(kNotAllTestsDone, kNotAllTestsDoneCaption))
    return S_FALSE;
  const HRESULT hr = StartShipCommand();
  if (FAILED(hr) && view_.show_error) view_.show_error("ShipIt failed");
  return hr;
}

HRESULT ShipIt::StartShipCommand() {
  std::string program;
  HRESULT hr = MapPath(kShipCommand, &program);
  HANDLE process = nullptr;
  if (SUCCEEDED(hr)) {
    process = SpawnProcess({program});
    if (!process) hr = qz::HResultFromLastError();
  }
  if (FAILED(hr)) {
    if (view_.show_error) view_.show_error("CreateProcess - Ship it command failed");
    return hr;
  }
  CloseHandle(process);  // the command runs on its own
  return S_OK;
}

}  // namespace qz::screeningroom
