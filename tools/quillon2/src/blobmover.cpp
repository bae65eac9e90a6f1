// The blob mover's operations; see blobmover.h.
#include "blobmover.h"

#include "base/lasterror.h"
#include "base/paths.h"
#include "base/utf.h"
#include "glogwriter.h"
#include "godbc.h"
#include "ado/odbcheaders.h"
#include "regman.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <random>
#include <vector>

namespace qz::quillon {

namespace {

using Log = GLogWriter;

// A short read or write that left errno unset counts as an I/O failure.
HRESULT FromErrno(int err) { return qz::HResultFromErrno(err == 0 ? EIO : err); }

// An argument as 8-bit text: null and too long are told apart by the caller.
std::string Narrow(std::u16string_view text, bool blank_is_empty) {
  if (blank_is_empty && !text.empty() && text[0] == u' ') return {};
  return qz::ToUtf8(text);
}

// Splits a POSIX path into its components: empty and "." dropped; false for "..", a NUL or a relative path.
bool Components(const std::string& path, std::vector<std::string>* out) {
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  out->clear();
  size_t at = 1;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(at, end - at);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out->push_back(part);
    at = end + 1;
  }
  return true;
}

// A path from the database or the registry as a POSIX path: Windows form through the path mapper, a POSIX
// path as it is (a backslash in it separates as well); anything else is refused.
HRESULT ToPosix(const std::string& text, std::string* out) {
  const std::u16string wide = qz::ToUtf16(text);
  if (qz::IsWindowsFormPath(wide)) return qz::MapPath(wide, out);
  if (!text.empty() && text[0] == '/') {
    *out = text;
    for (char& c : *out)
      if (c == '\\') c = '/';
    return S_OK;
  }
  return E_ACCESSDENIED;
}

// The file's directory, opened by walking down from the FileRoots entry that holds it without following a
// link, and the file's name in it.
struct Place {
  int dir = -1;
  std::string name;
  std::string shown;  // the mapped path, for the log
  ~Place() {
    if (dir >= 0) close(dir);
  }
};

HRESULT FindPlace(const std::string& directory, const std::string& file, Place* place) {
  std::string joined = directory;
  if (joined.empty() || (joined.back() != '\\' && joined.back() != '/')) joined += '\\';
  joined += file;
  std::string mapped;
  HRESULT hr = ToPosix(joined, &mapped);
  place->shown = SUCCEEDED(hr) ? mapped : joined;
  std::vector<std::string> parts;
  if (FAILED(hr) || !Components(mapped, &parts) || parts.empty()) return E_ACCESSDENIED;
  std::vector<std::u16string> roots;
  {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, kQuillonKey) == ERROR_SUCCESS)
      qz::RegReadMultiString(key.Get(), u"FileRoots", &roots);
  }
  for (const std::u16string& root : roots) {
    std::string root_path;
    std::vector<std::string> root_parts;
    if (root.empty() || FAILED(ToPosix(qz::ToUtf8(root), &root_path)) || !Components(root_path, &root_parts))
      continue;
    if (root_parts.size() >= parts.size() || !std::equal(root_parts.begin(), root_parts.end(), parts.begin()))
      continue;
    // The root itself is the site's setting and is opened as configured; below it nothing is a link.
    int fd = open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    for (size_t i = root_parts.size(); i + 1 < parts.size(); ++i) {
      const int next = openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int err = errno;
      close(fd);
      if (next < 0) return err == ELOOP || err == ENOTDIR ? E_ACCESSDENIED : FromErrno(err);
      fd = next;
    }
    place->dir = fd;
    place->name = parts.back();
    return S_OK;
  }
  return E_ACCESSDENIED;
}

// Writes all of data; false with errno on failure.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to size bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadBlock(int fd, uint8_t* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// One call's value store, connection and log, made and destroyed together.
struct Call {
  const char* method;
  RegMan store;
  GODBC db;
  Log log;
  std::string driver, server, uid, pwd, sql;

  explicit Call(const char* name) : method(name) {}

