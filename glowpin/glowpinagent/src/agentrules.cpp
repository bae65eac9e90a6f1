// The agent's arithmetic and checks (see agentrules.h).
#include "agentrules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qz::agent {

namespace {

bool IsAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

void AppendList(std::u16string* out, const std::vector<std::u16string>& names) {
  for (size_t i = 0; i < names.size(); ++i) {
    *out += u'\t';
    *out += names[i];
    *out += u"\r\n";
  }
}

}  // namespace

uint64_t NextDialupTicks(uint64_t now, uint64_t offsetMs, uint32_t dialupsPerDay) {
  dialupsPerDay = CorrectDialupsPerDay(dialupsPerDay);
  const uint64_t slot = (86400000u / dialupsPerDay) * kTicksPerMs;
  uint64_t candidate = now - now % kTicksPerDay + offsetMs * kTicksPerMs;
  const uint64_t reference = now + 60000 * kTicksPerMs;
  while (reference >= candidate) candidate += slot;
  return candidate;
}

uint32_t CorrectDialupsPerDay(uint32_t value, bool* corrected) {
  const bool bad = value == 0 || value > kMaxDialupsPerDay;
  if (corrected) *corrected = bad;
  return bad ? kDefaultDialupsPerDay : value;
}

uint32_t DatabaseDialupOffset(uint32_t minutes) { return minutes >= kMinutesPerDay ? 0 : minutes; }

uint32_t DatabaseDailyAllowance(uint32_t value) { return value >= kAllowanceCeiling ? kAllowanceFallback : value; }

uint64_t DialupOffsetMs(uint32_t minutes, bool* corrected) {
  const bool bad = minutes >= kMinutesPerDay;
  if (corrected) *corrected = bad;
  return bad ? 0 : static_cast<uint64_t>(minutes) * 60000u;
}

std::vector<ConnectionStep> ReconcileConnections(std::vector<std::u16string> registry,
                                                 std::vector<std::u16string> database, std::u16string* report) {
  std::u16string text = u"\r\nList of registry connections:\r\n";
  AppendList(&text, registry);
  text += u"\r\nList of DB connections:\r\n";
  AppendList(&text, database);
  std::vector<ConnectionStep> steps;
  size_t next_registry = 0;
  while (next_registry < registry.size() || !database.empty()) {
    if (next_registry < registry.size()) {
      const std::u16string& name = registry[next_registry++];
      auto in_database = std::find(database.begin(), database.end(), name);
      if (in_database != database.end()) {
        text += u"\r\nPersist connection data: " + *in_database;
        steps.push_back({ConnectionStep::Kind::kPersist, *in_database});
        database.erase(in_database);
      } else {
        text += u"\r\nRemove connection data: " + name;
        steps.push_back({ConnectionStep::Kind::kRemove, name});
      }
    } else {
      text += u"\r\nPersist connection data: " + database.front();
      steps.push_back({ConnectionStep::Kind::kPersist, database.front()});
      database.erase(database.begin());
    }
  }
  if (report) *report = std::move(text);
  return steps;
}

