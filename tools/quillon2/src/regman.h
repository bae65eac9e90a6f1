// RegMan: the blob mover's registry value store. It holds the three parts of its key (root, branch,
// application key: SOFTWARE, Ventry Networks\Halvora, Quillon under HKEY_LOCAL_MACHINE), an open handle to
// the branch key and an ordered map from value name to field value. Read loads the application key's REG_SZ
// values as texts and REG_DWORD values as integers (others skipped); Write replaces the key with the map.
// Each store's mutex serialises its own Read and Write and orders nothing else.
#pragma once

#include "gvalue.h"
#include "registry/scopedregkey.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qz::quillon {

inline constexpr char16_t kQuillonRoot[] = u"SOFTWARE";
inline constexpr char16_t kQuillonBranch[] = u"Ventry Networks\\Halvora";
inline constexpr char16_t kQuillonApplication[] = u"Quillon";
// The whole key, for readers that need no store.
inline constexpr char16_t kQuillonKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Quillon";

class RegMan {
 public:
  // Keeps the branch key open (creating it) and makes sure the application key exists; true when all held.
  bool SetKey(std::u16string branch, std::u16string application, std::u16string root);
  bool Read();
  bool Write();
  // Deletes the application key.
  bool Delete();
  // The value of that name, made empty when missing.
  GValue& operator[](const std::string& name);
  bool Empty() const { return values_.empty(); }

 private:
  std::u16string root_, branch_, application_;
  qz::ScopedRegKey branch_key_;
  std::mutex lock_;
  std::map<std::string, GValue> values_;  // guarded by lock_ during Read and Write
};

}  // namespace qz::quillon
