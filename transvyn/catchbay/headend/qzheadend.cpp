// qzheadend: a head end for trying a receiving site: sends it a file on a multicast group and commands on
// its command channel, through the same transmitter and command classes a head end's software uses. A
// program of the build for tests and for trying the demo receiving site on one machine; not installed.
//
// It keeps a registry store and state directory of its own (a scratch directory, removed at the end, and
// on SIGINT, SIGTERM or SIGHUP: its terminal closed) with the sending classes registered from the build's lib directory beside its bin
// directory, so it touches no store of the machine's or the site's.
#include "base/clock.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/coinit.h"
#include "com/errorinfo.h"
#include "com/timeconv.h"
#include "idl/transvyn.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: qzheadend [--channel GROUP:PORT] [--interface ADDRESS] COMMAND ...\n"
    "  file SOURCE DESTINATION [--group GROUP:PORT | --tcp] [--passes N] [--wait SECONDS]\n"
    "  clock [+SECONDS | -SECONDS | 'YYYY-MM-DD HH:MM:SS']\n"
    "  registry create-key KEY | delete-key KEY | delete-value KEY VALUE | set-dword KEY VALUE NUMBER |\n"
    "           set-string KEY VALUE TEXT\n"
    "  exec COMMAND-LINE\n"
    "  stop NAME\n"
    "  restart [SECONDS]\n"
    "  timezone [ZONE]\n";

constexpr char kHelp[] =
    "\n"
    "Sends a receiving site a file or a command, as its head end does:\n"
    "\n"
    "  file      the file SOURCE (a path here) to DESTINATION at the site (a site path such as\n"
    "            '%Media%\\listing.bin'): a file receiver command on the channel, then --passes passes over\n"
    "            the file's fragments (default 3, two seconds apart, the first --wait seconds after the\n"
    "            command, default 2) on the multicast group --group (default 239.192.42.21:8021). Prints\n"
    "            the receiver's name, which a stop command names. With --tcp the head end listens on\n"
    "            --interface (a port the system picks) and the site's TCP file receiver connects to it and\n"
    "            takes the file once.\n"
    "  clock     sets the site's clock: to now, to now moved by SECONDS, or to a local time\n"
    "  registry  a registry command; KEY is a whole key name, such as\n"
    "            'HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Site\\Commands\\Operator'; a set or create-key may\n"
    "            create what is missing (the site allows only keys below its RegistryCommandRoots)\n"
    "  exec      runs COMMAND-LINE at the site (only a program its ExecAllow lists runs)\n"
    "  stop      stops the site's running command NAME (a file receiver's name, as file prints it)\n"
    "  restart   restarts the site's machine SECONDS after the command arrives (default 60)\n"
    "  timezone  makes ZONE the site's time zone: its rule of this year (standard and daylight offsets,\n"
    "            names and changes), as the C library reads ZONE (a zone such as 'America/Chicago', or a\n"
    "            POSIX TZ text such as 'EST5EDT,M3.2.0,M11.1.0'); default the zone qzheadend runs in\n"
    "\n"
    "  --channel GROUP:PORT  the site's command channel (default 239.192.42.1:8001, the demo site's)\n"
    "  --interface ADDRESS   the address sent from, whose interface carries the multicast (default\n"
    "                        127.0.0.1: a site on this machine, loopback carrying multicast)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when everything was sent, 1 when something could not be, 2 for bad usage.\n";

constexpr uint32_t kFragmentSize = 1024;

