// The README's receiving site, followed as an operator would: the command lines of its section "The receiving
// site" run as printed (from the top of the tree, the build directory standing for `build`) in a network
// namespace of the test's own, where the test is the head end on loopback. It sends the site a multicast file
// and a restart command and a registry command below the root the demo names for them, stops the service with Ctrl-C and reads the event log with the section's own command:
// the file is in the media directory, the restart and the stop's clock setting are in the machine log (the
// recording backend), the value is in the site's registry store, and a healthy start, transfer and stop leave no error record.
#include "../catchbayprocess.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/transvyn.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "testing/wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace catchbaytest;
using namespace std::chrono_literals;

// The command channel the README's section gives the demo site.
constexpr char kChannel[] = "239.192.42.1";
constexpr LONG kChannelPort = 8001;
constexpr char kFileGroup[] = "239.192.42.21";
constexpr LONG kFileGroupPort = 8021;
constexpr uint32_t kFragmentSize = 1024;

std::string SourceTop() { return QZ_SOURCE_TOP; }
std::string BuildDir() { return std::filesystem::weakly_canonical(qz::testing::BinDir() + "/..").string(); }

// The indented command lines of one README section, in order.
std::vector<std::string> SectionCommands(const std::string& heading) {
  std::vector<std::string> commands;
  std::istringstream readme(ReadText(SourceTop() + "/README.md"));
  bool inside = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
    if (!inside || line.rfind("    ", 0) != 0) continue;
    std::string command = line.substr(4);
    const size_t comment = command.find("  #");
    if (comment != std::string::npos) command.erase(command.find_last_not_of(' ', comment) + 1);
    if (!command.empty()) commands.push_back(command);
  }
  return commands;
}

// A command line as printed, with this test's build directory for the word `build` (the README's tree).
std::string InThisBuild(const std::string& command) {
  static const std::regex word("(^|[ =])build(/|$| )");
  return std::regex_replace(command, word, "$1" + BuildDir() + "$2");
}

// Runs a command line through bash (as a terminal would) from the top of the tree, in a process group of its own as a terminal
// runs a job (Ctrl-C is SIGINT to the group); standard output and error into `output`.
pid_t StartShell(const std::string& command, const std::string& output) {
  std::string sh = "/bin/bash", c = "-c", text = command;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, SourceTop().c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/bash", &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void Aim(IUnknown* object, const char* group, LONG port, bool remote_port) {
  auto socket = As<IQZSocketProperties>(object, IID_IQZSocketProperties);
  EXPECT_EQ(S_OK, socket->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  EXPECT_EQ(S_OK, socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(group))));
  EXPECT_EQ(S_OK, remote_port ? socket->put_RemotePort(port) : socket->put_LocalPort(port));
}

class ReceivingSite : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = EnterPrivateNetwork();
    if (!why.empty()) GTEST_SKIP() << "the site needs a private network namespace: " << why;
    // The head end's own classes, in the test's registry store (the site has a store of its own).
    for (const char* library : {"QZLogger", "QZDiagnostics", "QZStreamUtils", "QZCmd1", "QZCmd2", "QZCmdTransmitter",
                                "QZFileBeamcast", "QZBitMask"}) {
      RegisterLibrary(library);
    }
    head_ = qz::testing::SandboxDir() + "/head";
    std::filesystem::create_directories(head_);
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n"
                              "\"H\"=\"" + head_ + "\"\n");
  }

  void Send(IUnknown* command) {
    if (!channel_) {
      channel_ = Make<IQZCmdTransmitter>(CLSID_QZCmdTransmitter);
      Aim(channel_.Get(), kChannel, kChannelPort, true);
      ASSERT_EQ(S_OK, channel_->Run());
    }
    ASSERT_EQ(S_OK, channel_->put_Command(As<IQZCommand>(command, IID_IQZCommand).Get()));
    ASSERT_EQ(S_OK, channel_->Send());
  }

  std::string head_;
  qz::ComPtr<IQZCmdTransmitter> channel_;
};

