// CoQZLWMonSink: the live-monitor log sink. See coqzlwmonsink.h.
#include "coqzlwmonsink.h"

#include "base/clock.h"
#include "base/lasterror.h"
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "com/persist.h"
#include "com/timeconv.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmessagecodes.h"
#include "framework/qzmethodframe.h"
#include "framework/qzregistryreaders.h"
#include "kernel/event.h"
#include "kernel/wait.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "rpc/peercheck.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr char16_t kDefaultPipeBase[] = u"QZLWMon_";
constexpr char16_t kControlBase[] = u"QZLWMonCtl_";
constexpr char16_t kResetEventBase[] = u"ResetLWMon_";
constexpr DWORD kMaxPipeBaseChars = 39;
constexpr DWORD kMaxFilterMethodChars = 127;
constexpr DWORD kMaxListChars = 2047;
constexpr std::chrono::minutes kRefusalLogPeriod{1};

// The application of a sink key: the component before "\Logger\Sinks", else the key's last component.
std::u16string ApplicationOf(std::u16string_view key) {
  std::u16string lower(key);
  for (char16_t& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  size_t end = lower.find(u"\\logger\\sinks");
  if (end == std::u16string::npos) {
    while (!key.empty() && key.back() == u'\\') key.remove_suffix(1);
    end = key.size();
  }
  const std::u16string_view head = key.substr(0, end);
  const size_t start = head.rfind(u'\\');
  return std::u16string(start == std::u16string_view::npos ? head : head.substr(start + 1));
}

// A file name for an endpoint name, encoded as the platform encodes the names of named events; a long name
// keeps a readable start and ends in a hash of the whole.
std::string EndpointFileName(std::u16string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  const std::string utf8 = qz::ToUtf8(name);
  std::string encoded;
  for (unsigned char c : utf8) {
    if (std::isalnum(c) || c == '-' || c == '_') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  constexpr size_t kMaxChars = 64;
  if (encoded.size() > kMaxChars) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char c : utf8) hash = (hash ^ c) * 0x100000001B3ull;
    size_t keep = 40;
    while (keep > 0 && (encoded[keep - 1] == '%' || (keep > 1 && encoded[keep - 2] == '%'))) --keep;
    std::string tail = "~";
    for (int shift = 60; shift >= 0; shift -= 4) tail += kHex[(hash >> shift) & 15];
    encoded = encoded.substr(0, keep) + tail;
  }
  return encoded;
}

// Holds the endpoint directory's lock while a sink puts a socket in place or removes its own, so that a sink
// removing its file never removes one another sink has just put there. The lock is a file of the account's
// own directory that only the account can open (0600): no other account can hold it.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& path)
      : fd_(qz::OpenSharedFile(path.substr(0, path.rfind('/')) + "/.lock", true, 0600)) {
    if (fd_ >= 0) while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  const int fd_;
};

// The process that listens on the socket at addr: its id, -1 when it cannot be told, 0 when none listens (a
// socket a process that ended left behind).
pid_t SocketHolder(const sockaddr_un& addr) {
  // Never waits: a full backlog (EAGAIN) is a process that listens, unnamed.
  const int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return 0;
  pid_t holder = 0;
  if (connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    holder = getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.pid > 0 ? cred.pid : -1;
  } else if (errno == EAGAIN) {
    holder = -1;
  }
  close(probe);
  return holder;
}