int Usage(const std::string& problem) {
  std::fprintf(stderr, "qzheadend: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// A failure: what could not be done, its code and what the failing object said.
struct Failure {
  std::string step;
  HRESULT hr;
};

void Check(HRESULT hr, const std::string& step) {
  if (FAILED(hr)) throw Failure{step, hr};
}

std::string Describe(const Failure& f) {
  std::string text;
  qz::ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    qz::Bstr description;
    if (SUCCEEDED(info->GetDescription(&description)) && !description.View().empty())
      text = ": " + qz::ToUtf8(std::u16string(description.View()));
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(f.hr));
  return f.step + " failed (" + code + ")" + text;
}

// An address and port written GROUP:PORT.
bool ParseEndpoint(const std::string& text, std::string* address, LONG* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  char* end = nullptr;
  const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
  if (*end || p <= 0 || p > 65535 || colon + 1 == text.size()) return false;
  *address = text.substr(0, colon);
  *port = static_cast<LONG>(p);
  return true;
}

std::optional<long> ParseNumber(const std::string& text, long low, long high) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < low || v > high) return std::nullopt;
  return v;
}

// The scratch directory while it exists, for the stop signals' thread.
std::mutex g_scratch_lock;
std::string g_scratch_dir;  // guarded by g_scratch_lock

// SIGINT, SIGTERM and SIGHUP may come at any moment (a send waits seconds between passes, or for the site's connection
// over TCP): they are blocked in every thread and taken by one of their own, which removes the scratch
// directory and then ends the program by the same signal. Called before any other thread starts.
void WatchStopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops] {
    int stop = 0;
    if (sigwait(&stops, &stop) != 0) return;
    std::lock_guard lock(g_scratch_lock);  // held to the end: no scratch directory is made meanwhile
    std::error_code ec;
    if (!g_scratch_dir.empty()) std::filesystem::remove_all(g_scratch_dir, ec);
    std::signal(stop, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    raise(stop);
  }).detach();
}

// The scratch registry store and state directory, with the sending classes registered.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qzheadend-XXXXXX";
    {
      std::lock_guard lock(g_scratch_lock);
      if (!mkdtemp(templ.data()))
        throw Failure{"Making a scratch directory", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)};
      g_scratch_dir = dir_ = templ;
    }
    setenv("QZ_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
    setenv("QZ_STATE_DIR", (dir_ + "/state").c_str(), 1);
    try {
      const std::string lib =
          std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().string() + "/lib/";
      for (const char* name : {"QZLogger", "QZDiagnostics", "QZStreamUtils", "QZCmd1", "QZCmd2", "QZCmdTransmitter",
                               "QZFileBeamcast", "QZFileBeamcastTCP", "QZBitMask"}) {
        void* library = dlopen((lib + name + ".so").c_str(), RTLD_NOW);
        if (!library) throw Failure{std::string("Loading ") + lib + name + ".so (" + dlerror() + ")", E_FAIL};
        auto do_register = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
        if (!do_register) throw Failure{std::string("Finding the registration of ") + name, E_FAIL};
        Check(do_register(), std::string("Registering ") + name);
      }
    } catch (...) {
      Remove();  // a Scratch that was not made leaves nothing either
      throw;
    }
  }
  ~Scratch() { Remove(); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  // Maps the drive letter H to `directory`, so a file there is H:\<name> to the transmitter.
  void MapDrive(const std::string& directory) {
    qz::ScopedRegKey key;
    Check(HRESULT_FROM_WIN32(
              key.Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ventry Networks\\Path Mapping", KEY_ALL_ACCESS)),
          "Writing the path mapping");
    Check(HRESULT_FROM_WIN32(qz::RegWriteString(key.Get(), u"H", qz::ToUtf16(directory))), "Writing the path mapping");
  }

 private:
  void Remove() {
    std::lock_guard lock(g_scratch_lock);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    g_scratch_dir.clear();
  }

  std::string dir_;
};

template <class I>
qz::ComPtr<I> Make(const CLSID& clsid, const std::string& what) {
  qz::ComPtr<I> object;
  Check(qz::CreateInstance(clsid, &object, CLSCTX_INPROC_SERVER), "Making the " + what);
  return object;
}

template <class I>
qz::ComPtr<I> As(IUnknown* object, const std::string& what) {
  qz::ComPtr<I> out;
  Check(object->QueryInterface(&out), "Asking the " + what);
  return out;
}

void Aim(IUnknown* object, const std::string& local, const std::string& group, LONG port, bool remote_port,
         const std::string& what) {
  auto socket = As<IQZSocketProperties>(object, what);
  Check(socket->put_LocalAddress(qz::Bstr(qz::ToUtf16(local))), "Setting the " + what + "'s address");
  Check(socket->put_RemoteAddress(qz::Bstr(qz::ToUtf16(group))), "Setting the " + what + "'s group");
  Check(remote_port ? socket->put_RemotePort(port) : socket->put_LocalPort(port), "Setting the " + what + "'s port");
}

struct Channel {
  std::string group = "239.192.42.1";
  LONG port = 8001;
  std::string local = "127.0.0.1";
};

void Send(const Channel& channel, IUnknown* command, const std::string& what) {
  auto transmitter = Make<IQZCmdTransmitter>(CLSID_QZCmdTransmitter, "command transmitter");
  Aim(transmitter.Get(), channel.local, channel.group, channel.port, true, "command transmitter");
  Check(transmitter->Run(), "Opening the command channel");
  Check(transmitter->put_Command(As<IQZCommand>(command, what).Get()), "Handing over the " + what);
  Check(transmitter->Send(), "Sending the " + what);
  transmitter->Stop();
}

// A clock argument as the local time (DATE) the command carries.
std::optional<DATE> ClockTime(const std::string& text) {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  FILETIME now{};
  if (!SystemTimeToFileTime(&st, &now)) return std::nullopt;
  uint64_t ticks = qz::FileTimeToTicks(now);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    const auto seconds = ParseNumber(text.substr(1), 0, 10L * 365 * 86400);
    if (!seconds) return std::nullopt;
    const uint64_t step = static_cast<uint64_t>(*seconds) * 10000000u;
    ticks = text[0] == '+' ? ticks + step : ticks - step;
  } else if (!text.empty()) {
    unsigned y, mo, d, h, mi, s;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
      return std::nullopt;
    SYSTEMTIME at{static_cast<WORD>(y), static_cast<WORD>(mo), 0, static_cast<WORD>(d),
                  static_cast<WORD>(h), static_cast<WORD>(mi), static_cast<WORD>(s), 0};
    FILETIME ft{};
    if (!SystemTimeToFileTime(&at, &ft)) return std::nullopt;
    ticks = qz::FileTimeToTicks(ft);
  }
  const FILETIME local = qz::TicksToFileTime(ticks);
  SYSTEMTIME fields{};
  DATE date = 0;
  if (!FileTimeToSystemTime(&local, &fields) || !SystemTimeToVariantTime(&fields, &date)) return std::nullopt;
  return date;
}

