// Change notification of registry keys.
#include "notifier.h"

#include "kernel/event.h"

#include <algorithm>
#include <thread>
#include <unistd.h>

namespace qz::reg {
namespace {

constexpr int kWatchWaitMs = 500;  // longest wait between two reads of the change log

// Whether `path` lies strictly below `root`.
bool Below(const std::string& path, const std::string& root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '\\';
}

}  // namespace

Notifier& Notifier::Instance() {
  static Notifier* n = new Notifier();  // the watcher thread may outlive static destruction
  return *n;
}

bool Notifier::Matches(const Request& r, const Change& c) {
  if (c.kind & kKeyDeleted) {
    // "P\" stands for everything below P (P itself stays).
    bool belowOnly = !c.path.empty() && c.path.back() == '\\';
    std::string gone = belowOnly ? c.path.substr(0, c.path.size() - 1) : c.path;
    if ((!belowOnly && r.path == gone) || Below(r.path, gone)) return true;  // the watched key itself went away
    return r.subtree && (r.filter & REG_NOTIFY_CHANGE_NAME) && (Below(gone, r.path) || (belowOnly && gone == r.path));
  }
  if (!(c.kind & r.filter)) return false;
  return c.path == r.path || (r.subtree && Below(c.path, r.path));
}

void Notifier::Fire(Request& r) {
  SetEvent(r.event);
  CloseHandle(r.event);
  r.event = nullptr;
}

DWORD Notifier::Arm(HKEY key, const std::string& path, bool subtree, DWORD filter, HANDLE event, int64_t since) {
  HANDLE mine = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &mine, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(mu_);
  int pid = static_cast<int>(::getpid());
  if (pid_ != pid) {  // a child of fork has no watcher thread and owns none of its parent's requests
    requests_.clear();
    running_ = false;
    pid_ = pid;
  }
  requests_.push_back(Request{key, path, subtree, filter, mine, since});
  if (!running_) {
    running_ = true;
    std::thread([this] { Run(); }).detach();
  }
  armed_.notify_all();
  return ERROR_SUCCESS;
}

void Notifier::Closed(HKEY key) {
  std::lock_guard<std::mutex> g(mu_);
  for (Request& r : requests_)
    if (r.key == key) Fire(r);
  std::erase_if(requests_, [](const Request& r) { return r.event == nullptr; });
}

void Notifier::Run() {
  Store& store = Store::Instance();
  for (;;) {
    int64_t oldest = 0;
    {
      std::unique_lock<std::mutex> g(mu_);
      armed_.wait(g, [this] { return !requests_.empty(); });
      oldest = requests_.front().since;
      for (const Request& r : requests_) oldest = std::min(oldest, r.since);
    }
    uint32_t seen = store.ChangeCounter();
    std::vector<Change> changes;
    bool complete = true;
    DWORD rc = store.Read([&](Txn& txn) -> DWORD {
      changes = txn.ChangesAfter(oldest, &complete);
      return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS) {
      std::lock_guard<std::mutex> g(mu_);
      const int64_t firstKept = changes.empty() ? 0 : changes.front().seq;
      for (Request& r : requests_) {
        if (!complete && r.since + 1 < firstKept) {
          Fire(r);
          continue;
        }
        for (const Change& c : changes) {
          if (c.seq > r.since && Matches(r, c)) {
            Fire(r);
            break;
          }
        }
        // What the request was checked against need not be read for it again: a request that waits long while
        // the store changes often costs each look the changes since the last one, not the whole log. A request
        // armed after `oldest` was taken, from further back, was checked only against the changes after it: it
        // keeps its own start, and the next look reads from there.
        if (r.event && !changes.empty() && r.since >= oldest) r.since = std::max(r.since, changes.back().seq);
      }
      std::erase_if(requests_, [](const Request& r) { return r.event == nullptr; });
    }
    store.WaitForChange(seen, kWatchWaitMs);
  }
}

}  // namespace qz::reg
