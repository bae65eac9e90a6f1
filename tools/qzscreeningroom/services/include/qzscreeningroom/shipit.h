// The shipping step: an authorised technician starts the site's ship command, which clears the site's
// database so that the rendering service receives new service-specific data. Only the accounts named in
// HKEY_LOCAL_MACHINE\Software\Ventry Networks\ScreeningRoom, ShipItUsers (";"-separated, exact and
// case-sensitive) may run it; without that value nobody may. The account is the one this process runs as.
//
// The ship command "d:\mssql\backup\start_showing.cmd" goes through the path mapper and is started as a
// program of its own (no shell, no arguments); it is not waited for.
#pragma once

#include "base/hresult.h"
#include "qzscreeningroom/keys.h"

#include <functional>
#include <string>
#include <vector>

namespace qz::screeningroom {

inline constexpr char16_t kShipCommand[] = u"d:\\mssql\\backup\\start_showing.cmd";
inline constexpr char kShipInstructions[] =
    "Pressing run will clear out the database, which will signal Halvora to recieve new service specific data.";
inline constexpr char kShipRefusedInstructions[] =
    "The run button is grayed out because your user name was invalid.  Please contact the system administrator "
    "for access to this feature";
inline constexpr char kNotAllTestsDone[] = "Not all tests have been performed successfully.\nDo you wish to continue?";
inline constexpr char kNotAllTestsDoneCaption[] = "Are you sure?";

// The name of the account this process runs as; empty when it cannot be found.
std::string ProcessAccountName();

class ShipIt {
 public:
  // What the dialog asks of its window. Each may be left empty (nothing asked, nothing shown).
  struct View {
    std::function<bool(const std::string& text, const std::string& caption)> ask_yes_no;  // true for Yes
    std::function<void(const std::string& text)> show_error;  // a message box with the application's title
  };

  explicit ShipIt(View view = {}) : view_(std::move(view)) {}

  // The dialog opens: reads ShipItUsers and the process's account and decides whether it may ship.
  void Open();
  bool Allowed() const { return allowed_; }  // "Run" is enabled exactly then
  // The instructions text for the static control: the standing text, or the refusal for other accounts.
  const char* Instructions() const { return allowed_ ? kShipInstructions : kShipRefusedInstructions; }
  const std::vector<std::string>& AllowedUsers() const { return allowed_users_; }

  // "Run": when the catalogue is not complete the operator is asked first (No: nothing starts, S_FALSE);
  // then the ship command is started. A refused account starts nothing (E_ACCESSDENIED), whatever the
  // window shows. Failures are shown through the view ("CreateProcess - Ship it command failed", then
  // "ShipIt failed") and returned. The dialog stays open.
  HRESULT Run(bool all_tests_done);

 private:
  HRESULT StartShipCommand();

  View view_;
  bool allowed_ = false;  // the UI thread's alone
  std::vector<std::string> allowed_users_;
};

}  // namespace qz::screeningroom