int32_t CallCharge(uint32_t totalSeconds, uint32_t billingInterval, double costPerInterval) {
  if (billingInterval == 0) billingInterval = 1;
  const uint64_t intervals = (static_cast<uint64_t>(totalSeconds) + billingInterval - 1) / billingInterval;
  const double exact = static_cast<double>(intervals) * costPerInterval;
  double whole = std::trunc(exact);
  if (exact - whole > 0) whole += 1;
  if (!(whole < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  if (!(whole > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(whole);
}

int32_t EstimateCost(uint32_t zipBytes, double rate, double costPerInterval, uint32_t billingInterval) {
  if (!(rate > 0)) return 0;
  const double factor = costPerInterval / (billingInterval ? billingInterval : 1);
  const double estimate = std::trunc(static_cast<double>(zipBytes) / rate * factor);
  if (!(estimate < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  if (!(estimate > -2147483648.0)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(estimate);
}

std::string FormatG(double value) {
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
  std::string text(buf, result.ptr);
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  // to_chars writes the exponent with at least two digits; the file has always carried three.
  size_t digits = e + 1;
  if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
  const size_t count = text.size() - digits;
  if (count < 3) text.insert(digits, 3 - count, '0');
  return text;
}

std::string AnnouncementLine(const AnnouncementFigures& f) {
  std::string line;
  line += std::to_string(f.daily_allowance) + ';';
  line += std::to_string(f.allowance_left) + ';';
  line += FormatG(f.cost_per_interval) + ';';
  line += std::to_string(f.billing_interval) + ';';
  std::string info = f.connection_info;
  for (char& c : info) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (c == ';' || c == '|') c = ',';
  }
  while (!info.empty() && info.back() == ' ') info.pop_back();
  line += info + ';';
  line += std::to_string(f.connect_seconds) + ';';
  line += std::to_string(f.transfer_seconds) + ';';
  line += std::to_string(f.zip_bytes) + ';';
  line += FormatG(f.average_rate) + ';';
  line += FormatG(f.cost_rate_sum) + '|';
  return line;
}

double TransferHistory::AverageTransferRate() const {
  uint64_t bytes = 0;
  uint64_t seconds = 0;
  for (const Record& r : records_) {
    if (r.seconds == 0) break;
    bytes += r.bytes;
    seconds += r.seconds;
  }
  return seconds == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(seconds);
}

double TransferHistory::EstimateRate() const {
  uint64_t bytes = 0;
  uint64_t seconds = 0;
  for (const Record& r : records_) {
    if (r.seconds == 0) break;
    if (r.seconds <= 1) continue;
    bytes += r.bytes;
    seconds += r.seconds;
  }
  return seconds == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(seconds);
}

double TransferHistory::CostRateSum() const {
  double sum = 0.0;
  for (const Record& r : records_) {
    if (r.seconds == 0) break;
    sum += r.cost_per_second;
  }
  return sum;
}

void TransferHistory::Add(uint32_t seconds, uint32_t bytes, double costPerSecond) {
  if (bytes == 0) return;
  size_t slot = 0;
  while (slot < kRecords && records_[slot].seconds != 0) ++slot;
  if (slot == kRecords) {
    std::move(records_.begin() + 1, records_.end(), records_.begin());
    slot = kRecords - 1;
  }
  records_[slot] = Record{seconds ? seconds : 1u, bytes, costPerSecond};
}

void TransferHistory::Reset() { records_.fill(Record{}); }

bool IsPastAge(uint64_t lastWrite, int32_t age, uint64_t now, bool* negativeAge) {
  if (negativeAge) *negativeAge = age < 0;
  const uint64_t units = age < 0 ? 0u : static_cast<uint64_t>(age);
  const uint64_t span = units * kAgeUnitMs * kTicksPerMs;  // at most 2^31 * 5.1e11: fits 64 bits
  return lastWrite + span < now;
}

std::u16string FileHead(std::u16string_view machine, uint64_t now) {
  const uint64_t seconds_total = now / 10000000u;
  const uint64_t days_since_1601 = seconds_total / 86400u;
  const uint32_t second_of_day = static_cast<uint32_t>(seconds_total % 86400u);
  // Civil date from a day count (days since 1970-01-01; 1601-01-01 lies 134774 days before).
  int64_t z = static_cast<int64_t>(days_since_1601) - 134774 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "_%02d-%02d-%04d_%02u-%02u-%02u", static_cast<int>(month), static_cast<int>(day),
                static_cast<int>(year), second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
  return std::u16string(machine) + Ascii(buf);
}

bool IsUploadName(std::u16string_view machine, std::string_view name) {
  if (name.size() <= machine.size() || !std::equal(machine.begin(), machine.end(), name.begin(),
                                                   [](char16_t m, char n) { return m == static_cast<unsigned char>(n); })) {
    return false;
  }
  name.remove_prefix(machine.size());
  constexpr std::string_view kForm = "_00-00-0000_00-00-00";  // 0: a digit
  if (name.size() != kForm.size() + 4) return false;
  for (size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == '0' ? !IsAsciiDigit(static_cast<unsigned char>(name[i])) : name[i] != kForm[i]) return false;
  }
  const std::string_view extension = name.substr(kForm.size());
  return extension == ".zip" || extension == ".anc";
}

std::u16string SwapCharacters(std::u16string_view text, char16_t from, char16_t to) {
  std::u16string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

bool SplitRemoteName(std::u16string_view destinationAndName, std::string* server, std::string* remotePath) {
  size_t start = destinationAndName.find_first_not_of(u"\\/");
  if (start == std::u16string_view::npos) return false;
  std::u16string_view rest = destinationAndName.substr(start);
  const size_t cut = rest.find_first_of(u"\\/");
  if (cut == std::u16string_view::npos || cut == 0 || cut + 1 >= rest.size()) return false;
  auto narrow = [](std::u16string_view w) {
    std::string out;
    for (char16_t c : w) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
  };
  *server = narrow(rest.substr(0, cut));
  *remotePath = narrow(rest.substr(cut + 1));
  return true;
}

bool IsPlainIdentifier(std::u16string_view name) {
  if (name.empty() || name.size() > 128) return false;
  if (!IsAsciiLetter(name[0]) && name[0] != u'_') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char16_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'_'; });
}

bool IsValidExtension(std::u16string_view extension) {
  return !extension.empty() && extension.size() <= 8 &&
         std::all_of(extension.begin(), extension.end(), [](char16_t c) { return IsAsciiLetter(c) || IsAsciiDigit(c); });
}

bool IsValidMachineName(std::u16string_view name) {
  if (name.empty() || name.size() > 63 || name[0] == u'.') return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'_' || c == u'.' || c == u'-';
  });
}

bool IsValidConnectionName(std::u16string_view name) {
  if (name.empty() || name.size() >= 64) return false;
  return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == u'\\' || c < 0x20 || c == 0x7F; });
}

}  // namespace qz::agent
