// Where the registry is kept and what went wrong with the store file.
//
// The store is one SQLite database file, named by the environment variable QZ_REGISTRY and by default
// /var/lib/ventry/store/registry.db, in a store directory only root and the site's accounts make entries in
// (sqlitestore/sqlitestore.h). Every site account (root, the service account, the rendering service's account,
// the trust list's: the members of the site-account group) writes it directly: its files are 0660 of that
// group, in write-ahead-log mode with full synchronisation, so readers in any process see each write whole or not
// at all, a crash loses at most the write in progress, and writers wait for one another up to a busy time-out.
// Every other account of the site's group (an operator) reads the copy the writers publish beside it (-read),
// within a second of each write and without its secrets (RegistryValueIsSecret); its writes fail with
// ERROR_ACCESS_DENIED.
#pragma once

#include "base/types.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qz {

// The store file this process uses: QZ_REGISTRY when set and not empty, else the default.
std::string RegistryStorePath();

// Why the last registry call that could not use the store failed (the file, and the reason: not a registry
// store, damaged, cannot be opened, ...). Empty when no call has failed for that reason.
std::string RegistryStoreError();

// A number that every write committed to the store, by any process, changes (a counter shared beside the
// store file), for caches of what the registry says: an answer read after taking stamp S still holds while
// the stamp is S. False when this process has no shared counter (the store was not opened yet, or the
// counter file could not be mapped): nothing may be cached then.
bool RegistryChangeStamp(uint32_t* stamp);

// Whether the store may be trusted with the settings that decide who serves (the site's accounts): its directory,
// the file, its write-ahead log and its index are writable by none but root, their owner and the site-account
// group (nobody else may write to them or make an entry beside them), and each is root's, its directory owner's
// or a member's of that group. False with *why saying otherwise.
bool RegistryStoreTrusted(std::string* why);

// Whether a value of that name is a secret (a password or a login): readable from the store by root and the
// site's accounts, left out of the copy the operators read. One rule for the whole registry: a name ending in
// "Password", "PWD", "UID" (not "GUID") or "UserId", or "Glowpin NT User", without regard to case. The copy also
// leaves out, whole, the keys kept to the service and administrators (the collection agent's key
// HKLM\SOFTWARE\Ventry Networks\GlowpinAgent with every key below it, its lines under Connections among them: an
// operator finds no such key), and the password of every connection string (RegistryRedactConnectionString, on
// each string of a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value).
bool RegistryValueIsSecret(std::u16string_view name);

// The connection string without its password: every attribute named PWD or Password (without regard to case or
// the blanks around the name) taken out with its ';', a value in braces or quotes taken whole, ';' inside
// included; the rest of the text as it was. A PostgreSQL connection string loses its password too: the
// "password = value" pair of libpq's keyword form (a value in single quotes taken whole), the rest joined by one
// blank, or the password of a postgresql:// (postgres://) URI, in its user part or its password= parameter. A
// text holding no such attribute comes back unchanged.
std::u16string RegistryRedactConnectionString(std::u16string_view text);

// The registry writes of this thread, put on the disk together. While a batch is open on a thread, each write the
// thread makes is still a transaction of its own, with its own answer, seen by every reader once it answers, but it
// does not wait for the disk; Commit waits once for all of them, so a stream of writes costs one wait for the disk
// rather than one each. A machine that goes down before Commit may lose the batch's last writes (each whole or not
// at all); a process that ends loses none of them. A batch opened inside another adds to it; the end of each
// commits.
//
//   qz::RegistryWriteBatch batch;
//   for (...) RegSetValueExW(...);   // each answers at once
//   if (batch.Commit() != ERROR_SUCCESS) ...;  // none of them may be taken as stored
class RegistryWriteBatch {
 public:
  RegistryWriteBatch();
  ~RegistryWriteBatch();  // commits what is still pending, then closes the batch
  RegistryWriteBatch(const RegistryWriteBatch&) = delete;
  RegistryWriteBatch& operator=(const RegistryWriteBatch&) = delete;

  // Waits until every write of the thread's batch committed so far is on the disk: ERROR_SUCCESS, or the error for
  // which they may not be (then none of them counts as stored). The batch stays open for the writes after.
  LONG Commit();
  // How many writes of the thread's batch Commit has not waited for yet.
  size_t Pending() const;
};

// Whether a registry call's result says what the store holds (so such a cache may keep the answer while the
// stamp stays), rather than that the store could not be read (busy, failing, out of memory).
bool RegistryAnswerSettled(LONG rc);

// Answers read from the store, kept while its change stamp stays as it was when they were read. The caller
// takes the stamp before it reads (so an answer kept at S is what the store said at S or later) and keeps only
// answers that say what the store holds; any write committed since moves the stamp, and the next Keep under
// the new stamp empties the table. At most `limit` answers are kept: one more empties it first.
template <class Key, class Value>
class StampedAnswers {
 public:
  explicit StampedAnswers(size_t limit) : limit_(limit) {}

  // The answer kept for key at stamp, if any.
  std::optional<Value> Find(uint32_t stamp, const Key& key) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stamp != stamp_) return std::nullopt;
    auto it = answers_.find(key);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

  void Keep(uint32_t stamp, const Key& key, Value value) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stamp != stamp_ || answers_.size() >= limit_) {
      answers_.clear();
      stamp_ = stamp;
    }
    answers_.insert_or_assign(key, std::move(value));
  }

 private:
  const size_t limit_;
  std::mutex lock_;
  uint32_t stamp_ = 0;               // guarded by lock_: the store's stamp the answers were read at
  std::map<Key, Value> answers_;     // guarded by lock_
};

}  // namespace qz

namespace qz {

// A short text for a Win32 error value that the registry calls return ("the system cannot find the key or
// value", ...), for tools and log lines.
std::string RegistryErrorText(LONG code);

}  // namespace qz
