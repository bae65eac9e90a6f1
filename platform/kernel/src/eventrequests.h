// Requests for a named event of the site's directory (namedeventobject.h) from a process that cannot map it:
// an operator's set, reset and pulse of a site's name, and the look-up of whether the name is held.
//
// Every site process that holds a name listens on a datagram socket in its own account directory of the
// named-object directory, ".events-<pid>" (0660, of the site's service group); it removes it when the
// process ends by its normal path, and each process that starts to listen removes those of its account's
// ended processes. The account directory is 0750 and the account's alone, so nobody else can plant, remove or
// replace such a socket, and only the site's accounts and the members of the group get through to it. A
// listener answers only the site's accounts and members of the group (the peer's credentials, given by the
// kernel with each datagram), only the look-up, set, reset and pulse (anything else is refused, with a
// record: a process that may map the event does everything else itself), and only for a name it holds (in the
// same file, when the asker names its device and inode). An operator (an asker that is not one of the site's
// accounts) may wake the event and take nothing from it: its reset is refused, with a record, and its pulse
// releases the waiters that wait without clearing a set that is still to reach its waiter.
//
// Wire form, little-endian, field by field:
//   request: magic u32 "QZER", version u16 (1), op u16, device u64, inode u64, pulse_seen u32,
//            change_seen u32, took u8, key length u16, key bytes (the event's file name)
//   answer:  magic u32, status u16, took u8, own_change u8, pulse_seen u32, change_seen u32
#pragma once

#include "base/types.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qz::kernel {

enum class EventOp : uint16_t {
  kHeld = 1,   // whether the listener holds the name (in that file)
  kSet = 2,
  kReset = 3,
  kPulse = 4,
  // Ops an earlier version served (a sleeper counted and uncounted, an auto-reset event's take and its giving
  // back): known, so that they are refused with a record rather than answered as malformed.
  kCount = 5,
  kUncount = 6,
  kTake = 7,
  kGiveBack = 8,
};

// Whether a listener serves the op: the look-up, set, reset and pulse.
constexpr bool IsServedEventOp(EventOp op) {
  return op == EventOp::kHeld || op == EventOp::kSet || op == EventOp::kReset || op == EventOp::kPulse;
}

enum class EventStatus : uint16_t {
  kDone = 0,
  kNotHeld = 1,    // the listener does not hold that name in that file
  kRefused = 2,    // the asker is neither a site account nor a member of the site's group, or the op is not served
  kMalformed = 3,  // not a request of this form
};

struct EventRequest {
  EventOp op = EventOp::kHeld;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t pulse_seen = 0;
  uint32_t change_seen = 0;
  uint8_t took = 0;
  std::string key;
};

struct EventAnswer {
  EventStatus status = EventStatus::kNotHeld;
  uint8_t took = 0;
  bool own_change = false;
  uint32_t pulse_seen = 0;
  uint32_t change_seen = 0;
};

// The wire forms (exposed for the tests of malformed datagrams).
std::string EncodeEventRequest(const EventRequest& request);
bool DecodeEventRequest(const char* data, size_t size, EventRequest* request);
std::string EncodeEventAnswer(const EventAnswer& answer);
bool DecodeEventAnswer(const char* data, size_t size, EventAnswer* answer);

// Asks the listeners in `directory` (a site account's directory) in turn until one holds the name: its
// answer. Without one that holds it, kNotHeld; when every listener refused this process, kRefused. Each
// listener is given a short while to answer.
EventAnswer AskEventOwner(const std::string& directory, const EventRequest& request);

// What a listener does with a request it accepted (namedeventobject.cpp: the names this process holds), from a
// process of the site's accounts (`from_site`) or from an operator's; the answer goes to `answer`, once: after
// the change is made, before the sleepers it releases are woken (one of them may be the last thread that holds
// this process up).
void ApplyEventRequest(const EventRequest& request, bool from_site,
                       const std::function<void(const EventAnswer&)>& answer);

// Makes sure this process listens in its own account directory `directory`: binds the socket before it
// returns (so a request right after the name was made finds it), then answers on a thread of its own. The
// socket is removed at the process's normal exit (and by StopListeningForEventRequests).
// ERROR_SUCCESS, or why it cannot listen.
DWORD ListenForEventRequests(const std::string& directory);

// Removes this process's listening sockets (the kernel layer's shutdown; the process's normal exit calls it).
void StopListeningForEventRequests();

// Whether a request from that peer is answered: root, this process's account, a site account, or a member of
// the site's service group (its primary group, or a supplementary one as the kernel reports for pid).
bool MayAskForEvents(pid_t pid, uid_t uid, gid_t gid);

// Whether an asker of that account is one of the site's (root, this process's account or a site account), whose
// requests may also take a set (a reset, a pulse's reset); every other asker that may ask is an operator.
bool IsSiteAsker(uid_t uid);

}  // namespace qz::kernel