// A listening SOCK_SEQPACKET socket at path (mode 0660, the site's service group's). It is made under a name of
// its own in the same directory and renamed over path, so that path names a listening socket at every moment.
// A socket file left by a process that ended is replaced. With take_over, so is one that a running process
// still serves (the last logger of the application, still writing out its queue while this one starts):
// monitors that connect from then on reach this sink, those connected there stay with that process until it
// ends, and it leaves this sink's file alone when it goes (RemoveEndpoint); without, that process keeps it
// (EBUSY). *holder is that process (SocketHolder). Anything at path that is not a socket is left alone (EEXIST).
int Listen(const std::string& path, int backlog, bool take_over, ino_t* inode, pid_t* holder, int* error) {
  *holder = 0;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  static std::atomic<unsigned> serial{0};
  char own[32];
  std::snprintf(own, sizeof(own), "/.new%x.%x", static_cast<unsigned>(getpid()), serial++);
  const std::string fresh = path.substr(0, path.rfind('/')) + own;
  if (path.size() >= sizeof(addr.sun_path) || fresh.size() >= sizeof(addr.sun_path)) {
    *error = ENAMETOOLONG;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  std::memcpy(addr.sun_path, fresh.c_str(), fresh.size() + 1);
  unlink(fresh.c_str());  // one an ended process of the same id left behind
  struct stat st {};
  *error = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ? errno : 0;
  if (*error == 0) *error = qz::rpc::ShareSocketWithServiceGroup(fresh.c_str());
  if (*error == 0 && (listen(fd, backlog) != 0 || lstat(fresh.c_str(), &st) != 0)) *error = errno;
  if (*error == 0) {
    DirectoryLock lock(path);
    struct stat there {};
    if (lstat(path.c_str(), &there) == 0) {
      sockaddr_un at{};
      at.sun_family = AF_UNIX;
      std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
      if (!S_ISSOCK(there.st_mode)) {
        *error = EEXIST;
      } else if ((*holder = SocketHolder(at)) != 0 && !take_over) {
        *error = EBUSY;
      }
    }
    if (*error == 0 && rename(fresh.c_str(), path.c_str()) != 0) *error = errno;
  }
  if (*error != 0) {
    unlink(fresh.c_str());
    close(fd);
    return -1;
  }
  *inode = st.st_ino;
  return fd;
}

// Removes the endpoint's file while it is still the one this sink made.
void RemoveEndpoint(const std::string& path, ino_t inode) {
  if (path.empty()) return;
  DirectoryLock lock(path);
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode)
    unlink(path.c_str());
}

std::string ToAnsi(std::u16string_view text) { return qz::ToUtf8(text); }

}  // namespace

CoQZLWMonSink::CoQZLWMonSink() = default;

CoQZLWMonSink::~CoQZLWMonSink() {
  // The threads use the sink's members: they end before any member goes.
  stopping_ = true;
  Wake();
  socket_thread_.StopAndJoin();
  sweep_thread_.StopAndJoin();
  CloseEndpoints();
}

HRESULT CoQZLWMonSink::FinalConstruct() {
  char host[64] = {};
  if (gethostname(host, sizeof(host) - 1) == 0 && host[0]) {
    std::string upper(host);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    machine_name_ = qz::ToUtf16(upper);
  }
  return S_OK;
}

void CoQZLWMonSink::FinalRelease() {
  CQZErrorInfoKeeper keep;
  DestroyServices();
}

// ---- lifecycle -------------------------------------------------------------------------------------------------

