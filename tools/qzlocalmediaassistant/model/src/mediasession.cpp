// The local media assistant's work without its windows (see qzlocalmediaassistant/mediasession.h).
#include "qzlocalmediaassistant/mediasession.h"

#include "ado/ado.h"
#include "base/paths.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "kernel/wait.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qz::lma {
namespace {

// Carries a playlist of graphics from drive A: into the site's media folder and its database rows.
// A run reads the configuration and the playlist, numbers the entries, calls TransferFiles once
// per diskette until nothing is outstanding, and then commits. Files are first gathered in a
// temporary folder inside the media folder, so the live inventory changes only in Commit, which
// undoes its moves and rows when a step fails. The playlist entries and the session state tie the
// steps together: each step reads what the one before left there. Problems the operator can mend
// are shown as notices and mostly return S_FALSE, while other failures return an error text.
constexpr char kPlaylistFile[] = "playlist.txt";

std::string ErrnoText(int err) { return std::strerror(err); }

// The last three characters, when the line has them.
bool HasGraphicExtension(const std::string& line) {
  if (line.size() < 3) return false;
  // No dot is asked for: "abcpng" passes as well as "a.png", and capitals count, so "X.PNG" passes
  // too.
  const std::string ext = line.substr(line.size() - 3);
  return strcasecmp(ext.c_str(), "png") == 0 || strcasecmp(ext.c_str(), "tga") == 0;
}

// Opens a file of a directory for reading, never through a link: the name as written, else the one entry
// that matches it ignoring case (as drive A: was searched). -1 with errno when there is none.
// A named pipe, device or link there is refused at once (EACCES), never waited on.
int OpenRegularFileAt(int dir, const std::string& name) {
  int fd = -1;
  const HRESULT hr = qz::OpenDataFileAt(dir, name, O_RDONLY, 0, &fd);
  // Two outcomes are kept apart for OpenInDirectory: ENOENT lets it go on to the search ignoring
  // case, while EACCES, which stands for every other failure, ends the attempt there.
  if (FAILED(hr)) errno = hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? ENOENT : EACCES;
  return fd;
}

// Tries the exact name first and lists the directory only if that name is absent. When several
// entries differ only in case, the first one readdir returns is taken. On success found holds the
// name as it stands on the disk, which the caller needs for its messages.
int OpenInDirectory(int dir, const std::string& name, std::string* found) {
  int fd = OpenRegularFileAt(dir, name);
  if (fd >= 0 || errno != ENOENT) {
    *found = name;
    return fd;
  }
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // listed and the caller's dir stays open for the next playlist entry.
  const int copy = dup(dir);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) close(copy);
    errno = ENOENT;
    return -1;
  }
  // A duplicate shares its read position with dir. Without the rewind, a second search on the same
  // dir would start where the last one stopped and could miss files.
  rewinddir(listing);
  std::string match;
  while (dirent* e = readdir(listing)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      match = e->d_name;
      break;
    }
  }
  closedir(listing);
  if (match.empty()) {
    errno = ENOENT;
    return -1;
  }
  *found = match;
  return OpenRegularFileAt(dir, match);
}

// Copies until end of file and reports success only after fsync, so an error that shows up late,
// when data reaches the disk, still counts as a failed copy.
bool CopyData(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    // write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the next
    // one starts at offset 40000 and asks for 25536. An interrupted call is repeated with done
    // unchanged.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
  return fsync(to) == 0;
}

