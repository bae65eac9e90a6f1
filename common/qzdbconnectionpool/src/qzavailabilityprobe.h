// The query with which the pool proves that a pooled connection still reaches its database before it lends
// the connection again: one cheap round trip to the server.
#pragma once

#include <string>
#include <string_view>

namespace qz::pool {

// On the embedded SQLite provider: a count of the schema entries, which reads the database file. On a server:
// "select count(*) from <database>..sysfilegroups", the database written as a bracketed identifier (a "]" in
// the name doubled), so the name can never become SQL; with no database, "..sysfilegroups" of the current
// one.
std::u16string AvailabilityProbe(std::u16string_view database, bool sqlite);

}  // namespace qz::pool