HRESULT CoQZLWMonSink::OnServiceCreate(IQZServiceManager*, LPCWSTR) {
  CQZMethodContext ctx(CLSID_QZLWMonSink, u"OnServiceCreate");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string& key_path = GetRegistryKey();
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Sink Key").Param(u"REGKEY", key_path).Throw();
    }
    DWORD value = 0;
    if (qz::RegReadDword(key.Get(), u"TimeOut", &value) == ERROR_SUCCESS && value > 10 && value <= 0xFFFFFFFFu / 1000)
      timeout_ms_ = value * 1000;
    if (qz::RegReadDword(key.Get(), u"MaxInstances", &value) == ERROR_SUCCESS && value > 0) max_instances_ = value;
    if (qz::RegReadDword(key.Get(), u"BufferSize", &value) == ERROR_SUCCESS && value > 4096) buffer_size_ = value;
    application_ = ApplicationOf(key_path);
    std::u16string base = kDefaultPipeBase;
    std::u16string stored;
    DWORD type = 0;
    if (qz::RegReadString(key.Get(), u"PipeBase", &stored, &type) == ERROR_SUCCESS && type == REG_SZ &&
        stored.size() <= kMaxPipeBaseChars) {
      base = stored;
    }
    data_name_ = EndpointFileName(base + application_);
    control_name_ = EndpointFileName(kControlBase + application_);
    {
      std::lock_guard guard(table_lock_);
      monitors_.assign(max_instances_, -1);
    }
    qz::LogIfFailed(ReadPipeFilter(), ctx, u"ReadPipeFilter");
    qz::ChainedStep(ctx, u"CreatePipes", [&] { CreateEndpoints(ctx); });
    DWORD count = 0;
    qz::ChainIfFailed(CreateServices((key_path + u"\\Filters").c_str(), &count), ctx, u"Create Filters");
    reset_event_ = CreateEventW(nullptr, FALSE, FALSE, (kResetEventBase + application_).c_str());
    if (!reset_event_) {
      qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromLastError(),
                    u"Create ResetLWMon_" + application_ + u" Event")
          .Throw();
    }
    stopping_ = false;
    if (FAILED(socket_thread_.Start()) || FAILED(sweep_thread_.Start())) {
      qz::ErrorItem(ctx, qz::kMsgStartThread, E_FAIL, u"StartThread").Throw();
    }
  });
}

HRESULT CoQZLWMonSink::OnServiceDestroy() {
  CQZMethodContext ctx(CLSID_QZLWMonSink, u"OnServiceDestroy");
  return qz::FunctionFrame(ctx, [&] {
    stopping_ = true;
    Wake();
    socket_thread_.StopAndJoin();
    if (FAILED(sweep_thread_.Stop())) qz::ErrorItem(ctx, qz::kMsgStopThread, E_FAIL, u"StopThread").Throw();
    sweep_thread_.StopAndJoin();
    if (reset_event_) {
      CloseHandle(reset_event_);
      reset_event_ = nullptr;
    }
    DestroyServices();
    CloseEndpoints();
  });
}