  // The text "Quillon.<method>(): " that starts each message.
  std::string Where() const { return std::string(kAppName) + "." + method + "(): "; }

  // Converts and checks the arguments, connects, sets up the log and runs the query. S_OK when the query ran.
  HRESULT Start(const MoverArguments& args) {
    const std::pair<const char*, std::u16string_view> texts[] = {
        {"dbWDriver", args.driver}, {"dbWServer", args.server}, {"dbWUid", args.uid},
        {"dbWPwd", args.pwd},       {"szWSQLString", args.sql}};
    for (const auto& [name, text] : texts) {
      if (text.size() > kMaxArgumentLength) {
        log << Where() << name << " is longer than 254 characters, terminating." << Log::kError;
        return E_INVALIDARG;
      }
    }
    driver = Narrow(args.driver, true);
    server = Narrow(args.server, true);
    uid = Narrow(args.uid, true);
    pwd = Narrow(args.pwd, true);
    sql = Narrow(args.sql, false);

    if (store.SetKey(kQuillonBranch, kQuillonApplication, kQuillonRoot)) store.Read();
    db.SetExtraAttributes(store["add_dsn"].Text());
    db.Connect(driver, server, uid, pwd);
    log.SetUp(kAppName, &db, args.log_id == 0);
    if (args.log_id != 0) log.SetLogId(args.log_id);
    if (db.Connected())
      log << Where() << "Connection to " << server << " using login " << uid << " successfull." << Log::kInfo;
    if (!db.Execute(sql)) {
      log << db.LastError() << Log::kError;
      log << Where() << "Could not execute SQL: " << sql << ", terminating." << Log::kError;
      return E_FAIL;
    }
    log << Where() << "Executed SQL: " << sql << " successfully." << Log::kInfo;
    return S_OK;
  }

  // The query's first row: S_OK, or the failure logged.
  HRESULT FirstRow() {
    if (db.Fetch()) return S_OK;
    log << Where() << "No records returned for the query, terminating." << Log::kError;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }

  // The file's place from the row's directory and name: S_OK; an empty directory (*logged set); or the failure
  // to find the place, which the caller logs with what it was about to do.
  HRESULT FilePlace(Place* place, bool* logged) {
    *logged = false;
    const std::string directory = db[0].Text();
    if (directory.empty()) {
      log << Where() << "Invalid File Path, terminating." << Log::kError;
      *logged = true;
      return E_INVALIDARG;
    }
    return FindPlace(directory, db[1].Text(), place);
  }
};



std::string TemporaryName(const std::string& name) {
  static thread_local std::mt19937 random{std::random_device{}()};
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  return "." + name + ".quillon-" + suffix;
}

// Finds a word (letters on neither side) without regard to case, from position from.
size_t FindWord(std::string_view text, std::string_view word, size_t from = 0) {
  auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t at = from; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (size_t i = 0; i < word.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(text[at + i])) == word[i];
    if (!same) continue;
    if (at > 0 && letter(text[at - 1])) continue;
    if (at + word.size() < text.size() && letter(text[at + word.size()])) continue;
    return at;
  }
  return std::string_view::npos;
}

std::string Quoted(std::string_view name, std::string_view quote) {
  std::string out(quote);
  for (char c : name) {
    out += c;
    if (std::string_view(&c, 1) == quote) out += c;
  }
  return out + std::string(quote);
}

}  // namespace

