// qzdb, the site database tool for operators and tests:
//
//   qzdb create FILE           creates FILE, or upgrades it, from the site database folder (<bin>/../db)
//   qzdb exec FILE "TEXT"      runs a command text (SQL, or `exec usp_name 'a', 1`) and prints each result
//                              set as a header line of column names and one line per row, fields separated
//                              by tabs; NULL prints as NULL, dates as YYYY-MM-DD HH:MM:SS.SSS, bytes as 0x..
//                              hex; a tab, line break or backslash inside a value prints as \t, \n, \r, \\.
//                              Result sets are separated by an empty line.
//
// Exit status: 0 on success, 1 when the database reports a failure (printed on stderr), 2 for bad usage.
#include "ado/dberror.h"
#include "ado/providers.h"
#include "ado/sitedatabase.h"
#include "base/utf.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fputs("usage: qzdb create FILE\n       qzdb exec FILE \"COMMAND TEXT\"\n", stderr);
  return 2;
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

int Create(const std::string& file) {
  auto r = qz::ado::CreateOrUpgradeSiteDatabase(file, qz::ado::DefaultSqlDirectory());
  std::printf("%s: %s, schema version %d (was %d), %d schema steps applied, %d procedures loaded\n", file.c_str(),
              r.created ? "created" : "upgraded", r.version, r.previousVersion, r.stepsApplied, r.proceduresLoaded);
  return 0;
}

int Exec(const std::string& file, const std::string& text) {
  auto session = qz::ado::OpenSqliteSession(file, 30);
  auto result = session->ExecuteText(qz::ToUtf16(text));
  bool first = true;
  for (const auto& set : result.sets) {
    if (!first) std::fputs("\n", stdout);
    first = false;
    std::vector<std::string> fields;
    for (const auto& c : set.columns) fields.push_back(Escape(c.name));
    PrintLine(fields);
    for (const auto& row : set.rows) {
      fields.clear();
      for (const auto& v : row) fields.push_back(Escape(v.ToDisplayText()));
      PrintLine(fields);
    }
  }
  if (result.recordsAffected >= 0) std::fprintf(stderr, "(%lld rows affected)\n", static_cast<long long>(result.recordsAffected));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "create") == 0) return Create(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "exec") == 0) return Exec(argv[2], argv[3]);
    return Usage();
  } catch (const qz::ado::DbError& e) {
    std::string state = qz::ToUtf8(e.sqlState());
    std::fprintf(stderr, "qzdb: %s%s%s%s\n", e.what(), state.empty() ? "" : " [", state.c_str(), state.empty() ? "" : "]");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qzdb: %s\n", e.what());
    return 1;
  }
}