void CoQZLWMonSink::CreateEndpoints(const CQZMethodContext& ctx) {
  // In this account's own directory of the shared one (1770, the service group's): nothing another account
  // made can stand at the endpoints' names, and monitors look there for the site's accounts' sinks.
  std::string dir;
  int error = qz::MakeOwnAccountDirectory(qz::StateDirectory() + "/lwmon", &dir);
  data_path_ = dir + "/" + data_name_;
  control_path_ = dir + "/" + control_name_;
  pid_t data_holder = 0, control_holder = 0;
  if (error == 0) {
    data_fd_ = Listen(data_path_, kDataBacklog, true, &data_inode_, &data_holder, &error);
    if (data_fd_ >= 0) control_fd_ = Listen(control_path_, kControlBacklog, true, &control_inode_, &control_holder, &error);
  }
  if (data_fd_ < 0 || control_fd_ < 0) {
    const std::string failed = data_fd_ < 0 ? data_path_ : control_path_;
    CloseEndpoints();
    qz::ErrorItem(ctx, qz::kMsgCreateNamedPipe, qz::HResultFromErrno(error), u"CreateNamedPipe")
        .Param(u"PIPENAME", qz::ToUtf16(failed))
        .Throw();
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Tells the socket thread when a sink of the application that took the endpoints over removes them.
  watch_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (wake_fd_ < 0 || watch_fd_ < 0 || inotify_add_watch(watch_fd_, dir.c_str(), IN_DELETE | IN_MOVED_FROM) < 0) {
    error = errno;
    CloseEndpoints();
    qz::ErrorItem(ctx, qz::kMsgCreateEvent, qz::HResultFromErrno(error), u"Control Pipe CreateEvent").Throw();
  }
  // Not silent: the operator learns that another process of the application still runs, and which.
  const pid_t holder = data_holder != 0 ? data_holder : control_holder;
  if (holder != 0) {
    qz::ErrorItem(ctx, kMsgEndpointsTakenOver, S_OK, u"Took over the endpoints of a running process",
                  qz::kCategoryStatus)
        .Param(u"PIPENAME", qz::ToUtf16(data_path_))
        .Param(u"PID", static_cast<LONG>(holder))
        .Log();
  }
}

bool CoQZLWMonSink::EndpointRemoved() {
  alignas(inotify_event) char buffer[4096];
  bool ours = false;
  for (;;) {
    const ssize_t n = read(watch_fd_, buffer, sizeof(buffer));
    if (n <= 0) return ours;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      const std::string name = event->len ? std::string(event->name) : std::string();
      ours = ours || (event->mask & IN_Q_OVERFLOW) || name == data_name_ || name == control_name_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

void CoQZLWMonSink::ReclaimEndpoints() {
  struct Endpoint {
    const std::string& path;
    int backlog;
    ino_t* inode;
    bool data;
  };
  for (const Endpoint& e : {Endpoint{data_path_, kDataBacklog, &data_inode_, true},
                            Endpoint{control_path_, kControlBacklog, &control_inode_, false}}) {
    struct stat st {};
    if (lstat(e.path.c_str(), &st) == 0 && st.st_ino == *e.inode) continue;  // still this sink's
    ino_t inode = 0;
    pid_t holder = 0;
    int error = 0;
    // Only a name nobody serves any more: a sink that runs keeps what it took over.
    const int fd = Listen(e.path, e.backlog, false, &inode, &holder, &error);
    if (fd < 0) continue;
    if (e.data) {
      std::lock_guard guard(table_lock_);
      AcceptMonitorsLocked();  // those that reached the old socket before the other sink took the name
      close(data_fd_);
      data_fd_ = fd;
      data_inode_ = inode;
    } else {
      close(control_fd_);
      control_fd_ = fd;
      control_inode_ = inode;
    }
  }
}

void CoQZLWMonSink::CloseEndpoints() {
  {
    // An item after this finds no monitor and no socket to take one from.
    std::lock_guard guard(table_lock_);
    for (int& fd : monitors_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
    // The file goes first: while the socket is open its inode cannot be another file's.
    if (data_fd_ >= 0) {
      RemoveEndpoint(data_path_, data_inode_);
      close(data_fd_);
    }
    data_fd_ = -1;
  }
  if (control_fd_ >= 0) {
    RemoveEndpoint(control_path_, control_inode_);
    close(control_fd_);
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  if (watch_fd_ >= 0) close(watch_fd_);
  control_fd_ = wake_fd_ = watch_fd_ = -1;
}

void CoQZLWMonSink::Wake() {
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
  }
}

// ---- forwarding ----------------------------------------------------------------------------------------------

HRESULT CoQZLWMonSink::LogItem(IQZLogItem* pIQZLogItem) {
  return Method(u"LogItem", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckParameter(ctx, pIQZLogItem != nullptr, u"pIQZLogItem");
    HRESULT filtered = Filter(pIQZLogItem);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    if (filtered != S_OK) return filtered;
    filtered = CheckPipeFilter(pIQZLogItem, ctx);
    qz::ChainIfFailed(filtered, ctx, u"Check Filters");
    if (filtered != S_OK) return filtered;

    qz::ComPtr<IQZLWMonLogItem> item;
    HRESULT hr = qz::FunctionFrame(ctx, [&] { item = CreateLWMonLogItem(pIQZLogItem, ctx); });
    if (FAILED(hr)) qz::ErrorItem(ctx, kMsgCreateLogItem, hr, u"Create Livewatch Log Item").Throw();

    qz::ComPtr<IQZStreamBuffer> buffer;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZStreamBuffer, &buffer, u"Create instance of QZStreamBuffer");
    qz::ComPtr<IStream> stream;
    qz::ChainIfFailed(buffer->QueryInterface(&stream), buffer, ctx,
                      u"Query the QZStreamBuffer for IStream pointer");
    qz::ComPtr<IPersistStream> persist;
    hr = item->QueryInterface(&persist);
    if (SUCCEEDED(hr)) hr = OleSaveToStream(persist.Get(), stream.Get());
    if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgSaveToStream, hr, u"Save the QZLWMonLogItem to stream").Throw();
    void* data = nullptr;
    DWORD size = 0;
    qz::ChainIfFailed(buffer->GetDataPtr(&data, &size), buffer, ctx,
                      u"Getting existing memory pointer as buffer from QZStreamBuffer");
    // The send copies the bytes into each monitor's socket before it returns: nothing refers to the buffer
    // once it is released.
    if (!WriteToMonitors(data, size)) {
      qz::ErrorItem(ctx, qz::kMsgCheckStatus, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
                    u"The message is larger than a monitor's socket can hold")
          .Param(u"Size", static_cast<LONG>(std::min<size_t>(size, 0x7FFFFFFF)))
          .Throw();
    }
    return S_OK;
  });
}

qz::ComPtr<IQZLWMonLogItem> CoQZLWMonSink::CreateLWMonLogItem(IQZLogItem* source, const CQZMethodContext& ctx) {
  qz::ComPtr<IQZLWMonLogItem> item;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZLWMonLogItem, &item, u"CoCreate CLSID_QZLWMonLogItem Object");
  FILETIME time{};
  LONG category = 0, code = 0;
  HRESULT item_hr = S_OK;
  qz::ChainIfFailed(source->GetInfo(&time, &category, &code, &item_hr), source, IID_IQZLogItem, ctx, u"GetInfo");
  FILETIME local{};
  SYSTEMTIME st{};
  DATE date = 0.0;
  if (FileTimeToLocalFileTime(&time, &local) && FileTimeToSystemTime(&local, &st)) SystemTimeToVariantTime(&st, &date);

  item->put_MachineName(qz::Bstr(machine_name_));
  item->put_Application(qz::Bstr(application_));
  item->put_Category(static_cast<short>(category & 0xFFFF));
  item->put_Code(code);
  item->put_HResult(item_hr);
  item->put_Time(date);

  CLSID clsid{};
  IID iid{};
  qz::Bstr function, file, description;
  LONG line = 0;
  if (source->GetContext(0, &clsid, &iid, function.GetAddress(), file.GetAddress(), &line,
                         description.GetAddress()) == S_OK) {
    item->put_File(file.Get());
    item->put_Line(line);
    item->put_Function(function.Get());
    item->put_Description(description.Get());
    item->put_IID(qz::Bstr(qz::GuidToString(iid)));
    item->put_CLSID(qz::Bstr(qz::GuidToString(clsid)));
  }
  qz::DiscardErrorInfo();
  qz::ComPtr<IQZLWMonParameters> parameters;
  qz::ChainIfFailed(item->get_Parameters(parameters.GetAddressOf()), item, ctx, u"Parameters");
  for (LONG i = 0; i < kMaxParameters; ++i) {
    qz::Bstr name, value;
    if (source->GetParam(i, name.GetAddress(), value.GetAddress()) != S_OK) break;
    qz::Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = value.Detach();
    parameters->AddParameter(name.Get(), text);
  }
  qz::DiscardErrorInfo();
  return item;
}