// The rule of this year of a time zone as the C library reads it (TZ, or the zone this program runs in when
// `zone` is empty): a zone of the zone database or a file, or a POSIX TZ text. Nothing for a name that is neither,
// which the C library would read as UTC without a word.
std::optional<TIME_ZONE_INFORMATION> ZoneRule(const std::string& zone) {
  if (!zone.empty()) {
    const std::string name = zone[0] == ':' ? zone.substr(1) : zone;
    std::error_code ec;
    const bool file = !name.empty() && name.find("..") == std::string::npos &&
                      std::filesystem::is_regular_file(name[0] == '/' ? name : "/usr/share/zoneinfo/" + name, ec);
    static const std::regex posix(R"(^(<[A-Za-z0-9+-]{3,}>|[A-Za-z]{3,})[+-]?[0-9]{1,2}(:[0-9]{2}){0,2}.*$)");
    if (!file && (zone[0] == ':' || !std::regex_match(zone, posix))) return std::nullopt;
    setenv("TZ", zone.c_str(), 1);
  }
  TIME_ZONE_INFORMATION tzi{};
  if (GetTimeZoneInformation(&tzi) == TIME_ZONE_ID_INVALID) return std::nullopt;
  return tzi;
}

// The time-zone command of a rule, property by property as a head end fills it in.
qz::ComPtr<IQZTimeZoneCmd> TimeZoneCommand(const TIME_ZONE_INFORMATION& tzi) {
  auto command = Make<IQZTimeZoneCmd>(CLSID_QZTimeZoneCmd, "time-zone command");
  const bool daylight = tzi.StandardDate.wMonth != 0 && tzi.DaylightDate.wMonth != 0;
  auto name = [](const char16_t (&field)[32]) {
    return qz::Bstr(std::u16string_view(field, std::char_traits<char16_t>::length(field)));
  };
  auto time_of_day = [](const SYSTEMTIME& at) {
    return ((at.wHour * 60 + at.wMinute) * 60 + at.wSecond) / 86400.0;
  };
  Check(command->put_OverallBias(tzi.Bias), "Setting the zone's bias");
  Check(command->put_StandardNameOfZone(name(tzi.StandardName)), "Setting the standard time's name");
  Check(command->put_StandardBias(tzi.StandardBias), "Setting the standard time's bias");
  Check(command->put_DaylightNameOfZone(name(tzi.DaylightName)), "Setting the daylight time's name");
  Check(command->put_DaylightBias(daylight ? tzi.DaylightBias : 0), "Setting the daylight time's bias");
  if (!daylight) {
    Check(command->put_StandardMonth(0), "Setting the zone without daylight time");
    Check(command->put_DaylightMonth(0), "Setting the zone without daylight time");
    return command;
  }
  Check(command->put_StandardOrdinal(tzi.StandardDate.wDay), "Setting the standard time's week");
  Check(command->put_StandardDay(tzi.StandardDate.wDayOfWeek), "Setting the standard time's day");
  Check(command->put_StandardMonth(tzi.StandardDate.wMonth), "Setting the standard time's month");
  Check(command->put_StandardTime(time_of_day(tzi.StandardDate)), "Setting the standard time's hour");
  Check(command->put_DaylightOrdinal(tzi.DaylightDate.wDay), "Setting the daylight time's week");
  Check(command->put_DaylightDay(tzi.DaylightDate.wDayOfWeek), "Setting the daylight time's day");
  Check(command->put_DaylightMonth(tzi.DaylightDate.wMonth), "Setting the daylight time's month");
  Check(command->put_DaylightTime(time_of_day(tzi.DaylightDate)), "Setting the daylight time's hour");
  return command;
}

