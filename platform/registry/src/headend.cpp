// The settings a head-end read may take, and the record of a read refused a registry command's value.
#include "reads.h"

#include "base/utf.h"
#include "keyname.h"

#include <dlfcn.h>
#include <errno.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qz {

std::span<const HeadEndSetting> HeadEndSettings() {
  static const std::vector<HeadEndSetting>* rows = new std::vector<HeadEndSetting>{
#include "../headendsettings.inc"
  };
  return *rows;
}

namespace {

std::atomic<RefusedReadReporter> g_reporter{nullptr};

std::mutex g_reported_lock;
// What was reported: stored key path, folded value name and reader, one text each; guarded by g_reported_lock.
// Kept past the static destructors: registry calls may still run on other threads while the process ends.
std::set<std::string>* g_reported = new std::set<std::string>();

thread_local bool t_reporting = false;  // a report is running on this thread (its own reads are not reported)

std::string RefusalId(std::string_view path, std::u16string_view value, std::u16string_view reader) {
  return std::string(path) + '\n' + reg::Fold(value) + '\n' + ToUtf8(reader);
}

std::string BaseName(const char* path) {
  std::string text = path ? path : "";
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

void ReportOnStandardError(const RefusedRead& read) {
  std::fprintf(stderr, "registry: %s \"%s\" was set or deleted by a registry command; %s reads it as absent\n",
               ToUtf8(read.key).c_str(), ToUtf8(read.value).c_str(), ToUtf8(read.reader).c_str());
}

}  // namespace

void SetRefusedReadReporter(RefusedReadReporter reporter) { g_reporter.store(reporter); }

namespace reg {

bool HeadEndAccepts(std::span<const HeadEndSetting> rows, std::string_view path, std::u16string_view value) {
  const std::string folded = Fold(value);
  for (const HeadEndSetting& row : rows) {
    if (Fold(row.key) == path && Fold(row.value) == folded) return true;
  }
  return false;
}

bool HeadEndReaches(std::span<const HeadEndSetting> rows, std::string_view path) {
  for (const HeadEndSetting& row : rows) {
    const std::string key = Fold(row.key);
    if (key.starts_with(path) && (key.size() == path.size() || key[path.size()] == '\\')) return true;
  }
  return false;
}

std::u16string ReaderText(const Reader& reader) {
  std::string text = program_invocation_short_name;
  if (reader.where.line() != 0) {
    text += " at " + BaseName(reader.where.file_name()) + ":" + std::to_string(reader.where.line());
  } else if (Dl_info info{}; reader.caller && dladdr(reader.caller, &info) && info.dli_fname) {
    text += " in " + BaseName(info.dli_fname);
  }
  return ToUtf16(text);
}

bool RefusalReported(std::string_view path, std::u16string_view value, std::u16string_view reader) {
  const std::string id = RefusalId(path, value, reader);
  std::lock_guard<std::mutex> guard(g_reported_lock);
  return g_reported->count(id) != 0;
}

void ReportRefusal(std::string_view path, std::u16string_view key, std::u16string_view value,
                   std::u16string_view reader) {
  if (t_reporting) return;  // reported when it is read again outside the report
  {
    std::lock_guard<std::mutex> guard(g_reported_lock);
    if (!g_reported->insert(RefusalId(path, value, reader)).second) return;
  }
  t_reporting = true;
  const RefusedReadReporter reporter = g_reporter.load();
  (reporter ? reporter : ReportOnStandardError)(RefusedRead{key, value, reader});
  t_reporting = false;
}

}  // namespace reg
}  // namespace qz