bool CoQZLWMonSink::WriteToMonitors(const void* data, size_t size) {
  bool freed = false;
  bool too_big = false;
  {
    std::lock_guard guard(table_lock_);
    // A monitor that connected since the socket thread last looked is served from this message on.
    if (HasFreeSlotLocked()) AcceptMonitorsLocked();
    for (size_t slot = 0; slot < monitors_.size(); ++slot) {
      const int fd = monitors_[slot];
      if (fd < 0) continue;
      ssize_t sent = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno == EMSGSIZE) {
        // A message larger than the buffer: the buffer grows to hold it (the system bounds how far).
        const int want = static_cast<int>(std::min<size_t>(size, 0x7FFFFFFF));
        if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &want, sizeof(want)) == 0) {
          sent = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
          errno = EMSGSIZE;
        }
      }
      if (sent >= 0) continue;
      // The system cannot take the message in one piece: larger than any buffer it grants (EMSGSIZE), or than
      // one message it can allocate (ENOBUFS, which no wait cures). The monitor stays; the item fails.
      if (errno == EMSGSIZE || errno == ENOBUFS) {
        too_big = true;
        continue;
      }
      // A full buffer costs this monitor this message only.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      DropMonitorLocked(slot);
      freed = true;
    }
  }
  if (freed) Wake();  // a waiting monitor may take the slot
  return !too_big;
}