std::string UpdateStatementFor(std::string_view query, std::string_view image_column, std::string_view quote,
                               int fold_case) {
  const size_t from = FindWord(query, "from");
  if (from == std::string_view::npos) return {};
  const size_t where = FindWord(query, "where", from + 4);
  if (where == std::string_view::npos) return {};
  std::string_view table = query.substr(from + 4, where - from - 4);
  while (!table.empty() && std::isspace(static_cast<unsigned char>(table.front()))) table.remove_prefix(1);
  while (!table.empty() && std::isspace(static_cast<unsigned char>(table.back()))) table.remove_suffix(1);
  std::string name;
  if (table.size() >= 2 && table.front() == '"' && table.back() == '"') {
    // A quoted identifier: its name, with doubled quotes inside taken as one.
    for (size_t i = 1; i + 1 < table.size(); ++i) {
      if (table[i] == '"') {
        if (i + 2 >= table.size() || table[i + 1] != '"') return {};
        ++i;
      }
      name += table[i];
    }
    if (name.empty()) return {};
  } else {
    if (table.empty() || std::isdigit(static_cast<unsigned char>(table.front()))) return {};
    for (char c : table) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
      name += fold_case == SQL_IC_LOWER   ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
              : fold_case == SQL_IC_UPPER ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                          : c;
    }
  }
  std::string_view condition = query.substr(where);
  if (condition.find_first_not_of(" \t\r\n", 5) == std::string_view::npos) return {};
  if (image_column.empty()) return {};
  return "update " + Quoted(name, quote) + " set " + Quoted(image_column, quote) + " = ? " + std::string(condition);
}

