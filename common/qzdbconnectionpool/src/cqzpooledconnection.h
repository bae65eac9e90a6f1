// CQZPooledConnection: one open connection of the pool (see coqzdbconnectionpool.h), with the three texts it
// was opened with, which a later request must match exactly to borrow it again.
#pragma once

#include "ado/ado.h"
#include "ado/datasource.h"
#include "com/unknown.h"

#include <cstdint>
#include <string>

struct CQZPooledConnection {
  CQZPooledConnection(std::u16string dataSource, std::u16string userName, std::u16string password)
      : data_source(std::move(dataSource)), user_name(std::move(userName)), password(std::move(password)) {}
  ~CQZPooledConnection() { qz::ado::WipeSecret(password); }
  CQZPooledConnection(const CQZPooledConnection&) = delete;
  CQZPooledConnection& operator=(const CQZPooledConnection&) = delete;

  // Character for character: no case folding, no trimming.
  bool Matches(std::u16string_view dataSource, std::u16string_view userName, std::u16string_view pass) const {
    return data_source == dataSource && user_name == userName && password == pass;
  }

  std::u16string data_source;  // the DSN or connection string of the first requester
  std::u16string user_name;
  std::u16string password;     // kept only to match later requests; never logged, wiped when the entry goes
  std::u16string database;     // the DSN's "Database" value; empty when the text is not a system DSN
  bool sqlite = false;         // the DSN is served by the embedded SQLite provider
  qz::ComPtr<_Connection> connection;  // the pool's own reference on the open connection
  bool in_use = false;         // lent out: from the hand-out to ReleaseConnection
  uint64_t created = 0;        // wall-clock FILETIME ticks
  uint64_t last_assigned = 0;  // wall-clock FILETIME ticks of the opening or the latest hand-out
};