// ---- monitors --------------------------------------------------------------------------------------------------

bool CoQZLWMonSink::HasFreeSlotLocked() const {
  for (int fd : monitors_)
    if (fd < 0) return true;
  return false;
}

void CoQZLWMonSink::DropMonitorLocked(size_t slot) {
  close(monitors_[slot]);
  monitors_[slot] = -1;
}

void CoQZLWMonSink::DropGoneMonitorsLocked() {
  for (size_t slot = 0; slot < monitors_.size(); ++slot) {
    const int fd = monitors_[slot];
    if (fd < 0) continue;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) continue;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      DropMonitorLocked(slot);
      continue;
    }
    // A monitor has nothing to say on the data socket: what it sends is read and dropped; its end is the
    // end of its connection.
    char scratch[256];
    const ssize_t n = recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) DropMonitorLocked(slot);
  }
}

void CoQZLWMonSink::AcceptMonitorsLocked() {
  while (data_fd_ >= 0 && HasFreeSlotLocked()) {
    const int fd = accept4(data_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;  // none waiting (or a transient failure: the next sweep tries again)
    if (!AdmitPeer(fd, "live monitor", data_path_)) continue;
    const int size = static_cast<int>(std::min<DWORD>(buffer_size_, 0x7FFFFFFF));
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    for (int& slot : monitors_) {
      if (slot < 0) {
        slot = fd;
        break;
      }
    }
  }
}

void CoQZLWMonSink::Sweep() {
  std::lock_guard guard(table_lock_);
  DropGoneMonitorsLocked();
  AcceptMonitorsLocked();
}

bool CoQZLWMonSink::AdmitPeer(int fd, const char* where, const std::string& endpoint) {
  qz::rpc::PeerIdentity who;
  if (qz::rpc::PeerAllowed(fd, &who)) return true;
  close(fd);
  const uint64_t now = qz::MonotonicNanos();
  uint64_t next = next_refusal_log_.load();
  if (now >= next && next_refusal_log_.compare_exchange_strong(
                         next, now + std::chrono::nanoseconds(kRefusalLogPeriod).count())) {
    qz::rpc::LogPeerRefused(where, who, endpoint);
  }
  return false;
}

// ---- threads ---------------------------------------------------------------------------------------------------

DWORD CoQZLWMonSink::WatchResetAndSweep(HANDLE stop_event) {
  HANDLE handles[] = {stop_event, reset_event_};
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(2, handles, FALSE, timeout_ms_);
    if (woke == WAIT_OBJECT_0) return 0;
    if (woke == WAIT_OBJECT_0 + 1) {
      CQZMethodContext ctx(CLSID_QZLWMonSink, u"RunThread");
      qz::LogIfFailed(ReadPipeFilter(), ctx, u"ReadPipeFilter");
    } else if (woke == WAIT_TIMEOUT) {
      Sweep();
      // A sink of the application that took the endpoints over and ended without removing them (killed):
      // the socket thread takes them back.
      check_endpoints_ = true;
      Wake();
    } else {
      return GetLastError();
    }
  }
}