HRESULT ExtractDataToFile(const MoverArguments& args) {
  Call call("ExtractDataToFile");
  HRESULT hr = call.Start(args);
  if (FAILED(hr)) return hr;
  GODBC& db = call.db;
  Log& log = call.log;
  const std::string where = call.Where();
  if (FAILED(hr = call.FirstRow())) return hr;
  db[2].SetBinaryBuffer(kBlockSize);
  Place place;
  bool logged = false;
  hr = call.FilePlace(&place, &logged);
  if (logged) return hr;
  if (FAILED(hr)) {
    log << where << "Could not open file: " << place.shown
        << (hr == E_ACCESSDENIED ? " (outside the allowed file roots or through a link)" : "") << ", terminating."
        << Log::kError;
    return hr;
  }
  const std::string temporary = TemporaryName(place.name);
  int fd = -1;
  const HRESULT opened = qz::OpenDataFileAt(place.dir, temporary, O_WRONLY | O_CREAT | O_EXCL, 0644, &fd);
  if (FAILED(opened)) {
    log << db.LastError() << Log::kError;
    log << where << "Could not open file: " << place.shown << ", terminating." << Log::kError;
    return opened;
  }
  // The new file keeps the permissions of the one it replaces.
  struct stat old {};
  if (fstatat(place.dir, place.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
    fchmod(fd, old.st_mode & 07777);
  log << where << "Opened file: " << place.shown << " successfully." << Log::kInfo;

  bool file_error = false;
  int write_errno = 0;
  bool last = false;
  while (!file_error && db.GetImageBlock(2)) {
    const bool more = db.Status() == GODBC::kBlockMore;
    const size_t length = more ? kBlockSize : static_cast<size_t>(std::max<SQLLEN>(db.LastBlockLength(), 0));
    if (!WriteAll(fd, db[2].Buffer(), length)) {
      write_errno = errno;
      file_error = true;
      log << db.LastError() << Log::kError;
      log << where << "Error writing to file: " << place.shown << ", terminating." << Log::kError;
    } else if (!more) {
      last = true;
      break;
    }
  }
  if (last && fsync(fd) != 0) {
    write_errno = errno;
    file_error = true;
  }
  if (close(fd) != 0 && last && !file_error) {
    write_errno = errno;
    file_error = true;
  }
  if (last && !file_error && renameat(place.dir, temporary.c_str(), place.dir, place.name.c_str()) != 0) {
    write_errno = errno;
    file_error = true;
  }
  if (last && !file_error) {
    log << where << "File extracted successfully." << Log::kInfo;
    return S_OK;
  }
  // The target keeps what it held before.
  unlinkat(place.dir, temporary.c_str(), 0);
  log << db.LastError() << Log::kError;
  if (file_error) {
    log << where << "File Error, terminating. " << Log::kError;
    return FromErrno(write_errno);
  }
  if (db.Status() == GODBC::kBlockNull) {
    log << where << "Null Data, terminating. " << Log::kError;
  } else {
    log << where << "Data Error, terminating. " << Log::kError;
  }
  return E_FAIL;
}

HRESULT PutFileIntoDB(const MoverArguments& args) {
  Call call("PutFileIntoDB");
  HRESULT hr = call.Start(args);
  if (FAILED(hr)) return hr;
  GODBC& db = call.db;
  Log& log = call.log;
  const std::string where = call.Where();
  const SQLUSMALLINT fold = db.IdentifierCase();
  const std::string statement =
      UpdateStatementFor(call.sql, db.ColumnName(2), db.IdentifierQuote(),
                         fold == SQL_IC_LOWER || fold == SQL_IC_UPPER ? static_cast<int>(fold) : 0);
  if (FAILED(hr = call.FirstRow())) return hr;
  if (statement.empty()) {
    log << where << "The query must name one table between from and where, and a condition: " << call.sql
        << ", terminating." << Log::kError;
    return E_INVALIDARG;
  }
  Place place;
  bool logged = false;
  hr = call.FilePlace(&place, &logged);
  if (logged) return hr;
  int fd = -1;
  if (SUCCEEDED(hr)) {
    // A named pipe or device at the name is refused without being waited on.
    hr = qz::OpenDataFileAt(place.dir, place.name, O_RDONLY, 0, &fd);
    if (hr == qz::kNotARegularFile) hr = E_ACCESSDENIED;
  }
  if (FAILED(hr)) {
    log << db.LastError() << Log::kError;
    log << where << "Could not open file: " << place.shown
        << (hr == E_ACCESSDENIED ? " (outside the allowed file roots, through a link or not a file)" : "")
        << ", terminating." << Log::kError;
    return hr;
  }
  log << where << "Opened file: " << place.shown << " successfully." << Log::kInfo;

  std::vector<uint8_t> block(kBlockSize);
  db.RenewStatement();
  db.BindParameters(1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 0, 0, block.data(),
                    static_cast<SQLLEN>(block.size()), SQL_LEN_DATA_AT_EXEC(0));
  // Exactly one row or none: the update runs in a transaction of its own.
  db.SetAutoCommit(false);
  auto finish = [&](bool commit) {
    db.EndTransaction(commit);
    db.SetAutoCommit(true);
  };
  if (!db.ExecDirect(statement)) {
    close(fd);
    log << db.LastError() << Log::kError;
    log << where << "Could not execute SQL: " << statement << ", terminating." << Log::kError;
    finish(false);
    return E_FAIL;
  }
  log << where << "executed SQL: " << statement << " successfully." << Log::kInfo;

  bool read_error = false;
  if (db.Status() == GODBC::kBlockMore && db.ParamData() && db.Status() == GODBC::kBlockMore) {
    // Full blocks until the end of the file, then the last (maybe empty) one; the statement runs then.
    bool first = true;
    for (;;) {
      const ssize_t got = ReadBlock(fd, block.data(), block.size());
      if (got < 0) {
        read_error = true;
        break;
      }
      // An empty block is sent only for an empty file: after a full block the end needs no data of its own
      // (a driver may refuse an empty piece then).
      if ((got > 0 || first) && !db.PutImageBlock(block.data(), got)) break;
      first = false;
      if (static_cast<size_t>(got) < block.size()) {
        // The end of the file: the statement runs now.
        db.ParamData();
        break;
      }
    }
  }
  const int read_errno = errno;
  close(fd);
  if (read_error) {
    log << db.LastError() << Log::kError;
    log << where << "Error reading file: " << place.shown << ", terminating." << Log::kError;
    finish(false);
    return FromErrno(read_errno);
  }
  if (db.Status() != GODBC::kBlockDone) {
    log << db.LastError() << Log::kError;
    log << where << (db.Status() == GODBC::kBlockNull ? "Null Data, terminating." : "Data Error, terminating.")
        << Log::kError;
    finish(false);
    return E_FAIL;
  }
  const SQLLEN rows = db.RowCount();
  if (rows != 1) {
    finish(false);
    log << where << "The update would change " << static_cast<int32_t>(rows)
        << " rows, not one; nothing was changed, terminating." << Log::kError;
    return E_FAIL;
  }
  finish(true);
  log << where << "File assimilation succeeded." << Log::kInfo;
  return S_OK;
}

}  // namespace qz::quillon
