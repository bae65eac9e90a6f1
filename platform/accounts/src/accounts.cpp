// The machine's accounts (see accounts/accounts.h).
#include "accounts/accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace qz::accounts {
namespace {

constexpr DWORD kErrorGroupNotFound = 2220;
constexpr DWORD kErrorUserExists = 2224;

HRESULT NoSuchAccount() { return HRESULT_FROM_WIN32(kErrorUserNotFound); }

// The recording backend's file, or empty for the real backend.
std::string RecordFile() {
  const char* setting = std::getenv(kAccountsVariable);
  if (!setting || std::strncmp(setting, "record:", 7) != 0 || !setting[7]) return {};
  return setting + 7;
}

// The real backend never changes the machine for a test: the sandbox's registry store marks such a process.
bool InTestSandbox() {
  const char* registry = std::getenv("QZ_REGISTRY");
  return registry && std::strstr(registry, "/qztest.") != nullptr;
}

void Wipe(std::string& text) {
  volatile char* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// ---- the recording backend -------------------------------------------------------------------------------

struct Table {
  std::vector<AccountInfo> accounts;
  struct Group {
    std::string name;
    std::vector<std::string> members;
  };
  std::vector<Group> groups;
  std::string running;  // the account the table says runs this process, or empty

  AccountInfo* FindAccount(std::string_view name) {
    for (AccountInfo& a : accounts)
      if (a.name == name) return &a;
    return nullptr;
  }
  Group* FindGroup(std::string_view name) {
    for (Group& g : groups)
      if (g.name == name) return &g;
    return nullptr;
  }
};

std::mutex table_lock;  // serialises the recording backend's read-change-write of its table

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');)
    if (!piece.empty()) out.push_back(piece);
  return out;
}

bool ReadTable(const std::string& file, Table* table) {
  std::ifstream in(file + ".table");
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind) || kind[0] == '#') continue;
    if (kind == "account") {
      AccountInfo a;
      if (!(words >> a.name >> a.uid >> a.primary_group)) continue;
      for (std::string flag; words >> flag;) {
        if (flag == "locked") a.disabled = true;
        if (flag == "expires") a.password_expires = true;
      }
      table->accounts.push_back(a);
    } else if (kind == "running") {
      words >> table->running;
    } else if (kind == "group") {
      Table::Group g;
      std::string members;
      if (!(words >> g.name)) continue;
      words >> members;
      g.members = SplitCommas(members);
      table->groups.push_back(g);
    }
  }
  return true;
}

bool WriteTable(const std::string& file, const Table& table) {
  const std::string path = file + ".table", temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const AccountInfo& a : table.accounts) {
      out << "account " << a.name << ' ' << a.uid << ' ' << a.primary_group << (a.disabled ? " locked" : "")
          << (a.password_expires ? " expires" : "") << '\n';
    }
    for (const Table::Group& g : table.groups) {
      out << "group " << g.name;
      for (size_t i = 0; i < g.members.size(); ++i) out << (i ? ',' : ' ') << g.members[i];
      out << '\n';
    }
    if (!table.running.empty()) out << "running " << table.running << '\n';
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool Record(const std::string& file, const std::string& line) {
  FILE* out = std::fopen(file.c_str(), "a");
  if (!out) return false;
  const bool ok = std::fprintf(out, "%s\n", line.c_str()) > 0;
  return std::fclose(out) == 0 && ok;
}

HRESULT RecordedChange(const std::string& file, const std::string& line, const std::function<HRESULT(Table&)>& change) {
  std::lock_guard lock(table_lock);
  Table table;
  ReadTable(file, &table);
  HRESULT hr = change(table);
  if (FAILED(hr)) return hr;
  if (!WriteTable(file, table) || !Record(file, line)) return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
  return S_OK;
}

std::optional<AccountInfo> RecordedAccount(const std::string& file, std::string_view name) {
  std::lock_guard lock(table_lock);
  Table table;
  ReadTable(file, &table);
  if (AccountInfo* a = table.FindAccount(name)) return *a;
  return std::nullopt;
}

// ---- the real backend ------------------------------------------------------------------------------------