DWORD CoQZLWMonSink::ServeSockets(HANDLE) {
  std::vector<pollfd> fds;
  std::vector<size_t> slots;
  while (!stopping_) {
    fds.clear();
    slots.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({control_fd_, POLLIN, 0});
    fds.push_back({watch_fd_, POLLIN, 0});
    {
      std::lock_guard guard(table_lock_);
      fds.push_back({HasFreeSlotLocked() ? data_fd_ : -1, POLLIN, 0});
      for (size_t slot = 0; slot < monitors_.size(); ++slot) {
        if (monitors_[slot] < 0) continue;
        fds.push_back({monitors_[slot], POLLIN, 0});
        slots.push_back(slot);
      }
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return static_cast<DWORD>(errno);
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      (void)!read(wake_fd_, &count, sizeof(count));
    }
    if (stopping_) break;
    const bool removed = (fds[2].revents & POLLIN) && EndpointRemoved();
    if (check_endpoints_.exchange(false) || removed) ReclaimEndpoints();
    if (fds[1].revents & POLLIN) {
      const int fd = accept4(control_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0 && AdmitPeer(fd, "live monitor control", control_path_)) {
        ServeControl(fd);
        close(fd);
      }
    }
    bool changed = (fds[3].revents & POLLIN) != 0;
    for (size_t i = 4; i < fds.size(); ++i) changed = changed || fds[i].revents != 0;
    if (changed) Sweep();
  }
  return 0;
}

void CoQZLWMonSink::ServeControl(int fd) {
  std::string reply;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, kControlWaitMs) != 1) return;  // a monitor that says nothing gets nothing
  char request[kMaxControlBytes + 1];
  const ssize_t n = recv(fd, request, kMaxControlBytes, MSG_DONTWAIT);
  if (n < 0) {
    reply = std::to_string(static_cast<int32_t>(qz::HResultFromErrno(errno))) + ":";
  } else {
    reply = Answer(std::string(request, static_cast<size_t>(n)));
  }
  if (reply.size() > kMaxControlBytes) reply.resize(kMaxControlBytes);
  // The reply goes whole into the monitor's socket before the connection closes; the monitor reads it after.
  const timeval wait{kControlWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
  (void)!send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

std::string CoQZLWMonSink::Answer(const std::string& request) {
  const size_t colon = request.find(':');
  if (colon == std::string::npos) return "1:Invalid syntax";
  // The command number: a decimal integer at the start of the request.
  const int32_t command = qz::lwmon::ParseListItem(qz::ToUtf16(request.substr(0, colon)));
  const std::u16string text = qz::ToUtf16(request.substr(colon + 1));
  HRESULT status = S_OK;
  std::u16string answer;
  switch (command) {
    case 1: status = SetFilter(text, false); break;
    case 2: status = GetFilter(&answer, false); break;
    case 3: status = SetFilter(text, true); break;
    case 4: status = GetFilter(&answer, true); break;
    case 5:
      status = ReadPipeFilter();
      if (SUCCEEDED(status)) status = LogFilterChange();
      break;
    default: return "1:Invalid option code";
  }
  qz::DiscardErrorInfo();
  return std::to_string(static_cast<int32_t>(status)) + ":" + ToAnsi(answer);
}

// ---- the pipe filter -------------------------------------------------------------------------------------------

HRESULT CoQZLWMonSink::CheckPipeFilter(IQZLogItem* item, const CQZMethodContext& outer) {
  CQZMethodContext ctx(CLSID_QZLWMonSink, u"CheckPipeFilter");
  (void)outer;
  return qz::FunctionFrame(ctx, [&]() -> HRESULT {
    qz::CheckParameter(ctx, item != nullptr, u"pLogItem");
    FILETIME time{};
    LONG category = 0, code = 0;
    HRESULT hr = S_OK;
    qz::ChainIfFailed(item->GetInfo(&time, &category, &code, &hr), item, IID_IQZLogItem, ctx, u"GetInfo");
    if (static_cast<DWORD>(code) == kMsgFilterChanged) return S_OK;
    std::lock_guard guard(filter_lock_);
    return qz::lwmon::Decide(filter_, category, static_cast<uint32_t>(code)) == 0 ? S_OK : S_FALSE;
  });
}

HRESULT CoQZLWMonSink::ReadPipeFilter() {
  CQZMethodContext ctx(CLSID_QZLWMonSink, u"ReadPipeFilter");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string& key_path = GetRegistryKey();
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, key_path.c_str()) != ERROR_SUCCESS) {
      qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Filter Key").Param(u"REGKEY", key_path).Throw();
    }
    qz::lwmon::PipeFilter read;
    std::u16string text;
    DWORD type = 0;
    read.block = qz::RegReadString(key.Get(), u"FilterMethod", &text, &type) == ERROR_SUCCESS && type == REG_SZ &&
                 text.size() <= kMaxFilterMethodChars && qz::lwmon::IsBlock(text);
    const std::pair<const char16_t*, std::vector<int32_t>*> lists[] = {
        {u"Severity", &read.severities}, {u"Category", &read.categories}, {u"Code", &read.codes}};
    for (const auto& [name, list] : lists) {
      text.clear();
      if (qz::RegReadString(key.Get(), name, &text, &type) == ERROR_SUCCESS && type == REG_SZ &&
          text.size() <= kMaxListChars)
        qz::lwmon::AppendList(text, list);
    }
    std::lock_guard guard(filter_lock_);
    filter_ = std::move(read);
  });
}