// The file over TCP: the head end listens, the site's receiver connects and takes the chunks in order.
int SendFileTcp(const Channel& channel, const std::filesystem::path& source, const std::string& destination,
                uint64_t size) {
  auto transmitter = Make<IQZFileTransmitter>(CLSID_QZFileTransmitterTCP, "TCP file transmitter");
  Check(transmitter->put_SourcePath(qz::Bstr(u"H:\\" + qz::ToUtf16(source.filename().string()))),
        "Setting the TCP file transmitter's source");
  auto socket = As<IQZSocketProperties>(transmitter.Get(), "TCP file transmitter");
  Check(socket->put_LocalAddress(qz::Bstr(qz::ToUtf16(channel.local))), "Setting the TCP file transmitter's address");
  Check(As<IQZFileTransmitterTCP>(transmitter.Get(), "TCP file transmitter")
            ->InitiateSocket(),
        "Listening on " + channel.local);
  LONG port = 0;
  Check(socket->get_LocalPort(&port), "Reading the listening port");
  DWORD chunks = 0;
  Check(transmitter->get_FragmentCount(&chunks), "Counting the chunks");
  Check(transmitter->Run(), "Opening " + source.string());

  auto receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiverTCP, "TCP file receiver command");
  Check(receiver->put_DestinationPath(qz::Bstr(qz::ToUtf16(destination))), "Setting the destination");
  Check(receiver->put_FileSizeLow(static_cast<DWORD>(size)), "Setting the file's size");
  Check(receiver->put_FileSizeHigh(static_cast<DWORD>(size >> 32)), "Setting the file's size");
  Check(receiver->put_FileVersion(1), "Setting the file's version");
  auto target = As<IQZSocketProperties>(receiver.Get(), "TCP file receiver command");
  Check(target->put_RemoteAddress(qz::Bstr(qz::ToUtf16(channel.local))), "Setting the head end's address");
  Check(target->put_RemotePort(port), "Setting the head end's port");
  Send(channel, receiver.Get(), "TCP file receiver command");
  std::printf("qzheadend: %s: %u chunks to %s over TCP from %s:%ld\n", source.filename().string().c_str(),
              static_cast<unsigned>(chunks), destination.c_str(), channel.local.c_str(), static_cast<long>(port));
  std::fflush(stdout);
  // Each chunk waits for the site's connection and then for the socket to take it.
  for (DWORD n = 0; n < chunks; ++n) Check(transmitter->SendFragment(n), "Sending chunk " + std::to_string(n));
  Check(transmitter->Stop(), "Closing the connection");
  std::printf("qzheadend: %s: sent\n", source.filename().string().c_str());
  return 0;
}

