// Makes the registry store refuse every write of values of the given names, as a store this account may not
// write (or a full or failing one) would: triggers in the store's own file abort each insert or update of such a
// value, in any key, until the object goes. Reads still answer what the store holds. Tests that use it link
// SQLite::SQLite3.
//
//   qz::testing::RefusedRegistryWrites refused({"HWReStarts", "InitReboots"});
#pragma once

#include "registry/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <vector>

namespace qz::testing {

class RefusedRegistryWrites {
 public:
  explicit RefusedRegistryWrites(const std::vector<std::string>& names) {
    static std::atomic<int> made{0};
    tag_ = "refused_writes_" + std::to_string(++made);
    std::string list;
    for (std::string name : names) {
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
      list += (list.empty() ? "'" : ", '") + name + "'";
    }
    Exec("CREATE TRIGGER " + tag_ + "_insert BEFORE INSERT ON vals WHEN upper(NEW.fold) IN (" + list +
         ") BEGIN SELECT RAISE(ABORT, 'refused'); END;"
         "CREATE TRIGGER " + tag_ + "_update BEFORE UPDATE ON vals WHEN upper(NEW.fold) IN (" + list +
         ") BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  ~RefusedRegistryWrites() { Exec("DROP TRIGGER " + tag_ + "_insert; DROP TRIGGER " + tag_ + "_update;"); }
  RefusedRegistryWrites(const RefusedRegistryWrites&) = delete;
  RefusedRegistryWrites& operator=(const RefusedRegistryWrites&) = delete;

 private:
  static void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(qz::RegistryStorePath().c_str(), &db));
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }

  std::string tag_;
};

}  // namespace qz::testing