TEST_F(ReceivingSite, TheReadmeSectionReceivesAFileAndACommand) {
  const std::vector<std::string> commands = SectionCommands("The receiving site");
  ASSERT_GE(commands.size(), 2u) << "the README's section \"The receiving site\" shows its command lines";
  ASSERT_EQ(0u, commands[0].rfind("db/demo/run-receive build", 0)) << commands[0];
  const std::string run = BuildDir() + "/receive-run";
  const std::string site_output = qz::testing::SandboxDir() + "/run-receive.txt";

  // The site, as printed: it runs in the foreground until Ctrl-C.
  const pid_t site = StartShell(InThisBuild(commands[0]), site_output);
  ASSERT_GT(site, 0);
  // The site's process group goes with the test, however it leaves.
  struct Job {
    pid_t group;
    ~Job() {
      if (group > 0) {
        kill(-group, SIGKILL);
        waitpid(group, nullptr, 0);
      }
    }
  } job{site};
  const bool started = qz::testing::WaitUntil(
      [&] { return ReadText(site_output).find("Service started") != std::string::npos; }, 120s);
  ASSERT_TRUE(started) << ReadText(site_output);

  // A file on a group of its own: the receiver command goes over the channel, then the fragments.
  std::vector<uint8_t> bytes(200 * kFragmentSize + 321);
  std::mt19937 random(51);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  {
    std::ofstream out(head_ + "/listing.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto transmitter = Make<IQZFileTransmitter>(CLSID_QZFileTransmitter);
  ASSERT_EQ(S_OK, transmitter->put_SourcePath(qz::Bstr(u"H:\\listing.bin")));
  ASSERT_EQ(S_OK, transmitter->put_FragmentSize(kFragmentSize));
  ASSERT_EQ(S_OK, transmitter->put_TransmissionID(51));
  Aim(transmitter.Get(), kFileGroup, kFileGroupPort, true);
  ASSERT_EQ(S_OK, transmitter->Run());
  DWORD count = 0;
  ASSERT_EQ(S_OK, transmitter->get_FragmentCount(&count));
  auto receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiver);
  ASSERT_EQ(S_OK, receiver->put_DestinationPath(qz::Bstr(u"%Media%\\listing.bin")));
  ASSERT_EQ(S_OK, receiver->put_FragmentSize(kFragmentSize));
  ASSERT_EQ(S_OK, receiver->put_FileSizeLow(static_cast<DWORD>(bytes.size())));
  ASSERT_EQ(S_OK, receiver->put_FileSizeHigh(0));
  ASSERT_EQ(S_OK, receiver->put_TransmissionID(51));
  Aim(receiver.Get(), kFileGroup, kFileGroupPort, false);
  Send(receiver.Get());
  char group_hex[16];
  std::snprintf(group_hex, sizeof group_hex, "%08X", static_cast<unsigned>(inet_addr(kFileGroup)));
  ASSERT_TRUE(qz::testing::WaitUntil(
      [&] { return ReadText("/proc/net/igmp").find(group_hex) != std::string::npos; }, 60s))
      << ReadText(site_output);
  // Passes over the file until it has landed (a pass is what a head end sends anyway).
  const std::string landed = run + "/d/media/listing.bin";
  for (int pass = 0; pass < 5 && !std::filesystem::exists(landed); ++pass) {
    std::vector<uint32_t> all(count);
    for (DWORD n = 0; n < count; ++n) all[n] = n;
    SendFragments(transmitter.Get(), all, kFileGroupPort);
    qz::testing::WaitUntil([&] { return std::filesystem::exists(landed); }, 10s);
  }
  ASSERT_TRUE(std::filesystem::exists(landed)) << ReadText(site_output);
  {
    std::ifstream in(landed, std::ios::binary);
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  }
  transmitter->Stop();

  // A command: a restart in 600 s, which the demo's machine log records instead of doing.
  auto reboot = Make<IQZRebootCmd>(CLSID_QZRebootCmd);
  ASSERT_EQ(S_OK, reboot->put_Delay(600));
  Send(reboot.Get());
  const std::string machine_log = run + "/machine.log";
  EXPECT_TRUE(qz::testing::WaitUntil(
      [&] { return ReadText(machine_log).find("InitiateSystemShutdown delay=600 ") != std::string::npos; }, 60s))
      << ReadText(machine_log);

  // A registry command below the demo's own root for them, read back from the site's store with qzreg.
  auto registry = Make<IQZRegistryCmd>(CLSID_QZRegistryCmd);
  ASSERT_EQ(S_OK, registry->put_RegistryCommand(RC_SetStringValue));
  const std::u16string key = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator";
  ASSERT_EQ(S_OK, registry->put_Key(qz::Bstr(key)));
  ASSERT_EQ(S_OK, registry->put_Value(qz::Bstr(u"Shift")));
  ASSERT_EQ(S_OK, registry->put_StringData(qz::Bstr(u"night")));
  ASSERT_EQ(S_OK, registry->put_AllowCreateKey(VARIANT_TRUE));
  ASSERT_EQ(S_OK, registry->put_AllowCreateValue(VARIANT_TRUE));
  Send(registry.Get());
  const std::string query_output = qz::testing::SandboxDir() + "/qzreg-query.txt";
  EXPECT_TRUE(qz::testing::WaitUntil(
      [&] {
        const pid_t query = StartShell("QZ_REGISTRY=" + run + "/registry.db " + BuildDir() + "/bin/qzreg query '" +
                                           qz::ToUtf8(key) + "' /v Shift",
                                       query_output);
        return query > 0 && WaitForExit(query, 20000) == 0 && ReadText(query_output).find("night") != std::string::npos;
      },
      60s))
      << ReadText(query_output);

  // Ctrl-C: exit status 0, the stop's clock setting recorded too.
  kill(-site, SIGINT);
  EXPECT_EQ(0, WaitForExit(site, 60000)) << ReadText(site_output);
  job.group = -1;
  EXPECT_NE(std::string::npos, ReadText(machine_log).find("SetSystemTime ")) << ReadText(machine_log);

  // The section's other command lines as printed (the event log among them); no record is an error.
  for (size_t i = 1; i < commands.size(); ++i) {
    const std::string output = qz::testing::SandboxDir() + "/command-" + std::to_string(i) + ".txt";
    const pid_t pid = StartShell(InThisBuild(commands[i]), output);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, WaitForExit(pid, 60000)) << commands[i] << "\n" << ReadText(output);
    std::istringstream lines(ReadText(output));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_FALSE(std::regex_search(line, std::regex("^\\S+ \\S+ \\S+ error "))) << commands[i] << ": " << line;
    }
  }
}

}  // namespace