HRESULT CoQZLWMonSink::SetFilter(std::u16string_view text, bool persist) {
  qz::ScopedRegKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, GetRegistryKey().c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return E_FAIL;
  if (!persist) {
    {
      std::lock_guard guard(filter_lock_);
      qz::lwmon::ApplyFilterText(text, &filter_);
    }
    return LogFilterChange();
  }
  for (const char16_t* name : {u"FilterMethod", u"Severity", u"Category", u"Code"}) RegDeleteValueW(key.Get(), name);
  HRESULT result = S_OK;
  qz::lwmon::WalkFilterText(text, [&](qz::lwmon::FilterKey which, std::u16string_view value) {
    const char16_t* name = nullptr;
    std::u16string stored(value);
    switch (which) {
      case qz::lwmon::FilterKey::kSeverity: name = u"Severity"; break;
      case qz::lwmon::FilterKey::kCategory: name = u"Category"; break;
      case qz::lwmon::FilterKey::kCode: name = u"Code"; break;
      case qz::lwmon::FilterKey::kMode:
        name = u"FilterMethod";
        stored = qz::lwmon::IsBlock(value) ? u"Block" : u"";
        break;
      case qz::lwmon::FilterKey::kNone: return;
    }
    if (qz::RegWriteString(key.Get(), name, stored) != ERROR_SUCCESS) result = E_FAIL;
  });
  return result;
}

HRESULT CoQZLWMonSink::GetFilter(std::u16string* text, bool from_registry) {
  if (!from_registry) {
    std::lock_guard guard(filter_lock_);
    *text = qz::lwmon::Describe(filter_);
    return S_OK;
  }
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, GetRegistryKey().c_str()) != ERROR_SUCCESS) return E_FAIL;
  text->clear();
  std::u16string value;
  DWORD type = 0;
  if (qz::RegReadString(key.Get(), u"FilterMethod", &value, &type) == ERROR_SUCCESS && type == REG_SZ &&
      value.size() <= kMaxFilterMethodChars && qz::lwmon::IsBlock(value))
    *text += u"Mode=Block";
  for (const auto& [name, label] : {std::pair{u"Severity", u";Sev="}, std::pair{u"Category", u";Cat="},
                                    std::pair{u"Code", u";Code="}}) {
    if (qz::RegReadString(key.Get(), name, &value, &type) == ERROR_SUCCESS) *text += label + value;
  }
  return S_OK;
}

HRESULT CoQZLWMonSink::LogFilterChange() {
  CQZMethodContext ctx(CLSID_QZLWMonSink, u"LogFilterChange");
  return qz::FunctionFrame(ctx, [&] {
    std::u16string description;
    {
      std::lock_guard guard(filter_lock_);
      description = qz::lwmon::Describe(filter_);
    }
    qz::ErrorItem(ctx, kMsgFilterChanged, S_OK, description, 1).Log();
  });
}