// The numbered media files of an inventory: LMAIC00001.* upwards while the numbers run without a gap.
std::vector<std::string> InventoryFiles(const std::string& folder) {
  std::map<int, std::vector<std::string>> numbered;
  if (DIR* listing = opendir(folder.c_str())) {
    while (dirent* e = readdir(listing)) {
      const std::string name = e->d_name;
      // The shortest accepted name is "LMAIC00001.": five letters, five digits and the dot at
      // index 10, which makes 11 characters.
      if (name.size() < 11 || name.compare(0, 5, "LMAIC") != 0 || name[10] != '.') continue;
      int number = 0;
      bool digits = true;
      for (int i = 5; i < 10; ++i) {
        digits = digits && name[i] >= '0' && name[i] <= '9';
        number = number * 10 + (name[i] - '0');
      }
      if (digits) numbered[number].push_back(name);
    }
    closedir(listing);
  }
  std::vector<std::string> files;
  // Names sharing a number but not an extension are all taken. With numbers 1, 2 and 4 present the
  // loop stops at 3, so the file numbered 4 is left out and stays in the media folder.
  for (int n = 1; numbered.count(n); ++n) files.insert(files.end(), numbered[n].begin(), numbered[n].end());
  return files;
}

std::string Join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

}  // namespace

// Overwrites the credentials before their memory is released. The writes go through a volatile
// pointer because a compiler may drop plain stores to strings that are about to be destroyed.
DatabaseLogin::~DatabaseLogin() {
  for (std::u16string* text : {&dsn, &user, &password}) {
    volatile char16_t* p = text->data();
    for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  }
}

// Replaces %s, %u, %d and %lu with the arguments in order, whatever the conversion, without
// calling printf. Arguments are appended as they are and not scanned again, so a file name
// containing "%s" stays literal. "%%" gives one percent sign, as in "100%%" to "100%".
std::string FillText(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out.push_back(format[i]);
      continue;
    }
    if (format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t length = 0;
    for (const char* conversion : {"lu", "s", "u", "d"}) {
      if (format.compare(i + 1, std::strlen(conversion), conversion) == 0) {
        length = std::strlen(conversion);
        break;
      }
    }
    // An unknown conversion keeps its percent sign and the letters after it follow as ordinary
    // text, so "%n" comes out as "%n" and uses up no argument.
    if (!length) {
      out.push_back('%');
      continue;
    }
    // A placeholder without an argument left is removed from the text and nothing takes its place.
    if (next < args.size()) out += args[next];
    ++next;
    i += length;
  }
  return out;
}

CMediaSession::CMediaSession(operatortools::CTextLookup* texts, std::function<void(const std::string&)> show_message)
    : texts_(texts), show_message_(std::move(show_message)) {}

// Leaves the temporary folder on disk. A run that ends without a commit has to call
// RemoveTempFolder first.
CMediaSession::~CMediaSession() = default;

// The fallback is used both without a text lookup and when the lookup has no entry. The test is
// for S_OK exactly, because S_FALSE, a success code too, means the text was not found.
std::string CMediaSession::Text(long id, std::string fallback) {
  std::string text;
  if (texts_ && texts_->GetText(id, &text) == S_OK) return text;
  return fallback;
}

void CMediaSession::Notice(long id, std::string fallback, const std::vector<std::string>& args) {
  if (show_message_) show_message_(FillText(Text(id, std::move(fallback)), args));
}

// Takes the limit in millions of bytes and the folder together: if either text is empty, both
// settings keep their former values. "40" gives a limit of 40000000.
void CMediaSession::ApplyConfiguration(std::string_view size_text, std::string_view folder_text) {
  if (size_text.empty() || folder_text.empty()) return;
  uint64_t millions = 0;
  for (char c : size_text) {
    // Reading stops at the first character that is not a digit, or once another digit could
    // overflow the later multiplication. The bound is 1844674407370, so the largest result is
    // 18446744073709 million, which still fits in 64 bits.
    if (c < '0' || c > '9' || millions > UINT64_MAX / 10 / 1000000) break;
    millions = millions * 10 + static_cast<uint64_t>(c - '0');
  }
  limit_ = millions * 1000000;
  std::string folder(folder_text);
  const std::u16string wide = qz::ToUtf16(folder);
  // A folder that cannot be mapped becomes empty. The limit stays set, and TransferFiles later
  // answers the empty folder with a notice.
  if (qz::IsWindowsFormPath(wide) && FAILED(qz::MapPath(wide, &folder))) folder.clear();
  // The folder comes from the site database: in POSIX form too it must lie under a drive root.
  if (!folder.empty() && (folder.front() != '/' || !qz::IsUnderDriveRoot(folder))) folder.clear();
  media_folder_ = folder;
}