// Runs a tool of the machine with `input` on its standard input and waits for it. The exit status, or -1
// when it could not run.
int RunTool(const std::vector<std::string>& args, std::string input) {
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  char path_variable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char locale_variable[] = "LC_ALL=C";
  char* envp[] = {path_variable, locale_variable, nullptr};
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    Wipe(input);
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(in[0]);
    close(in[1]);
    Wipe(input);
    return -1;
  }
  if (child == 0) {
    dup2(in[0], 0);
    execve(argv[0], argv.data(), envp);
    _exit(127);
  }
  close(in[0]);
  // A tool that ends without reading its input must not end this process with SIGPIPE.
  struct sigaction ignore{}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t done = 0;
  while (done < input.size()) {
    const ssize_t n = write(in[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  Wipe(input);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HRESULT ToolResult(int status) {
  if (status == 0) return S_OK;
  return status == -1 || status == 127 ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : E_FAIL;
}

AccountInfo FromPasswd(const passwd& pw) {
  AccountInfo info;
  info.name = pw.pw_name;
  info.uid = pw.pw_uid;
  if (const group* gr = getgrgid(pw.pw_gid)) info.primary_group = gr->gr_name;
  // The flags are in the shadow database, which only root reads; without it they read as clear.
  if (const spwd* sp = getspnam(pw.pw_name)) {
    info.disabled = sp->sp_pwdp && sp->sp_pwdp[0] == '!';
    info.password_expires = sp->sp_max >= 0 && sp->sp_max < 99999;
  }
  return info;
}

bool GroupExists(std::string_view name) { return getgrnam(std::string(name).c_str()) != nullptr; }

}  // namespace

bool IsValidAccountName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  const char first = name[0];
  if (!((first >= 'a' && first <= 'z') || first == '_')) return false;
  for (char c : name.substr(1)) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) return false;
  }
  return true;
}

HRESULT LookUpAccount(std::string_view name, AccountInfo* info) {
  if (!IsValidAccountName(name) || !info) return E_INVALIDARG;
  if (const std::string file = RecordFile(); !file.empty()) {
    auto found = RecordedAccount(file, name);
    if (!found) return NoSuchAccount();
    *info = *found;
    return S_OK;
  }
  const passwd* pw = getpwnam(std::string(name).c_str());
  if (!pw) return NoSuchAccount();
  *info = FromPasswd(*pw);
  return S_OK;
}

HRESULT CurrentAccount(AccountInfo* info) {
  if (!info) return E_INVALIDARG;
  const uid_t uid = geteuid();
  if (const std::string file = RecordFile(); !file.empty()) {
    std::lock_guard lock(table_lock);
    Table table;
    ReadTable(file, &table);
    if (!table.running.empty()) {
      const AccountInfo* a = table.FindAccount(table.running);
      if (!a) return NoSuchAccount();
      *info = *a;
      return S_OK;
    }
    for (const AccountInfo& a : table.accounts) {
      if (a.uid == uid) {
        *info = a;
        return S_OK;
      }
    }
    return NoSuchAccount();
  }
  const passwd* pw = getpwuid(uid);
  if (!pw) return NoSuchAccount();
  *info = FromPasswd(*pw);
  return S_OK;
}

HRESULT AccountGroups(std::string_view name, std::vector<std::string>* groups) {
  if (!IsValidAccountName(name) || !groups) return E_INVALIDARG;
  groups->clear();
  auto add = [&](const std::string& group) {
    if (!group.empty() && std::find(groups->begin(), groups->end(), group) == groups->end()) groups->push_back(group);
  };
  if (const std::string file = RecordFile(); !file.empty()) {
    std::lock_guard lock(table_lock);
    Table table;
    ReadTable(file, &table);
    const AccountInfo* account = table.FindAccount(name);
    if (!account) return NoSuchAccount();
    add(account->primary_group);
    for (const Table::Group& g : table.groups) {
      if (std::find(g.members.begin(), g.members.end(), name) != g.members.end()) add(g.name);
    }
    return S_OK;
  }
  const std::string account(name);
  const passwd* pw = getpwnam(account.c_str());
  if (!pw) return NoSuchAccount();
  const gid_t primary = pw->pw_gid;
  int count = 64;
  std::vector<gid_t> ids(static_cast<size_t>(count));
  if (getgrouplist(account.c_str(), primary, ids.data(), &count) < 0) {
    ids.resize(static_cast<size_t>(count));
    if (getgrouplist(account.c_str(), primary, ids.data(), &count) < 0) return E_FAIL;
  }
  ids.resize(static_cast<size_t>(count));
  if (const group* gr = getgrgid(primary)) add(gr->gr_name);
  for (gid_t id : ids) {
    if (const group* gr = getgrgid(id)) add(gr->gr_name);
  }
  return S_OK;
}