int SendFile(const Channel& channel, Scratch& scratch, const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("file needs SOURCE and DESTINATION");
  std::string group = "239.192.42.21";
  LONG group_port = 8021;
  long passes = 3, wait = 2;
  bool tcp = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--tcp") {
      tcp = true;
      continue;
    }
    if (args[i] != "--group" && args[i] != "--passes" && args[i] != "--wait")
      return Usage("unknown option '" + args[i] + "'");
    if (i + 1 >= args.size()) return Usage(args[i] + " needs a value");
    const std::string& value = args[i + 1];
    if (args[i] == "--group") {
      if (!ParseEndpoint(value, &group, &group_port)) return Usage("--group needs GROUP:PORT, not '" + value + "'");
    } else if (args[i] == "--passes") {
      const auto n = ParseNumber(value, 1, 1000);
      if (!n) return Usage("--passes needs a number from 1 to 1000, not '" + value + "'");
      passes = *n;
    } else {
      const auto n = ParseNumber(value, 0, 3600);
      if (!n) return Usage("--wait needs a number of seconds, not '" + value + "'");
      wait = *n;
    }
    ++i;
  }
  std::error_code ec;
  const std::filesystem::path source = std::filesystem::absolute(args[0], ec);
  if (ec || !std::filesystem::is_regular_file(source, ec)) {
    std::fprintf(stderr, "qzheadend: %s is not a file\n", args[0].c_str());
    return 1;
  }
  const uint64_t size = std::filesystem::file_size(source, ec);
  if (ec || size > 0xFFFFFFFFull * kFragmentSize) {
    std::fprintf(stderr, "qzheadend: %s cannot be sent (%s)\n", args[0].c_str(),
                 ec ? ec.message().c_str() : "too large");
    return 1;
  }
  scratch.MapDrive(source.parent_path().string());
  if (tcp) return SendFileTcp(channel, source, args[1], size);
  // A transfer's identifier: a head end numbers its transfers; here the time makes one unlikely to repeat.
  const LONG id = static_cast<LONG>(std::chrono::system_clock::now().time_since_epoch().count() & 0x7FFFFFFF);

  auto transmitter = Make<IQZFileTransmitter>(CLSID_QZFileTransmitter, "file transmitter");
  Check(transmitter->put_SourcePath(qz::Bstr(u"H:\\" + qz::ToUtf16(source.filename().string()))),
        "Setting the file transmitter's source");
  Check(transmitter->put_FragmentSize(kFragmentSize), "Setting the fragment size");
  Check(transmitter->put_TransmissionID(id), "Setting the transfer's identifier");
  Aim(transmitter.Get(), channel.local, group, group_port, true, "file transmitter");
  Check(transmitter->Run(), "Opening " + args[0]);
  DWORD count = 0;
  Check(transmitter->get_FragmentCount(&count), "Counting the fragments");

  auto receiver = Make<IQZFileReceiver>(CLSID_QZFileReceiver, "file receiver command");
  Check(receiver->put_DestinationPath(qz::Bstr(qz::ToUtf16(args[1]))), "Setting the destination");
  Check(receiver->put_FragmentSize(static_cast<LONG>(kFragmentSize)), "Setting the receiver's fragment size");
  Check(receiver->put_FileSizeLow(static_cast<DWORD>(size)), "Setting the file's size");
  Check(receiver->put_FileSizeHigh(static_cast<DWORD>(size >> 32)), "Setting the file's size");
  Check(receiver->put_TransmissionID(id), "Setting the receiver's transfer");
  Aim(receiver.Get(), channel.local, group, group_port, false, "file receiver command");
  qz::Bstr name;
  Check(As<IQZRegisterWithRxSvc>(receiver.Get(), "file receiver command")
            ->MyName(&name),
        "Naming the file receiver");
  Send(channel, receiver.Get(), "file receiver command");
  std::printf("qzheadend: %s: receiver %s for %s, %u fragments on %s:%ld\n", args[0].c_str(),
              qz::ToUtf8(std::u16string(name.View())).c_str(), args[1].c_str(), static_cast<unsigned>(count),
              group.c_str(), static_cast<long>(group_port));
  std::fflush(stdout);

  std::this_thread::sleep_for(std::chrono::seconds(wait));
  for (long pass = 0; pass < passes; ++pass) {
    if (pass) std::this_thread::sleep_for(std::chrono::seconds(2));
    for (DWORD n = 0; n < count; ++n) {
      // A send the socket refuses for the moment (its buffer full) is tried again a moment later.
      HRESULT hr = transmitter->SendFragment(n);
      for (int retry = 0; FAILED(hr) && retry < 100; ++retry) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        hr = transmitter->SendFragment(n);
      }
      Check(hr, "Sending fragment " + std::to_string(n));
      if (n % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the site keeps up
    }
  }
  transmitter->Stop();
  std::printf("qzheadend: %s: %ld passes sent\n", args[0].c_str(), passes);
  return 0;
}

