// qzdb, the site database tool for operators and tests (see kHelp for its command line and output).
#include "base/asciicase.h"
#include "ado/dberror.h"
#include "ado/execcall.h"
#include "ado/procedure.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/paths.h"
#include "base/refusal.h"
#include "base/utf.h"

#include <cerrno>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <memory>
#include <iostream>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* kUsage =
    "usage: qzdb create FILE\n"
    "       qzdb exec FILE \"COMMAND TEXT\" | SCRIPT.sql | -\n"
    "       qzdb --help | --version\n";

constexpr const char* kHelp =
    "\n"
    "  create FILE   creates the SQLite site database FILE, or upgrades it, from the site database folder\n"
    "                (<bin>/../db): the schema steps it lacks, and every stored procedure again\n"
    "  exec FILE TEXT  runs a command text against FILE: SQL, or `exec usp_name 'a', 1, @p = NULL` for a\n"
    "                stored procedure; TEXT may also name a file ending in .sql, or be - for standard input\n"
    "\n"
    "Each result set prints as a line of column names and one line per row, fields separated by tabs; NULL\n"
    "prints as NULL, dates as YYYY-MM-DD HH:MM:SS.SSS, bytes as 0x.. hex, and a tab, line break or backslash\n"
    "inside a value as \\t, \\n, \\r, \\\\. Result sets are separated by an empty line. After the result sets of\n"
    "a procedure come its output parameters and its return value (RETURN_VALUE), as one more set of one row.\n"
    "The number of rows changed goes to standard error, and so does what the answer of a named-event call\n"
    "(qz_set_event, qz_pulse_event, qz_reset_event) means: 0 done, a running service holds the event; 1 no\n"
    "running service holds it (nothing waits for it now); any other number the failure's HRESULT.\n"
    "\n"
    "An account that may read FILE but not write it (an operator: the site's accounts write the site\n"
    "database) reads it as its writers last committed it, taking no lock they could wait on; its changes are\n"
    "refused, and the message gives the line that runs them as root. An account of the site's group that may\n"
    "not read FILE at all (where the site's accounts alone read it) still runs a text that needs none of its\n"
    "tables, such as a named-event call; any other is refused for FILE, with the line that runs it as root.\n"
    "\n"
    "Exit status: 0 on success, 1 when the database or a file reports a failure (on standard error), 2 for\n"
    "bad usage.\n";

// SQLite's answer to a change on a connection that may only read.
constexpr int32_t kSqliteReadOnly = 8;

int Usage(const char* problem) {
  std::fprintf(stderr, "qzdb: %s\n%s", problem, kUsage);
  return 2;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "qzdb: %s\n", text.c_str());
  return 1;
}

std::string Escape(const std::u16string& text) {
  std::string out;
  for (char c : qz::ToUtf8(text)) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

void PrintLine(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += fields[i];
  }
  line += '\n';
  std::fputs(line.c_str(), stdout);
}

// The refusal of a file this account may not open (it is there, or a directory on the way hides it): the
// cause and the remedy. When the file itself is what refuses (the site database of the package's modes, which
// the site's accounts alone read), the remedy is the command as root, as typed: its arguments are as_root.
int RefuseOpen(const std::string& file, int access, const std::vector<std::string>& as_root = {}) {
  const int error = errno;
  const auto barrier = qz::FindBarrier(file, access);
  std::string text = "cannot open " + file + ": " + (barrier ? qz::BarrierText(*barrier) : std::strerror(error));
  if (barrier && !barrier->directory && !as_root.empty()) text += "; as root: " + qz::AsRootCommand("qzdb", as_root);
  return Fail(text);
}

// The refusal of a change by an account that may only read the file, with the line that makes it as root.
int RefuseChange(const std::string& file, const std::vector<std::string>& args) {
  struct stat st {};
  const auto barrier = qz::FindBarrier(file, W_OK);
  std::string who = "root and the site's accounts";
  if (::stat(file.c_str(), &st) == 0 && barrier) who += " (group " + barrier->group_name + ")";
  return Fail(file + " is written only by " + who + ": " + qz::CallerName() +
              " may read it, and nothing was changed; as root: " + qz::AsRootCommand("qzdb", args));
}

// Whether this account may read the file but not write it (the file is there).
bool ReadsOnly(const std::string& file) {
  return ::access(file.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS) &&
         ::access(file.c_str(), R_OK) == 0;
}

