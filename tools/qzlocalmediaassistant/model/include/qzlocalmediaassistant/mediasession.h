// The local media assistant's work without its windows: the playlist read from drive A:, the graphic files
// copied from one or more diskettes into a temporary folder of this run inside the site's media folder, and
// the commit that replaces the site's inventory (the graphic_ads rows and the numbered media files).
//
// Drive A: is the path mapper's "A" root; a diskette swap is a change of that directory's contents. The media
// folder comes from the configuration (customer_images) through the path mapper. Playlist lines name files in
// A:'s root only, and files are read without following links.
//
// The commit is all or nothing: the rows change in one transaction with bound values; the previous media files
// move to a backup folder beside them, the new ones move in, the transaction commits, and only then the backup
// goes. Any failure rolls the rows back and puts the previous files back.
//
// Notices for the operator go to the show-message callback (the error manager's ShowMessage), their texts
// from the text store (a text the store lacks takes its English default). Failures of steps are returned as
// HRESULTs with the step's text in *error.
#pragma once

#include "base/hresult.h"
#include "qzoperatorcore/errormanager.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qz::lma {

// Expression ids of the texts this work shows.
enum TextId : long {
  kTextPlaylistUnreadable = 27,
  kTextLimitExceeded = 28,
  kTextCopyError = 31,
  kTextNoFiles = 32,
  kTextBlankLine = 33,
  kTextBadName = 36,
  kTextNoMediaFolder = 37,
};

enum EntryState { kToTransfer = 1, kRepeat = 2, kNew = 3 };

enum TransferState { kNoPlaylist = 0, kFilesOutstanding = 2, kAllCopied = 3, kCommitted = 5 };

struct PlaylistEntry {
  std::string playlist_name;  // the line as read
  std::string media_name;     // "LMAIC%05d.<ext>", empty until numbered
  int line = -1;
  bool copied = false;
  int state = kNew;
};

// The assistant's database login (its registry key's DSN, UserID and Password). Wiped when released.
struct DatabaseLogin {
  std::u16string dsn, user, password;
  DatabaseLogin() = default;
  DatabaseLogin(const DatabaseLogin&) = default;
  DatabaseLogin& operator=(const DatabaseLogin&) = default;
  ~DatabaseLogin();
};

// The text of a connection that did not open: "Unable to open an ADOConnection to the data source <dsn>", and
// what the connection said (its pending error info) after a colon.
std::string OpenFailureText(const std::u16string& dsn);

// The printf-like texts of the store filled safely: each %s, %u, %lu or %d takes the next argument in order
// ("%%" is a percent sign); nothing else of printf is interpreted.
std::string FillText(std::string_view format, const std::vector<std::string>& args);

class CMediaSession {
 public:
  CMediaSession(operatortools::CTextLookup* texts, std::function<void(const std::string&)> show_message);
  ~CMediaSession();

  // Reads the configuration through the property manager's login (DSN, UserID and Password under
  // HKLM\SOFTWARE\Ventry Networks\Halvora\Services\Panora\Property Manager): the configuration table's
  // graphic_ad_inventory_size and customer_images. Five attempts to connect, five seconds apart on the platform
  // clock. A missing key is no error (nothing is configured then).
  HRESULT ReadConfiguration(std::string* error);
  // The assistant's own database login (DSN, UserID, Password under its key); a missing key leaves *login.
  static HRESULT ReadAssistantLogin(DatabaseLogin* login, std::string* error);

  // The configuration's size text (millions of bytes; its leading decimal number) and folder text. When either
  // is empty neither changes. The folder is mapped when given in Windows form.
  void ApplyConfiguration(std::string_view size_text, std::string_view folder_text);
  uint64_t InventoryLimit() const { return limit_; }
  const std::string& MediaFolder() const { return media_folder_; }

  // Reads A:\playlist.txt again. S_OK; S_FALSE after a notice (the lines read before the refused one stay).
  HRESULT ReadPlaylist();
  // Gives every distinct file its media name, in line order.
  void NumberPlaylist();

  // Copies every outstanding file found in A:'s root. S_OK (a notice may have been shown); S_FALSE when the
  // transfer was refused with a notice and the wizard must end (no media folder; the limit exceeded).
  HRESULT TransferFiles(std::string* error);
  // Removes the temporary folder: the files this run copied, then the folder. S_OK when there is none.
  HRESULT RemoveTempFolder(std::string* error);

  // Replaces the inventory with the playlist (transfer state 3 to 5). A failure leaves the rows and the
  // media files as they were.
  HRESULT Commit(const DatabaseLogin& login, std::string* error);

  const std::vector<PlaylistEntry>& Playlist() const { return playlist_; }
  int State() const { return state_; }
  const std::string& TempFolder() const { return temp_folder_; }
  uint64_t RunningTotal() const { return running_total_; }
  // The page became active again: the running total starts over.
  void ResetRunningTotal() { running_total_ = 0; }
  // Seconds the commit's statements wait for a database that another process holds (30 by default).
  void SetCommandTimeout(long seconds) { command_timeout_s_ = seconds; }

 private:
  std::string Text(long id, std::string fallback);
  void Notice(long id, std::string fallback, const std::vector<std::string>& args = {});
  HRESULT MakeTempFolder(std::string* error);
  void CheckForCompletion();

  operatortools::CTextLookup* texts_;  // not owned; the user-interface thread alone uses the session
  std::function<void(const std::string&)> show_message_;
  std::vector<PlaylistEntry> playlist_;  // in line order
  int state_ = kNoPlaylist;
  std::string media_folder_;
  uint64_t limit_ = 0;
  uint64_t running_total_ = 0;
  std::string temp_folder_;                 // empty until the first transfer made it
  std::vector<std::string> copied_files_;  // names this run made in the temporary folder
  long command_timeout_s_ = 30;
};

}  // namespace qz::lma