namespace {

// DSN, UserID and Password of a key (each at most 127 characters). S_FALSE when the key is missing.
HRESULT ReadLogin(const char16_t* path, DatabaseLogin* login, std::string* error) {
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, path) != ERROR_SUCCESS) return S_FALSE;
  // The values are gathered in a local login and handed over only when all checks pass, so a
  // failure leaves the caller's login as it was. The local copy is wiped by its destructor.
  DatabaseLogin read;
  if (qz::RegReadString(key.Get(), u"DSN", &read.dsn) != ERROR_SUCCESS || read.dsn.size() > 127) {
    *error = "Unable to get registry value for the DSN";
    return E_FAIL;
  }
  // Only the DSN is required; the results of these two reads are not checked, so a login without a
  // user or password is accepted.
  qz::RegReadString(key.Get(), u"UserID", &read.user);
  qz::RegReadString(key.Get(), u"Password", &read.password);
  if (read.user.size() > 127 || read.password.size() > 127) {
    *error = "Unable to get registry value for the login";
    return E_FAIL;
  }
  *login = read;
  return S_OK;
}

// Gives the column of the current row as UTF-8. A failed read, a null or a value that is not a
// string all give an empty text, which ApplyConfiguration treats as a missing setting.
std::string FieldText(_Recordset* rows, const char16_t* column) {
  qz::ComPtr<Fields> fields;
  qz::ComPtr<Field> field;
  qz::Variant value;
  if (FAILED(rows->get_Fields(&fields)) || FAILED(fields->get_Item(qz::Variant(column), &field)) ||
      FAILED(field->get_Value(&value)) || V_VT(&value) != VT_BSTR || !value.bstrVal)
    return {};
  return qz::ToUtf8(std::u16string(value.bstrVal));
}

}  // namespace

// A missing key is no error here: ReadLogin's S_FALSE becomes S_OK and the login stays as the
// caller passed it.
HRESULT CMediaSession::ReadAssistantLogin(DatabaseLogin* login, std::string* error) {
  HRESULT hr = ReadLogin(u"SOFTWARE\\Ventry Networks\\Revud Oduze Vevororid", login, error);
  return FAILED(hr) ? hr : S_OK;
}

// Must run straight after the failed Open: GetErrorInfo hands over the thread's current error
// object and clears it, and another COM call in between could replace it.
std::string OpenFailureText(const std::u16string& dsn) {
  std::string text = "Unable to open an ADOConnection to the data source " + qz::ToUtf8(dsn);
  qz::ComPtr<IErrorInfo> info;
  qz::Bstr description;
  if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&description)) &&
      !description.View().empty())
    text += ": " + qz::ToUtf8(std::u16string(description.View()));
  return text;
}