// What a named-event call's answer means, for the column of such a call ("qz_set_event('x52_reload')").
void ExplainEventAnswers(const qz::ado::ExecResult& result) {
  for (const auto& set : result.sets) {
    for (size_t c = 0; c < set.columns.size(); ++c) {
      const std::string column = qz::ToUtf8(set.columns[c].name);
      std::string lower = column;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      if (lower.rfind("qz_set_event(", 0) != 0 && lower.rfind("qz_pulse_event(", 0) != 0 &&
          lower.rfind("qz_reset_event(", 0) != 0)
        continue;
      for (const auto& row : set.rows) {
        if (c >= row.size()) continue;
        const std::string answer = qz::ToUtf8(row[c].ToDisplayText());
        const char* meaning = answer == "0" ? "done: a running service holds the event"
                              : answer == "1" ? "no running service holds the event: nothing waits for it now "
                                                "(start the service, then ask again)"
                                              : "failed (the number is the failure's HRESULT)";
        std::fprintf(stderr, "qzdb: %s = %s: %s\n", column.c_str(), answer.c_str(), meaning);
      }
    }
  }
}

int Create(const std::string& file) {
  if (::access(file.c_str(), F_OK) != 0 && errno == EACCES) return RefuseOpen(file, R_OK | W_OK);
  if (ReadsOnly(file) || (::access(file.c_str(), R_OK | W_OK) != 0 && errno == EACCES))
    return RefuseChange(file, {"create", file});
  auto r = qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
  if (r.created) {
    std::printf("%s: created, schema version %d, %d schema steps applied, %d procedures loaded\n", file.c_str(),
                r.version, r.stepsApplied, r.proceduresLoaded);
  } else if (r.stepsApplied == 0) {
    std::printf("%s: up to date, schema version %d, %d procedures loaded\n", file.c_str(), r.version,
                r.proceduresLoaded);
  } else {
    std::printf("%s: upgraded from schema version %d to %d, %d schema steps applied, %d procedures loaded\n",
                file.c_str(), r.previousVersion, r.version, r.stepsApplied, r.proceduresLoaded);
  }
  return 0;
}

// The declared parameters of a stored procedure; none when the database does not know it (the call then
// reports that).
std::vector<qz::ado::ProcParamDecl> DeclaredParameters(qz::ado::Session& session, std::u16string_view name) {
  qz::ado::ExecResult procedures;
  try {
    procedures = session.ExecuteText(u"SELECT name, params FROM qz_procedures");
  } catch (const qz::ado::DbError&) {
    return {};
  }
  for (const auto& set : procedures.sets)
    for (const auto& row : set.rows)
      if (row.size() == 2 && qz::EqualsIgnoringAsciiCase(row[0].ToDisplayText(), name))
        return qz::ado::ParseParamList(row[1].IsNull() ? u"" : row[1].ToDisplayText());
  return {};
}

void PrintSet(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows, bool* first) {
  if (!*first) std::fputs("\n", stdout);
  *first = false;
  PrintLine(header);
  for (const auto& row : rows) PrintLine(row);
}

int ExecOn(std::unique_ptr<qz::ado::Session> session, const std::string& text) {
  const std::u16string command = qz::ToUtf16(text);
  qz::ado::ExecResult result;
  std::vector<qz::ado::ProcArg> args;
  std::vector<std::pair<size_t, std::u16string>> outputs;  // the output arguments and their names, in order
  const auto call = qz::ado::ParseExecCall(command);
  if (call) {
    size_t positional = 0;
    for (auto& a : call->args) {
      qz::ado::ProcArg p;
      if (a.name.empty()) ++positional;
      p.name = std::move(a.name);
      p.value = std::move(a.value);
      args.push_back(std::move(p));
    }
    // Every output parameter is asked for: the one the text supplies keeps its value, one it leaves out
    // starts from its default (one without a default stays left out, for the procedure to report).
    const auto params = DeclaredParameters(*session, call->baseName);
    for (size_t i = 0; i < params.size(); ++i) {
      if (!params[i].output) continue;
      size_t index = args.size();
      if (i < positional) {
        index = i;
      } else {
        for (size_t j = positional; j < args.size(); ++j)
          if (qz::EqualsIgnoringAsciiCase(args[j].name, params[i].name)) index = j;
      }
      if (index == args.size()) {
        if (!params[i].defaultValue) continue;
        qz::ado::ProcArg p;
        p.name = params[i].name;
        p.value = *params[i].defaultValue;
        args.push_back(std::move(p));
      }
      args[index].direction = adParamInputOutput;
      outputs.emplace_back(index, params[i].name);
    }
    qz::ado::ProcArg returned;
    returned.direction = adParamReturnValue;
    args.push_back(returned);
    result = session->CallProcedure(call->baseName, args);
  } else {
    result = session->ExecuteText(command);
  }
  bool first = true;
  for (const auto& set : result.sets) {
    std::vector<std::string> header;
    for (const auto& c : set.columns) header.push_back(Escape(c.name));
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : set.rows) {
      rows.emplace_back();
      for (const auto& v : row) rows.back().push_back(Escape(v.ToDisplayText()));
    }
    PrintSet(header, rows, &first);
  }
  if (call) {
    std::vector<std::string> header, values;
    for (const auto& [index, name] : outputs) {
      header.push_back(Escape(name));
      values.push_back(Escape(args[index].value.ToDisplayText()));
    }
    header.push_back("RETURN_VALUE");
    values.push_back(Escape(args.back().value.ToDisplayText()));
    PrintSet(header, {values}, &first);
  }
  std::fflush(stdout);
  ExplainEventAnswers(result);
  if (result.recordsAffected >= 0) std::fprintf(stderr, "(%lld rows affected)\n", static_cast<long long>(result.recordsAffected));
  return 0;
}

