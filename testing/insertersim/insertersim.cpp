// insertersim: a stand-in for the interactive-trigger inserter on the master side of a pseudo-terminal pair.
// It makes the pair, prints "slave <path>" (the line the device opens), records every message the line brings
// (a message ends at CR) as "message <hex>", and answers the vendor-and-version enquiry (01 3F 0D) as told:
//
//   --answer=ok|none|short|other   5E 41 3F 0D (the default), nothing, 5E 41 3F, or 5E 42 3F 0D
//   --delay-ms=N                   after N ms of real time (default 0)
//   --split                        in two writes 200 ms apart
//
// Commands on standard input, one a line, each acknowledged with "done <n>" (n counts the commands):
//   answer <mode> | delay <ms> | split on|off   change the above
//   break                                       a BREAK through the serial layer's side channel
//   write <hex>                                 bytes onto the line
//   flood on|off                                a steady stream of bytes onto the line until "flood off"
//   quit
// Each answer written is reported as "answered <hex>". Lines are flushed as written.
#include "testing/ptypeer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& text) {
  if (text.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &value) != 1) return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

struct Behaviour {
  std::string answer = "ok";
  int delay_ms = 0;
  bool split = false;
};

std::vector<uint8_t> AnswerBytes(const std::string& mode) {
  if (mode == "short") return {0x5E, 0x41, 0x3F};
  if (mode == "other") return {0x5E, 0x42, 0x3F, 0x0D};
  if (mode == "none") return {};
  return {0x5E, 0x41, 0x3F, 0x0D};
}

bool Apply(Behaviour& b, const std::string& key, const std::string& value) {
  if (key == "answer") {
    if (value != "ok" && value != "none" && value != "short" && value != "other") return false;
    b.answer = value;
  } else if (key == "delay") {
    b.delay_ms = std::atoi(value.c_str());
  } else if (key == "split") {
    b.split = value == "on";
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Behaviour behaviour;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::puts("insertersim [--answer=ok|none|short|other] [--delay-ms=N] [--split]");
      return 0;
    }
    const size_t eq = arg.find('=');
    const std::string key = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const std::string value = eq == std::string::npos ? "on" : arg.substr(eq + 1);
    if (arg.rfind("--", 0) != 0 || !Apply(behaviour, key == "delay-ms" ? "delay" : key, value)) {
      std::fprintf(stderr, "insertersim: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  qz::testing::PtyPeer peer;
  // Never blocked by a full line: a flood takes what the line has room for, and commands are still read.
  fcntl(peer.master(), F_SETFL, fcntl(peer.master(), F_GETFL) | O_NONBLOCK);
  std::printf("slave %s\n", peer.path().c_str());

  std::vector<uint8_t> pending;  // bytes of a message not ended yet
  struct Reply {
    Clock::time_point at;
    std::vector<uint8_t> bytes;
  };
  std::vector<Reply> replies;  // answers waiting for their time, in order
  std::string input;
  bool flooding = false;
  unsigned commands = 0;
  std::vector<uint8_t> flood(256);
  for (size_t i = 0; i < flood.size(); ++i) flood[i] = static_cast<uint8_t>('a' + i % 26);

  for (;;) {
    int timeout = -1;
    if (!replies.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(replies.front().at - Clock::now());
      timeout = static_cast<int>(std::max<long long>(0, left.count()));
    }
    pollfd fds[2] = {{peer.master(), static_cast<short>(POLLIN | (flooding ? POLLOUT : 0)), 0}, {0, POLLIN, 0}};
    if (flooding) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    const int ready = poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return 1;

    while (!replies.empty() && replies.front().at <= Clock::now()) {
      peer.Write(replies.front().bytes);
      std::printf("answered %s\n", Hex(replies.front().bytes).c_str());
      replies.erase(replies.begin());
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      const ssize_t n = read(peer.master(), buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) {
        pending.push_back(buf[i]);
        if (buf[i] != 0x0D) continue;
        std::printf("message %s\n", Hex(pending).c_str());
        const bool enquiry = pending == std::vector<uint8_t>{0x01, 0x3F, 0x0D};
        pending.clear();
        const std::vector<uint8_t> answer = AnswerBytes(behaviour.answer);
        if (!enquiry || answer.empty()) continue;
        const auto at = Clock::now() + std::chrono::milliseconds(behaviour.delay_ms);
        if (behaviour.split) {
          replies.push_back({at, {answer.begin(), answer.begin() + 2}});
          replies.push_back({at + std::chrono::milliseconds(200), {answer.begin() + 2, answer.end()}});
        } else {
          replies.push_back({at, answer});
        }
      }
    }
    if (flooding && (fds[0].revents & POLLOUT)) {
      const ssize_t n = write(peer.master(), flood.data(), flood.size());
      (void)n;  // a full line takes nothing this round
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[1024];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      input.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        const std::string line = input.substr(0, end);
        input.erase(0, end + 1);
        const size_t space = line.find(' ');
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        bool ok = true;
        if (word == "quit") return 0;
        if (word == "break") {
          ok = peer.Break();
        } else if (word == "write") {
          const auto bytes = FromHex(rest);
          ok = bytes.has_value();
          if (ok) peer.Write(*bytes);
        } else if (word == "flood") {
          flooding = rest == "on";
        } else {
          ok = Apply(behaviour, word, rest);
        }
        std::printf("%s %u\n", ok ? "done" : "failed", ++commands);
      }
    }
  }
}
