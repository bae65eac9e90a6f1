// The agent's arithmetic and checks, apart from the object that uses them: the dial-up schedule, the range
// corrections of its settings, the pairing of registry and database connections, the charge of a call and
// the estimate before it, the transfer history, the announcement line and its number format, the file head,
// the age test of the clean-up and the checks on what the database hands the agent (procedure names, file
// extensions, the machine name and connection names).
//
// Times are FILETIME ticks (100 ns since 1601-01-01, UTC) as the platform's time source gives them.
#pragma once

#include "base/types.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz::agent {

inline constexpr uint64_t kTicksPerMs = 10000;
inline constexpr uint64_t kTicksPerDay = 86400000ull * kTicksPerMs;

// ---- schedule --------------------------------------------------------------------------------------------------

// The first slot time strictly more than a minute after `now`: slots start at 00:00 UTC of today plus the
// offset and follow each other every 86400000 / dialupsPerDay ms (the remainder dropped), running on past the
// end of the day. dialupsPerDay outside 1..288 counts as 2.
uint64_t NextDialupTicks(uint64_t now, uint64_t offsetMs, uint32_t dialupsPerDay);

// ---- settings --------------------------------------------------------------------------------------------------

inline constexpr uint32_t kDefaultDialupsPerDay = 2;
inline constexpr uint32_t kMaxDialupsPerDay = 288;
inline constexpr uint32_t kMinutesPerDay = 1440;
inline constexpr uint32_t kAllowanceCeiling = 14400;
inline constexpr uint32_t kAllowanceFallback = 200;

// 0 or more than 288 give 2.
uint32_t CorrectDialupsPerDay(uint32_t value, bool* corrected = nullptr);
// The database's offset in minutes as the registry gets it: 1440 or more gives 0.
uint32_t DatabaseDialupOffset(uint32_t minutes);
// The database's allowance as the registry gets it: 14400 or more gives 200.
uint32_t DatabaseDailyAllowance(uint32_t value);
// The registry's offset in minutes as milliseconds: 1440 or more counts as 0 (corrected set), the product
// taken in 64 bits.
uint64_t DialupOffsetMs(uint32_t minutes, bool* corrected = nullptr);

// One step of bringing the registry's connections into line with the database's.
struct ConnectionStep {
  enum class Kind { kPersist, kRemove };
  Kind kind;
  std::u16string name;
  bool operator==(const ConnectionStep&) const = default;
};

// Pairs the two lists: registry names first, in registry order (persisted when the database also lists them,
// removed otherwise), then the database names left, in database order (persisted). `report` gets the two
// lists and one line per step, as the agent logs them.
std::vector<ConnectionStep> ReconcileConnections(std::vector<std::u16string> registry,
                                                 std::vector<std::u16string> database, std::u16string* report);

// ---- charges and the announcement ------------------------------------------------------------------------------

// What a call of totalSeconds costs: the billing intervals it touched (rounded up; an interval of 0 counts as
// 1 s) times the cost of one, rounded up to a whole unit.
int32_t CallCharge(uint32_t totalSeconds, uint32_t billingInterval, double costPerInterval);

// What sending zipBytes is expected to cost at the history's rate: 0 while the rate is 0, else the seconds at
// that rate times the cost per second, cut toward zero (and held inside 32 bits).
int32_t EstimateCost(uint32_t zipBytes, double rate, double costPerInterval, uint32_t billingInterval);

// A number as the announcement file writes it: six significant digits, %g style, trailing zeros dropped, an
// exponent with its sign and three digits (1.23457e+006). Independent of the C locale.
std::string FormatG(double value);

struct AnnouncementFigures {
  int32_t daily_allowance = 0;
  int32_t allowance_left = 0;
  double cost_per_interval = 0.0;
  uint32_t billing_interval = 0;
  std::string connection_info;
  uint32_t connect_seconds = 0;
  uint32_t transfer_seconds = 0;
  uint32_t zip_bytes = 0;
  double average_rate = 0.0;
  double cost_rate_sum = 0.0;
};
// "allowance;left;cost;interval;info;connect;transfer;bytes;rate;costsum|", no line end. The connection's
// text is kept to its one field: line breaks and other control characters become spaces, ";" and "|" become
// ",", and the spaces at its end go (the direct connection's text ends in a line feed).
std::string AnnouncementLine(const AnnouncementFigures& f);

// The last five uploads: seconds, bytes and cost per second of each, oldest first.
class TransferHistory {
 public:
  static constexpr size_t kRecords = 5;
  struct Record {
    uint32_t seconds = 0;  // 0: empty; at least 1 in a filled record
    uint32_t bytes = 0;
    double cost_per_second = 0.0;
  };
  // Bytes over seconds of all records (sums in 64 bits); 0 for an empty history.
  double AverageTransferRate() const;
  // The rate the allowance estimate uses: bytes per second over the uploads that took more than one second.
  // An upload timed at one second or less (a zip of a few hundred bytes) only shows that the line is at least
  // that fast; counted as a rate it made every larger zip look unaffordable, for good, since a refused upload
  // adds nothing. 0 (no estimate) while no upload was long enough to measure.
  double EstimateRate() const;
  double CostRateSum() const;
  // Nothing for 0 bytes; 0 seconds count as 1; the oldest record goes when all five are filled.
  void Add(uint32_t seconds, uint32_t bytes, double costPerSecond);
  void Reset();
  const std::array<Record, kRecords>& Records() const { return records_; }

 private:
  std::array<Record, kRecords> records_{};
};

// ---- files -----------------------------------------------------------------------------------------------------

// One age unit of the clean-up: 51,000,000 ms (14 h 10 min).
inline constexpr uint64_t kAgeUnitMs = 51000000;

// Whether a file last written at lastWrite is past `age` units at `now` (lastWrite + age units < now), in 64
// bits. A negative age counts as 0 (negativeAge set).
bool IsPastAge(uint64_t lastWrite, int32_t age, uint64_t now, bool* negativeAge = nullptr);

// <machine>_MM-DD-YYYY_HH-MM-SS of the UTC time `now`.
std::u16string FileHead(std::u16string_view machine, uint64_t now);
// Whether `name` is a name the site's uploads are stored under on the server: a FileHead of `machine` (of any
// time) with ".zip" or ".anc".
bool IsUploadName(std::u16string_view machine, std::string_view name);

// text with every `from` turned into `to`.
std::u16string SwapCharacters(std::u16string_view text, char16_t from, char16_t to);

// The upload destination and a file name, split into the server (before the first "\" or "/" once leading
// ones are gone) and the remote path after it. False when either part is empty.
bool SplitRemoteName(std::u16string_view destinationAndName, std::string* server, std::string* remotePath);

// ---- checks on what the database and the registry name ----------------------------------------------------------

// A plain SQL identifier: a letter or "_", then letters, digits or "_", at most 128 characters.
bool IsPlainIdentifier(std::u16string_view name);
// [A-Za-z0-9]{1,8}
bool IsValidExtension(std::u16string_view extension);
// [A-Za-z0-9_.-]{1,63}, not starting with ".".
bool IsValidMachineName(std::u16string_view name);
// A registry sub-key name for a connection: 1 to 63 characters, no "\" and no control character.
bool IsValidConnectionName(std::u16string_view name);

}  // namespace qz::agent