HRESULT CMediaSession::ReadConfiguration(std::string* error) {
  DatabaseLogin login;
  HRESULT hr = ReadLogin(u"SOFTWARE\\Ventry Networks\\Halvora\\Services\\Panora\\Property Manager", &login, error);
  if (FAILED(hr)) return hr;
  qz::ComPtr<_Connection> connection;
  hr = qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    *error = "CoCreateInstance ADOConnection failed";
    return hr;
  }
  bool open = false;
  for (int attempt = 0; attempt < 5 && !open; ++attempt) {
    // Waits before every attempt but the first, so five failed attempts include four pauses, 20
    // seconds in all, besides the time the attempts themselves take.
    if (attempt) Sleep(5000);
    open = SUCCEEDED(connection->Open(qz::Bstr(login.dsn.c_str()), qz::Bstr(login.user.c_str()),
                                      qz::Bstr(login.password.c_str()), -1));
  }
  if (!open) {
    *error = OpenFailureText(login.dsn);
    return E_FAIL;
  }
  qz::ComPtr<_Recordset> rows;
  hr = connection->Execute(qz::Bstr(u"select property_keyword, property_value from configuration where "
                                    u"property_keyword = 'graphic_ad_inventory_size' OR property_keyword = "
                                    u"'customer_images'"),
                           nullptr, adCmdText, &rows);
  if (FAILED(hr) || !rows) {
    *error = "Unable to read the configuration (graphic_ad_inventory_size, customer_images)";
    connection->Close();
    return FAILED(hr) ? hr : E_FAIL;
  }
  std::string size_text, folder_text;
  for (;;) {
    // Starting from true makes the loop end if the end-of-rows query fails. Whatever was read up
    // to then is still applied.
    VARIANT_BOOL eof = VARIANT_TRUE;
    if (FAILED(rows->get_EOF(&eof)) || eof) break;
    const std::string keyword = FieldText(rows.Get(), u"property_keyword");
    if (keyword == "graphic_ad_inventory_size") size_text = FieldText(rows.Get(), u"property_value");
    if (keyword == "customer_images") folder_text = FieldText(rows.Get(), u"property_value");
    if (FAILED(rows->MoveNext())) break;
  }
  connection->Close();
  ApplyConfiguration(size_text, folder_text);
  return S_OK;
}

// Reads all of the playlist, then checks it line by line. The first bad line stops the reading
// with a notice and S_FALSE, but the entries before it stay in the playlist. An empty file gives
// an empty playlist and S_OK.
HRESULT CMediaSession::ReadPlaylist() {
  playlist_.clear();
  std::string path;
  int fd = -1;
  // A named pipe or link where the playlist belongs is no playlist.
  if (SUCCEEDED(qz::MapPath(u"A:\\playlist.txt", &path)) && FAILED(qz::OpenDataFile(path, O_RDONLY, 0, &fd))) {
    fd = -1;
  }
  if (fd < 0) {
    Notice(kTextPlaylistUnreadable, "The playlist could not be read.");
    return S_FALSE;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  HRESULT result = S_OK;
  int line_number = 1;
  // Setting start past the newline means a final newline adds no blank line: for "a.png\n" the
  // size is 6 and start becomes 6, which ends the loop. A last line without a newline is read up
  // to the end of the text.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Five characters is the length of the shortest ordinary name, such as "a.png"; a blank line
    // fails the same test.
    if (line.size() < 5) {
      Notice(kTextBlankLine, "The playlist contains a blank line or invalid filename. Fix the playlist and try again.");
      result = S_FALSE;
      break;
    }
    // A line names a file in A:'s root: nothing that could reach another folder.
    const bool plain = line.find_first_of("/\\") == std::string::npos && line.find("..") == std::string::npos &&
                       line.find('\0') == std::string::npos;
    if (!plain || !HasGraphicExtension(line)) {
      Notice(kTextBadName,
             "The playlist contains an invalid file name %s. Ensure the extention is either png or tga.  Fix the "
             "playlist and try again.",
             {line});
      result = S_FALSE;
      break;
    }
    playlist_.push_back(PlaylistEntry{line, "", line_number++, false, kNew});
  }
  state_ = kFilesOutstanding;
  return result;
}

