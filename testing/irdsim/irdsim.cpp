// irdsim: the simulated DSR4200V satellite receiver on the master of a pseudo-terminal, for the receiver
// device's tests. The master is the inherited descriptor 3 (or --fd N). Every frame received is printed on
// standard output as "RX <hex bytes>" (the frame as it came on the line); standard input takes one command a
// line:
//   withhold N        leave the next N answers unsent
//   badcrc [SKIP]     corrupt the CRC of the answer after SKIP more answers
//   split             send the next answer in two writes, 50 ms apart
//   noise HEX         send these bytes before the next answer
//   lose | lock       clear or set the lock bit of the status word
//   elapse MS         the receiver's time moves on by MS (the test moves it with the device's clock)
//   set NAME VALUE    a script value: status, channel, mapid, level, noise, quality, lockafter (status polls),
//                     lockafterms (receiver time), ignorereboot, authstate, setchannelresult
// End of input ends the program.
#include "irdsimcore.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

namespace {

void WriteAll(int fd, const qz::testing::irdsim::Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR && errno != EAGAIN) return;
  }
}

void Apply(qz::testing::irdsim::IrdSimCore& sim, const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  qz::testing::irdsim::Script& s = sim.script();
  if (verb == "withhold") {
    int n = 1;
    in >> n;
    sim.Withhold(n);
  } else if (verb == "badcrc") {
    int skip = 0;
    in >> skip;
    sim.BadCrcNext(skip);
  } else if (verb == "split") {
    sim.SplitNext();
  } else if (verb == "noise") {
    std::string rest;
    std::getline(in, rest);
    sim.NoiseBeforeNext(qz::testing::irdsim::FromHex(rest));
  } else if (verb == "lose") {
    sim.LoseLock();
  } else if (verb == "lock") {
    sim.Lock();
  } else if (verb == "elapse") {
    long long ms = 0;
    in >> ms;
    sim.Elapse(ms);
  } else if (verb == "set") {
    std::string name;
    long value = 0;
    in >> name >> value;
    if (name == "status") s.status = static_cast<int32_t>(value);
    else if (name == "channel") s.video_channel = static_cast<int32_t>(value);
    else if (name == "mapid") s.channel_map_id = static_cast<int32_t>(value);
    else if (name == "level") s.audio_level = static_cast<int16_t>(value);
    else if (name == "noise") s.noise = static_cast<int32_t>(value);
    else if (name == "quality") s.quality = static_cast<uint8_t>(value);
    else if (name == "lockafter") s.lock_after_polls = static_cast<int>(value);
    else if (name == "lockafterms") s.lock_after_ms = static_cast<int>(value);
    else if (name == "ignorereboot") s.ignore_reboot = value != 0;
    else if (name == "authstate") s.auth_state = static_cast<uint8_t>(value);
    else if (name == "setchannelresult") s.set_channel_result = static_cast<int32_t>(value);
  }
  std::printf("OK %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int fd = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fd") == 0 && i + 1 < argc) {
      fd = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: irdsim [--fd N]  (the pty master; commands on standard input)\n");
      return 0;
    }
  }
  qz::testing::irdsim::IrdSimCore sim;
  std::string input;
  pollfd fds[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      uint8_t buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        const size_t before = sim.Received().size();
        const std::vector<qz::testing::irdsim::Bytes> chunks = sim.Feed(buf, static_cast<size_t>(n));
        for (size_t i = before; i < sim.Received().size(); ++i)
          std::printf("RX %s\n", qz::testing::irdsim::Hex(sim.Received()[i]).c_str());
        std::fflush(stdout);
        for (size_t i = 0; i < chunks.size(); ++i) {
          if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
          WriteAll(fd, chunks[i]);
        }
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // no slave open yet
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      char buf[512];
      const ssize_t n = read(0, buf, sizeof buf);
      if (n <= 0) return 0;
      input.append(buf, static_cast<size_t>(n));
      for (size_t end; (end = input.find('\n')) != std::string::npos;) {
        Apply(sim, input.substr(0, end));
        input.erase(0, end + 1);
      }
    }
  }
}