HRESULT IsAccountInGroup(std::string_view name, std::string_view group, bool* member) {
  if (!member || !IsValidAccountName(group)) return E_INVALIDARG;
  *member = false;
  std::vector<std::string> groups;
  HRESULT hr = AccountGroups(name, &groups);
  if (FAILED(hr)) return hr;
  *member = std::find(groups.begin(), groups.end(), group) != groups.end();
  return S_OK;
}

HRESULT CreateAccount(std::string_view name) {
  if (!IsValidAccountName(name)) return E_INVALIDARG;
  const std::string account(name);
  if (const std::string file = RecordFile(); !file.empty()) {
    return RecordedChange(file, "useradd " + account, [&](Table& table) {
      if (table.FindAccount(name)) return HRESULT_FROM_WIN32(kErrorUserExists);
      unsigned uid = 1000;
      for (const AccountInfo& a : table.accounts) uid = std::max(uid, a.uid + 1);
      // A new account's password is locked until one is set, as useradd leaves it.
      table.accounts.push_back(AccountInfo{account, uid, account, true, false});
      if (!table.FindGroup(account)) table.groups.push_back({account, {}});
      return S_OK;
    });
  }
  if (InTestSandbox()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (getpwnam(account.c_str())) return HRESULT_FROM_WIN32(kErrorUserExists);
  return ToolResult(
      RunTool({"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", "--", account}, {}));
}

HRESULT SetAccountPassword(std::string_view name, std::string_view password) {
  if (!IsValidAccountName(name)) return E_INVALIDARG;
  // chpasswd reads "name:password" lines: a line end in the password would start another line.
  if (password.find_first_of("\n\r") != std::string_view::npos) return E_INVALIDARG;
  const std::string account(name);
  if (const std::string file = RecordFile(); !file.empty()) {
    return RecordedChange(file, "chpasswd " + account, [&](Table& table) {
      return table.FindAccount(name) ? S_OK : NoSuchAccount();
    });
  }
  if (InTestSandbox()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!getpwnam(account.c_str())) return NoSuchAccount();
  std::string line = account + ":";
  line.append(password);
  line += "\n";
  return ToolResult(RunTool({"/usr/sbin/chpasswd"}, std::move(line)));
}

HRESULT EnableAccount(std::string_view name) {
  if (!IsValidAccountName(name)) return E_INVALIDARG;
  const std::string account(name);
  if (const std::string file = RecordFile(); !file.empty()) {
    HRESULT hr = RecordedChange(file, "unlock " + account, [&](Table& table) {
      AccountInfo* a = table.FindAccount(name);
      if (!a) return NoSuchAccount();
      a->disabled = false;
      return S_OK;
    });
    if (FAILED(hr)) return hr;
    return RecordedChange(file, "never-expire " + account, [&](Table& table) {
      AccountInfo* a = table.FindAccount(name);
      if (!a) return NoSuchAccount();
      a->password_expires = false;
      return S_OK;
    });
  }
  if (InTestSandbox()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!getpwnam(account.c_str())) return NoSuchAccount();
  HRESULT hr = ToolResult(RunTool({"/usr/sbin/usermod", "--unlock", "--", account}, {}));
  HRESULT expiry = ToolResult(RunTool({"/usr/bin/chage", "--maxdays", "-1", "--", account}, {}));
  return FAILED(hr) ? hr : expiry;
}

HRESULT AddAccountToGroup(std::string_view name, std::string_view group) {
  if (!IsValidAccountName(name) || !IsValidAccountName(group)) return E_INVALIDARG;
  const std::string account(name), group_name(group);
  if (const std::string file = RecordFile(); !file.empty()) {
    return RecordedChange(file, "gpasswd -a " + account + " " + group_name, [&](Table& table) {
      if (!table.FindAccount(name)) return NoSuchAccount();
      Table::Group* g = table.FindGroup(group);
      if (!g) return HRESULT_FROM_WIN32(kErrorGroupNotFound);
      if (std::find(g->members.begin(), g->members.end(), account) == g->members.end()) g->members.push_back(account);
      return S_OK;
    });
  }
  if (InTestSandbox()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  if (!getpwnam(account.c_str())) return NoSuchAccount();
  if (!GroupExists(group)) return HRESULT_FROM_WIN32(kErrorGroupNotFound);
  return ToolResult(RunTool({"/usr/bin/gpasswd", "--add", account, group_name}, {}));
}

}  // namespace qz::accounts