// Gives each distinct name the next number and marks later occurrences as repeats sharing its
// media name. The lines a.png, b.tga, a.png become LMAIC00001.png, LMAIC00002.tga and again
// LMAIC00001.png. Names are compared with case, so A.png and a.png get separate numbers.
void CMediaSession::NumberPlaylist() {
  int number = 1;
  for (size_t i = 0; i < playlist_.size(); ++i) {
    PlaylistEntry& entry = playlist_[i];
    if (entry.state != kNew) continue;
    entry.state = kToTransfer;
    char name[32];
    std::snprintf(name, sizeof name, "LMAIC%05d.", number++);
    // The extension keeps its spelling, so X.PNG ends in ".PNG". Taking the last three characters
    // relies on ReadPlaylist having refused lines shorter than five.
    entry.media_name = name + entry.playlist_name.substr(entry.playlist_name.size() - 3);
    for (size_t j = i + 1; j < playlist_.size(); ++j) {
      if (playlist_[j].playlist_name == entry.playlist_name) {
        playlist_[j].state = kRepeat;
        playlist_[j].media_name = entry.media_name;
      }
    }
  }
}

// mkdtemp replaces the X's in the string itself, so pattern then holds the real name. Being inside
// the media folder keeps the new folder on the same file system, which the renames in Commit need.
HRESULT CMediaSession::MakeTempFolder(std::string* error) {
  std::string pattern = Join(media_folder_, "Temp.XXXXXX");
  if (!mkdtemp(pattern.data())) {
    *error = "Unable to create the temp directory: " + ErrnoText(errno);
    return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
  temp_folder_ = pattern;
  return S_OK;
}

void CMediaSession::CheckForCompletion() {
  bool outstanding = false;
  // Repeats are left out because their file arrives with the first occurrence. A playlist without
  // entries to transfer counts as all copied.
  for (const PlaylistEntry& e : playlist_) outstanding = outstanding || (e.state == kToTransfer && !e.copied);
  state_ = outstanding ? kFilesOutstanding : kAllCopied;
}

// Copies whatever the current diskette holds of the files still missing, and may be called again
// for the next diskette: copied entries are skipped and the temporary folder is reused. Absent
// files are passed over silently; a notice appears only if none was found. S_OK therefore does not
// mean that everything has arrived; the state tells that.
HRESULT CMediaSession::TransferFiles(std::string* error) {
  // The folder is reached from its drive root without a link on the way.
  int folder = -1;
  const bool reachable = !media_folder_.empty() && SUCCEEDED(qz::OpenDirectoryUnderDriveRoot(media_folder_, &folder));
  // The folder is opened only to prove it can be reached, so the descriptor is closed at once.
  if (folder >= 0) close(folder);
  if (!reachable) {
    Notice(kTextNoMediaFolder, "The media folder of the site is not configured or does not exist. No graphics can be "
                               "transferred.");
    return S_FALSE;
  }
  if (temp_folder_.empty()) {
    HRESULT hr = MakeTempFolder(error);
    if (FAILED(hr)) return hr;
  }
  const std::string root = qz::DriveRoot(u'A');
  int drive = -1;
  if (root.empty() || FAILED(qz::OpenDirectoryUnderDriveRoot(root, &drive))) drive = -1;
  const int temp = open(temp_folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (temp < 0) {
    if (drive >= 0) close(drive);
    *error = "Invalid temp directory: " + ErrnoText(errno);
    return E_FAIL;
  }
  bool found_any = false;
  HRESULT result = S_OK;
  for (PlaylistEntry& entry : playlist_) {
    // Without a readable drive every entry is skipped, and the call ends in the notice that no
    // files were found.
    if (entry.copied || entry.state != kToTransfer || drive < 0) continue;
    std::string found;
    const int source = OpenInDirectory(drive, entry.playlist_name, &found);
    if (source < 0) continue;
    found_any = true;
    struct stat sst{};
    if (fstat(source, &sst) != 0 || !S_ISREG(sst.st_mode)) {
      close(source);
      *error = "Unable to get the file size";
      result = E_FAIL;
      break;
    }
    const uint64_t total = running_total_ + static_cast<uint64_t>(sst.st_size);
    const std::string source_path = Join(root, found), target_path = Join(temp_folder_, entry.media_name);
    // Checked before anything is written. With a limit of 1000000 and 600000 bytes already copied,
    // a file of 500000 makes 1100000 and is refused, while a total equal to the limit is allowed.
    if (total > limit_) {
      close(source);
      Notice(kTextLimitExceeded, "", {std::to_string(limit_), std::to_string(total), std::to_string(limit_)});
      result = S_FALSE;
      break;
    }
    int target = -1;
    if (FAILED(qz::OpenDataFileAt(temp, entry.media_name, O_WRONLY | O_CREAT | O_TRUNC, 0644, &target))) target = -1;
    const bool copied = target >= 0 && CopyData(source, target);
    if (target >= 0) close(target);
    close(source);
    // Recorded even when the copy failed, since a partial file would otherwise keep
    // RemoveTempFolder from removing the directory.
    if (target >= 0) copied_files_.push_back(entry.media_name);
    if (!copied) {
      Notice(kTextCopyError,
             "Copy error.  An error occurred attempting to copy the file named %s to %s. Please ensure the source "
             "file is valid.",
             {source_path, target_path});
      break;
    }
    // The total grows only after a complete copy, so a file that failed is not counted twice when
    // it is tried again.
    running_total_ = total;
    entry.copied = true;
  }
  close(temp);
  if (drive >= 0) close(drive);
  if (result == S_OK && !found_any) {
    Notice(kTextNoFiles, "Did not find any files to transfer.  Please ensure the source disk contains files that "
                         "are indentified in the playlist.");
  }
  CheckForCompletion();
  return result;
}

// Deletes the files recorded by TransferFiles and then the folder. A file already gone is
// accepted, as after Commit has moved them out. The names are forgotten only at the end, so a
// failed call can be repeated.
HRESULT CMediaSession::RemoveTempFolder(std::string* error) {
  if (temp_folder_.empty()) return S_OK;
  for (const std::string& name : copied_files_) {
    if (unlink(Join(temp_folder_, name).c_str()) != 0 && errno != ENOENT) {
      *error = ErrnoText(errno);
      return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    }
  }
  if (rmdir(temp_folder_.c_str()) != 0 && errno != ENOENT) {
    *error = ErrnoText(errno);
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  copied_files_.clear();
  temp_folder_.clear();
  return S_OK;
}

// Replaces the inventory as a whole: the rows change inside a transaction, the old files move to a
// backup folder, the new ones move in, and the database commit comes last. Until then every step
// can be undone through fail. A failure leaves the state at all copied, so the commit can be tried
// again.
HRESULT CMediaSession::Commit(const DatabaseLogin& login, std::string* error) {
  if (state_ != kAllCopied) {
    *error = "The playlist's files are not all transferred";
    return E_UNEXPECTED;
  }
  qz::ComPtr<_Connection> connection;
  HRESULT hr = qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) {
    *error = "Unable to create an ADOConnection";
    return hr;
  }
  connection->put_CommandTimeout(command_timeout_s_);
  hr = connection->Open(qz::Bstr(login.dsn.c_str()), qz::Bstr(login.user.c_str()), qz::Bstr(login.password.c_str()), -1);
  if (FAILED(hr)) {
    *error = "Unable to open an ADOConnection";
    return hr;
  }
  std::vector<std::pair<std::string, std::string>> moved_out;  // (media path, backup path)
  std::vector<std::pair<std::string, std::string>> moved_in;   // (temp path, media path)
  std::string backup;
  bool in_transaction = false;
  auto fail = [&](const std::string& text, HRESULT failure) {
    *error = text;
    if (in_transaction) connection->RollbackTrans();
    // New files go back first, in reverse order, to free their names. If the old LMAIC00001.png
    // returned while the new one was still there, the rename would overwrite the new file.
    for (auto it = moved_in.rbegin(); it != moved_in.rend(); ++it) rename(it->second.c_str(), it->first.c_str());
    for (auto it = moved_out.rbegin(); it != moved_out.rend(); ++it) rename(it->second.c_str(), it->first.c_str());
    if (!backup.empty()) rmdir(backup.c_str());
    connection->Close();
    return FAILED(failure) ? failure : E_FAIL;
  };

  LONG level = 0;
  hr = connection->BeginTrans(&level);
  if (FAILED(hr)) return fail("Unable to begin a transaction", hr);
  in_transaction = true;
  hr = connection->Execute(qz::Bstr(u"DELETE FROM graphic_ads"), nullptr, static_cast<LONG>(adCmdText) | static_cast<LONG>(adExecuteNoRecords), nullptr);
  if (FAILED(hr)) return fail("Unable to empty graphic_ads", hr);
  // Repeats get a row as well, so the rows follow the playlist line by line. A media name such as
  // LMAIC00001.png has 14 characters, well within the parameter's 64.
  for (const PlaylistEntry& entry : playlist_) {
    qz::ComPtr<_Command> command;
    hr = qz::CreateInstance(CLSID_Command, &command, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) hr = command->putref_ActiveConnection(connection.Get());
    if (SUCCEEDED(hr)) hr = command->put_CommandText(qz::Bstr(u"usp_lma_add_graphic_ad"));
    qz::ComPtr<_Parameter> parameter;
    if (SUCCEEDED(hr))
      hr = command->CreateParameter(qz::Bstr(u"@file_name"), adVarWChar, adParamInput, 64,
                                    qz::Variant(qz::ToUtf16(entry.media_name).c_str()), &parameter);
    qz::ComPtr<Parameters> parameters;
    if (SUCCEEDED(hr)) hr = command->get_Parameters(&parameters);
    if (SUCCEEDED(hr)) hr = parameters->Append(parameter.Get());
    qz::ComPtr<_Recordset> rows;
    if (SUCCEEDED(hr)) hr = command->Execute(nullptr, nullptr, static_cast<LONG>(adCmdStoredProc) | static_cast<LONG>(adExecuteNoRecords), &rows);
    if (FAILED(hr)) return fail("Unable to insert the row of " + entry.media_name, hr);
  }

  // The previous inventory moves aside, the new files move in; the rows commit only when both moves are done.
  backup = Join(media_folder_, "Backup.XXXXXX");
  if (!mkdtemp(backup.data())) {
    // No folder was made, so the name is cleared to keep fail from trying to remove it.
    backup.clear();
    return fail("Unable to create the backup folder: " + ErrnoText(errno), E_FAIL);
  }
  for (const std::string& name : InventoryFiles(media_folder_)) {
    const std::string from = Join(media_folder_, name), to = Join(backup, name);
    if (rename(from.c_str(), to.c_str()) != 0) return fail("Unable to move a file named " + from + " to " + to + ".", E_FAIL);
    moved_out.emplace_back(from, to);
  }
  for (const PlaylistEntry& entry : playlist_) {
    // Repeats share the file of their first occurrence, which can be moved only once.
    if (entry.state != kToTransfer || !entry.copied) continue;
    const std::string from = Join(temp_folder_, entry.media_name), to = Join(media_folder_, entry.media_name);
    if (rename(from.c_str(), to.c_str()) != 0) return fail("Unable to move a file named " + from + " to " + to + ".", E_FAIL);
    moved_in.emplace_back(from, to);
  }
  hr = connection->CommitTrans();
  if (FAILED(hr)) return fail("Unable to commit the new inventory", hr);
  in_transaction = false;
  connection->Close();

  // Committed: the backup goes, then the temporary folder and the playlist.
  for (const auto& [media, saved] : moved_out) unlink(saved.c_str());
  // The new inventory is already in force, so failures while clearing up are ignored and do not
  // turn the commit into an error.
  rmdir(backup.c_str());
  std::string ignored;
  RemoveTempFolder(&ignored);
  playlist_.clear();
  state_ = kCommitted;
  return S_OK;
}

}  // namespace qz::lma