int SendRegistry(const Channel& channel, const std::vector<std::string>& args) {
  struct Form {
    const char* name;
    size_t count;
    RegistryCommandType type;
  };
  static constexpr Form kForms[] = {{"create-key", 2, RC_CreateKey},     {"delete-key", 2, RC_DeleteKey},
                                    {"delete-value", 3, RC_DeleteValue}, {"set-dword", 4, RC_SetDWORDValue},
                                    {"set-string", 4, RC_SetStringValue}};
  const Form* form = nullptr;
  for (const Form& f : kForms)
    if (!args.empty() && args[0] == f.name) form = &f;
  if (!form || args.size() != form->count) return Usage("registry needs one of its forms");
  auto command = Make<IQZRegistryCmd>(CLSID_QZRegistryCmd, "registry command");
  Check(command->put_RegistryCommand(form->type), "Setting the registry command");
  Check(command->put_Key(qz::Bstr(qz::ToUtf16(args[1]))), "Setting the key");
  if (args.size() > 2) Check(command->put_Value(qz::Bstr(qz::ToUtf16(args[2]))), "Setting the value's name");
  const bool creates = form->type == RC_CreateKey || form->type == RC_SetDWORDValue || form->type == RC_SetStringValue;
  Check(command->put_AllowCreateKey(creates ? VARIANT_TRUE : VARIANT_FALSE), "Allowing the key to be made");
  Check(command->put_AllowCreateValue(creates ? VARIANT_TRUE : VARIANT_FALSE), "Allowing the value to be made");
  if (form->type == RC_SetDWORDValue) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(args[3].c_str(), &end, 0);
    if (args[3].empty() || *end || v > 0xFFFFFFFFull) return Usage("set-dword needs a 32-bit number");
    Check(command->put_DWORDData(static_cast<LONG>(static_cast<uint32_t>(v))), "Setting the number");
  } else if (form->type == RC_SetStringValue) {
    Check(command->put_StringData(qz::Bstr(qz::ToUtf16(args[3]))), "Setting the text");
  }
  Send(channel, command.Get(), "registry command");
  std::printf("qzheadend: registry command sent to %s:%ld\n", channel.group.c_str(), static_cast<long>(channel.port));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("qzheadend %s\n", QZ_VERSION_TEXT);
    return 0;
  }
  Channel channel;
  size_t at = 0;
  while (at < args.size() && args[at].rfind("--", 0) == 0) {
    if (args[at] != "--channel" && args[at] != "--interface") return Usage("unknown option '" + args[at] + "'");
    if (at + 1 >= args.size()) return Usage(args[at] + " needs a value");
    if (args[at] == "--channel") {
      if (!ParseEndpoint(args[at + 1], &channel.group, &channel.port))
        return Usage("--channel needs GROUP:PORT, not '" + args[at + 1] + "'");
    } else {
      channel.local = args[at + 1];
    }
    at += 2;
  }
  if (at >= args.size()) return Usage("a command is needed");
  const std::string command = args[at];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
  if (command != "file" && command != "clock" && command != "registry" && command != "exec" && command != "stop" &&
      command != "restart" && command != "timezone")
    return Usage("unknown command '" + command + "'");
  std::optional<DATE> time;
  if (command == "clock") {
    if (rest.size() > 1) return Usage("clock takes at most one time");
    time = ClockTime(rest.empty() ? std::string() : rest[0]);
    if (!time) return Usage("'" + rest[0] + "' is not a time (+SECONDS, -SECONDS or 'YYYY-MM-DD HH:MM:SS')");
  }
  if ((command == "exec" || command == "stop") && rest.size() != 1)
    return Usage(command + " takes one argument");
  if ((command == "restart" || command == "timezone") && rest.size() > 1)
    return Usage(command + " takes at most one argument");
  long delay = 60;
  if (command == "restart" && !rest.empty()) {
    const auto seconds = ParseNumber(rest[0], 0, 0x7FFFFFFF);
    if (!seconds) return Usage("restart needs a number of seconds, not '" + rest[0] + "'");
    delay = *seconds;
  }
  std::optional<TIME_ZONE_INFORMATION> zone;
  if (command == "timezone") {
    zone = ZoneRule(rest.empty() ? std::string() : rest[0]);
    if (!zone) return Usage("'" + rest[0] + "' is not a time zone (a zone such as America/Chicago or a POSIX TZ text)");
  }

  WatchStopSignals();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fputs("qzheadend: the component runtime cannot start\n", stderr);
    return 1;
  }
  try {
    Scratch scratch;
    if (command == "file") return SendFile(channel, scratch, rest);
    if (command == "registry") return SendRegistry(channel, rest);
    if (command == "clock") {
      auto clock = Make<IQZClockUpdateCmd>(CLSID_QZClockUpdateCmd, "clock command");
      Check(clock->put_Time(*time), "Setting the clock command's time");
      Send(channel, clock.Get(), "clock command");
    } else if (command == "restart") {
      auto restart = Make<IQZRebootCmd>(CLSID_QZRebootCmd, "restart command");
      Check(restart->put_Delay(static_cast<LONG>(delay)), "Setting the restart's delay");
      Send(channel, restart.Get(), "restart command");
    } else if (command == "timezone") {
      Send(channel, TimeZoneCommand(*zone).Get(), "time-zone command");
    } else if (command == "exec") {
      auto exec = Make<IQZExecCmd>(CLSID_QZExecCmd, "exec command");
      Check(exec->put_CommandLine(qz::Bstr(qz::ToUtf16(rest[0]))), "Setting the command line");
      Send(channel, exec.Get(), "exec command");
    } else {
      auto stop = Make<IQZStopCmd>(CLSID_QZStopCmd, "stop command");
      Check(stop->put_CommandName(qz::Bstr(qz::ToUtf16(rest[0]))), "Setting the command's name");
      Send(channel, stop.Get(), "stop command");
    }
    std::printf("qzheadend: %s command sent to %s:%ld\n", command.c_str(), channel.group.c_str(),
                static_cast<long>(channel.port));
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "qzheadend: %s\n", Describe(f).c_str());
    return 1;
  }
}