// For an account that may not read the file at all (an operator, where the site's accounts alone read the site
// database): a text that needs none of its tables (a named-event call, the operator's wake-up) runs on an empty
// database of its own; any other is refused for the file.
int ExecWithoutTheFile(const std::string& file, const std::string& text, const std::string& given) {
  const int error = errno;
  try {
    return ExecOn(qz::ado::OpenSqliteScratch(30), text);
  } catch (const qz::ado::DbError&) {
    errno = error;
    return RefuseOpen(file, R_OK, {"exec", file, given});
  }
}

int Exec(const std::string& file, const std::string& text, const std::string& given) {
  struct stat st {};
  if (::access(file.c_str(), R_OK) != 0 && errno == EACCES)
    return ::stat(file.c_str(), &st) == 0 ? ExecWithoutTheFile(file, text, given) : RefuseOpen(file, R_OK);
  const bool reads_only = ReadsOnly(file);
  try {
    return ExecOn(reads_only ? qz::ado::OpenSqliteSnapshot(file, 30) : qz::ado::OpenSqliteSession(file, 30), text);
  } catch (const qz::ado::DbError& e) {
    if (!reads_only || (e.nativeError() & 0xFF) != kSqliteReadOnly) throw;
    return RefuseChange(file, {"exec", file, given});
  }
}

// The command text an exec argument stands for: itself, standard input ("-"), or the contents of a file
// whose name ends in .sql.
bool CommandText(const std::string& arg, std::string* text, int* status) {
  std::stringstream buf;
  if (arg == "-") {
    buf << std::cin.rdbuf();
    *text = buf.str();
    return true;
  }
  const bool script = arg.size() > 4 && strcasecmp(arg.c_str() + arg.size() - 4, ".sql") == 0 &&
                      arg.find_first_of(" \t\r\n'") == std::string::npos;
  if (!script) {
    *text = arg;
    return true;
  }
  // A named pipe or a link on the way is refused at once (standard input is "-").
  std::u16string why;
  if (FAILED(qz::ReadNamedFile(arg, text, &why))) {
    *status = Fail("cannot read " + arg + ": " + qz::ToUtf8(why));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string command = argc > 1 ? argv[1] : "";
    if (argc == 2 && command == "--version") {
      std::printf("qzdb %s\n", QZ_VERSION_TEXT);
      return 0;
    }
    if (argc == 2 && (command == "--help" || command == "-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (argc < 2) return Usage("a command is needed");
    if (command == "create") {
      if (argc != 3) return Usage("create takes one FILE");
      return Create(argv[2]);
    }
    if (command == "exec") {
      if (argc != 4) return Usage("exec takes FILE and a command text, a .sql file or -");
      std::string text;
      int status = 0;
      if (!CommandText(argv[3], &text, &status)) return status;
      return Exec(argv[2], text, argv[3]);
    }
    return Usage(("unknown command '" + command + "'").c_str());
  } catch (const qz::ado::DbError& e) {
    std::string state = qz::ToUtf8(e.sqlState());
    std::fprintf(stderr, "qzdb: %s%s%s%s\n", e.what(), state.empty() ? "" : " [", state.c_str(), state.empty() ? "" : "]");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzdb: %s\n", e.what());
    return 1;
  }
}
