#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"

#include "base/clock.h"
#include "base/paths.h"
#include "base/utf.h"
#include "transvyn/qzallowedsenders.h"
#include "transvyn/qzbytes.h"
#include "qzfilebeamcast/qzinbound.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "transvyn/qzerrnohresult.h"
#include "transvyn/qzsockethandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <random>

namespace qz::beam {
namespace {

constexpr uint16_t kCookie = 0xAA55;

HRESULT ReadHeader(ByteReader& in) {
  const HRESULT hr = in.Cookie();
  return FAILED(hr) ? hr : in.Version();
}

// A tag no other transfer has: this process, a random start and a count.
std::string UniqueTransferTag() {
  static const uint64_t start = (static_cast<uint64_t>(std::random_device{}()) << 32) | std::random_device{}();
  static std::atomic<uint64_t> count{0};
  return "tcp " + std::to_string(::getpid()) + " " + std::to_string(start) + " " + std::to_string(count++);
}

// Resolves an address text to host order; false when it does not resolve.
bool Resolve(const std::u16string& text, uint32_t* out) {
  QZSocketTCP probe;
  if (FAILED(probe.SetRemoteAddress(text))) return false;
  *out = ntohl(probe.Remote().sin_addr.s_addr);
  return true;
}

}  // namespace

// ---- transmitter ------------------------------------------------------------------------------------------

QZFileTransmitterTCP::~QZFileTransmitterTCP() { Stop(); }

void QZFileTransmitterTCP::Log(const LogReport& report) { PrintReport(u"QZFileTransmitterTCP", report); }

HRESULT QZFileTransmitterTCP::PutSourcePath(const std::u16string& path) {
  source_path_ = path;
  std::string mapped;
  HRESULT hr = qz::MapPath(path, &mapped);
  if (FAILED(hr)) return hr;
  struct stat info {};
  if (::stat(mapped.c_str(), &info) != 0) return FileErrnoHResult(errno);
  file_size_ = static_cast<uint64_t>(info.st_size);
  return S_OK;
}

uint32_t QZFileTransmitterTCP::FragmentCount() const {
  if (fragment_size == 0) return 0;
  return static_cast<uint32_t>(file_size_ / fragment_size + (file_size_ % fragment_size ? 1 : 0));
}

HRESULT QZFileTransmitterTCP::InitiateSocket() {
  local_port = 0;
  listen_.Initialize();
  listen_.send_buffer = socket_buffer;
  HRESULT hr = listen_.SetLocalAddress(local_address);
  if (SUCCEEDED(hr)) hr = listen_.SetLocalPort(0);
  if (SUCCEEDED(hr)) hr = listen_.SetRemoteAddress(remote_address);
  if (SUCCEEDED(hr)) hr = listen_.SetRemotePort(remote_port);
  if (SUCCEEDED(hr)) hr = listen_.Listen();
  if (SUCCEEDED(hr)) hr = listen_.GetLocalPort(&local_port);
  if (FAILED(hr)) return hr;
  Log({3,
       kSocketUserStarted,
       S_OK,
       u"An object started using a QZSocketTCP",
       {{u"ObjectName", u"QZFileTransmitterTCP"},
        {u"LocalAddress", local_address},
        {u"RemoteAddress", remote_address},
        {u"LocalPort", DecimalText(local_port)},
        {u"RemotePort", DecimalText(remote_port)}}});
  return S_OK;
}

HRESULT QZFileTransmitterTCP::Run() {
  if (worker_.joinable()) return S_OK;
  window_over_ = false;
  accepted_ = false;
  worker_ = std::thread([this] { RunThread(); });
  return S_OK;
}

void QZFileTransmitterTCP::RunThread() {
  std::string path;
  // A named pipe or link where the file to send belongs is refused at once (the connection then ends unsent).
  if (SUCCEEDED(qz::MapPath(source_path_, &path)) && FAILED(qz::OpenDataFile(path, O_RDONLY, 0, &fd_))) fd_ = -1;
  offset_ = 0;
  uint32_t admitted = 0;
  const bool checked = !remote_address.empty() && Resolve(remote_address, &admitted);
  const uint64_t end = qz::MonotonicNanos() + uint64_t{accept_window_ms} * 1000000;
  HRESULT last = E_FAIL;
  while (!stopping_ && listen_.GetState() == QZSocketTCP::kListening) {
    const uint64_t now = qz::MonotonicNanos();
    if (now >= end) break;
    pollfd ready{listen_.Handle(), POLLIN, 0};
    const int wait = static_cast<int>(std::min<uint64_t>((end - now) / 1000000 + 1, 200));
    if (poll(&ready, 1, wait) <= 0) continue;
    sockaddr_in peer{};
    data_.Initialize();
    last = listen_.Accept(&data_, &peer);
    if (FAILED(last) || data_.GetState() != QZSocketTCP::kConnected) continue;
    if (!remote_address.empty() && (!checked || ntohl(peer.sin_addr.s_addr) != admitted)) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      Log({3, kSenderNotAllowed, E_ACCESSDENIED, u"Sender not allowed", {{u"Sender", qz::ToUtf16(text)}}});
      data_.Close();
      continue;
    }
    break;
  }
  if (data_.GetState() != QZSocketTCP::kConnected) {
    CleanupSocket();
    if (!stopping_) Log({6, kSocketCallFailed, last, u"Can't accept.", {}});
  } else {
    listen_.Close();
    accepted_ = true;
  }
  window_over_ = true;
}

HRESULT QZFileTransmitterTCP::SendFragment(uint32_t) {
  if (fragment_size > kChunkBuffer) {
    CleanupSocket();
    return kPreconditionNotMet;
  }
  // Only a connection the worker thread admitted is sent to.
  while (!accepted_ || data_.GetState() != QZSocketTCP::kConnected) {
    if (stopping_ || (window_over_ && !accepted_)) return kPreconditionNotMet;  // working socket not connected
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<uint8_t> chunk(fragment_size);
  ssize_t got = 0;
  do {
    got = fd_ >= 0 ? ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(offset_)) : -1;
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    CleanupSocket();
    return fd_ >= 0 ? FileErrnoHResult(errno) : E_FAIL;
  }
  offset_ += static_cast<uint64_t>(got);
  // The whole chunk goes out: a short send is followed by the rest once the peer has room.
  size_t done = 0;
  while (done < static_cast<size_t>(got)) {
    const ssize_t n = ::send(data_.Handle(), chunk.data() + done, static_cast<size_t>(got) - done,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{data_.Handle(), POLLOUT, 0};
      if (poll(&room, 1, 20000) <= 0 || stopping_) {
        CleanupSocket();
        return HRESULT_FROM_WIN32(10060);
      }
      continue;
    }
    if (n < 0) {
      const HRESULT hr = FileErrnoHResult(errno);
      CleanupSocket();
      return hr;
    }
    done += static_cast<size_t>(n);
    if (done < static_cast<size_t>(got)) ++partial_sends_;
  }
  return S_OK;
}

void QZFileTransmitterTCP::CleanupSocket() {
  listen_.Close();
  data_.Close();
}

HRESULT QZFileTransmitterTCP::Stop() {
  stopping_ = true;
  CleanupSocket();
  if (worker_.joinable()) worker_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return S_OK;
}

std::vector<uint8_t> QZFileTransmitterTCP::Save() const {
  ByteWriter out;
  out.U16(kCookie);
  out.U16(1);
  out.U32(FragmentCount());
  out.U32(fragment_size);
  out.U64(file_size_);
  out.I32(multicast_scope);
  out.I32(transmission_id);
  out.U16(local_port);
  out.U16(remote_port);
  out.Text(local_address);
  out.Text(remote_address);
  out.Text(source_path_);
  return out.Take();
}

HRESULT QZFileTransmitterTCP::Load(ByteReader& in) {
  uint32_t count = 0;
  HRESULT hr = ReadHeader(in);
  if (SUCCEEDED(hr)) hr = in.U32(&count);
  if (SUCCEEDED(hr)) hr = in.U32(&fragment_size);
  if (SUCCEEDED(hr)) hr = in.U64(&file_size_);
  if (SUCCEEDED(hr)) hr = in.I32(&multicast_scope);
  if (SUCCEEDED(hr)) hr = in.I32(&transmission_id);
  if (SUCCEEDED(hr)) hr = in.U16(&local_port);
  if (SUCCEEDED(hr)) hr = in.U16(&remote_port);
  if (SUCCEEDED(hr)) hr = in.Text(&local_address);
  if (SUCCEEDED(hr)) hr = in.Text(&remote_address);
  if (SUCCEEDED(hr)) hr = in.Text(&source_path_);
  return hr;
}

// ---- receiver ---------------------------------------------------------------------------------------------

QZFileReceiverTCP::QZFileReceiverTCP(std::shared_ptr<ReceiverSite> site)
    : site_(std::move(site)), created_nanos_(qz::MonotonicNanos()) {}

QZFileReceiverTCP::~QZFileReceiverTCP() { Stop(); }

void QZFileReceiverTCP::Log(const LogReport& report) { PrintReport(u"QZFileReceiverTCP", report); }

std::u16string QZFileReceiverTCP::MyName() const {
  if (!name_.empty()) return name_;
  std::u16string name = u"QZFileReceiverTCP_" + BareName(destination_path);
  if (file_version >= 0) name += u"_" + DecimalText(file_version);
  return name;
}

HRESULT QZFileReceiverTCP::Run() {
  if (worker_.joinable()) return S_OK;
  name_ = MyName();
  stop_ = false;
  worker_ = std::thread([this] { RunThread(); });
  return S_OK;
}

HRESULT QZFileReceiverTCP::Stop() {
  stop_ = true;
  socket_.Interrupt();
  if (worker_.joinable()) worker_.join();
  return S_OK;
}

void QZFileReceiverTCP::RunThread() {
  Transfer();
  ended_ = true;
  // Every end of the transfer tells the service, under the name the command was registered with.
  if (site_) site_->CommandFinished(name_);
}

void QZFileReceiverTCP::Transfer() {
  std::u16string inbound = u"D:\\";
  std::vector<SenderRule> allowed;
  LogReport failure;
  if (!ReadAllowedSenders(registry_key, &allowed, &failure)) {
    Log(failure);
    return;
  }
  {
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, registry_key.c_str()) == ERROR_SUCCESS) {
      std::u16string value;
      if (qz::RegReadString(key.Get(), u"Inbound", &value) == ERROR_SUCCESS && !value.empty() && value.size() <= 129) {
        inbound = value;
      }
    }
  }
  // Every run is a transfer of its own: nothing is resumed over TCP, so its inbound name is new each time.
  InboundNames names;
  if (FAILED(NameInboundFile(inbound, destination_path, registry_key, file_version, UniqueTransferTag(), &names,
                             &failure))) {
    Log(failure);
    return;
  }
  inbound_file_ = names.inbound_file;
  destination_ = names.destination;
  destination_path = names.expanded;

  // The address checked against the sender list is the address connected to: the name is resolved once.
  uint32_t peer = 0;
  if (!Resolve(remote_address, &peer)) {
    Log({6, kSocketCallFailed, E_FAIL, u"Failed to set remote address on a socket.", {}});
    return;
  }
  bool admitted = false;
  for (const auto& rule : allowed) admitted = admitted || rule.Admits(peer);
  if (!admitted) {
    Log({3, kSenderNotAllowed, E_ACCESSDENIED, u"Sender not allowed", {{u"Sender", remote_address}}});
    return;
  }
  // The size must fit the inbound directory's file system before anything is asked of the sender.
  uint64_t room = 0;
  if (FAILED(InboundRoom(names.inbound_dir, &room, &failure))) {
    Log(failure);
    return;
  }
  if (file_size > room) {
    Log({3,
         kTransferSizeRefused,
         E_INVALIDARG,
         u"Transfer size refused",
         {{u"FileSize", DecimalText(static_cast<int64_t>(file_size))}}});
    return;
  }
  int fd = -1;
  const HRESULT opened = OpenUnderDriveRoot(inbound_file_, O_WRONLY | O_CREAT | O_EXCL, 0640, &fd);
  if (FAILED(opened)) {
    Log({1, kOpenFileFailed, opened, u"Creating file", {{u"Name", qz::ToUtf16(inbound_file_)}}});
    return;
  }
  in_addr checked{};
  checked.s_addr = htonl(peer);
  char checked_text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &checked, checked_text, sizeof checked_text);
  socket_.Initialize();
  HRESULT hr = socket_.SetLocalAddress(local_address);
  if (SUCCEEDED(hr)) hr = socket_.SetLocalPort(0);
  if (SUCCEEDED(hr)) hr = socket_.SetRemoteAddress(qz::ToUtf16(checked_text));
  if (SUCCEEDED(hr)) hr = socket_.SetRemotePort(remote_port);
  if (SUCCEEDED(hr) && !stop_) hr = socket_.Connect();
  if (FAILED(hr) || stop_) {
    Log({6, kSocketCallFailed, hr, u"Setup socket", {}});
    ::close(fd);
    ::unlink(inbound_file_.c_str());
    return;
  }
  Log({3, kReceptionStarted, S_OK, u"File reception started", {{u"Filename", qz::ToUtf16(destination_)}}});
  std::vector<uint8_t> chunk(kChunkBuffer);
  uint64_t received = 0;
  bool write_failed = false;
  // Reading ends when the transmitter closes, a receive fails, Stop comes, or more than FileSize arrived.
  while (!stop_ && received <= file_size) {
    uint32_t n = 0;
    hr = socket_.Receive(chunk.data(), static_cast<int>(chunk.size()), &n);
    if (hr != S_OK) {
      if (FAILED(hr) && !stop_) Log({6, kSocketCallFailed, hr, u"Receiving chunk.", {}});
      break;
    }
    for (uint32_t done = 0; done < n;) {
      const ssize_t w = ::write(fd, chunk.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        Log({1,
             kWriteFileFailed,
             FileErrnoHResult(errno),
             u"Writting to file",
             {{u"Name", qz::ToUtf16(inbound_file_)}}});
        write_failed = true;
        break;
      }
      done += static_cast<uint32_t>(w);
    }
    if (write_failed) break;
    received += n;
    bytes_ = received;
  }
  socket_.Close();
  const bool closed = ::fsync(fd) == 0 && ::close(fd) == 0;
  if (received != file_size || !closed || write_failed) {
    if (::unlink(inbound_file_.c_str()) != 0) {
      Log({1, kDeleteFileFailed, FileErrnoHResult(errno), u"Deleting file", {}});
    }
    return;
  }
  PlaceReceivedFile(received);
}

// A file received whole is placed: decompressed beside the inbound file when it was sent compressed, moved
// into the destination's directory (defragmented first when asked), logged, and its arrival command run.
void QZFileReceiverTCP::PlaceReceivedFile(uint64_t received) {
  // What is placed: the inbound file, or what it decompresses to beside it.
  std::string placed = inbound_file_;
  if (compression_flag) {
    placed = inbound_file_ + ".unpacked";
    const HRESULT unpacked = site_ ? site_->DecompressFile(inbound_file_, placed) : E_NOTIMPL;
    if (FAILED(unpacked)) {
      Log({3, kDecompressFailed, unpacked, u"Decompressing file",
           {{u"Source", qz::ToUtf16(inbound_file_)}, {u"Destination", qz::ToUtf16(destination_)}}});
      return;
    }
  }
  // The destination's directory is found now, from its root and through no link.
  DestinationDirectory destination;
  bool defragmented = false;
  HRESULT hr = destination.Open(destination_);
  if (SUCCEEDED(hr)) {
    defragmented = defragment_flag && site_ && site_->DefragmentFile(placed) == S_OK;
    hr = destination.Take(placed);
  }
  if (FAILED(hr)) {
    if (compression_flag) ::unlink(placed.c_str());
    Log({1, kMoveFileFailed, hr, u"Moving file from inbound area to actual destination",
         {{u"Inbound", qz::ToUtf16(inbound_file_)}, {u"Final", qz::ToUtf16(destination_)}}});
    return;
  }
  if (compression_flag) ::unlink(inbound_file_.c_str());
  const int64_t seconds = static_cast<int64_t>((qz::MonotonicNanos() - created_nanos_) / 1000000000ull);
  const int64_t kb = static_cast<int64_t>(static_cast<uint32_t>(received / 1024));
  Log({3,
       kFileReceived,
       S_OK,
       u"File received and moved successfully",
       {{u"Filename", qz::ToUtf16(destination_)},
        {u"Size", DecimalText(kb)},
        {u"Duration", DecimalText(seconds)},
        {u"Rate", DecimalText(seconds > 0 ? kb / seconds * 8 : 0)},
        {u"MinFreeBuffers", u"N/A for TCP transfer"}}});
  if (defragmented) {
    Log({3, kDefragmenting, S_OK, u"Defragmenting file after arrival", {{u"Filename", qz::ToUtf16(destination_)}}});
  }
  if (!arrival_command.empty()) {
    RunArrivalCommand(arrival_command, registry_key, destination_path, site_.get(),
                      [this](const LogReport& report) { Log(report); });
  }
  if (carries_command && site_) {
    const HRESULT ran = site_->RunCommandObject(qz::ToUtf16(destination_));
    if (FAILED(ran)) Log({1, kArrivalCommandFailed, ran, u"Executing file arrival command object", {}});
  }
}

std::vector<uint8_t> QZFileReceiverTCP::Save() const {
  ByteWriter out;
  out.U16(kCookie);
  out.U16(1);
  out.U8(compression_flag ? 1 : 0);
  out.U8(defragment_flag ? 1 : 0);
  out.I32(fragment_size);
  out.U64(file_size);
  out.I32(file_version);
  out.I32(multicast_scope);
  out.I32(transmission_id);
  out.U16(local_port);
  out.U16(remote_port);
  out.Text(arrival_command);
  out.Text(destination_path);
  out.Text(local_address);
  out.Text(remote_address);
  out.U8(carries_command ? 1 : 0);
  return out.Take();
}

HRESULT QZFileReceiverTCP::Load(ByteReader& in) {
  uint8_t compression = 0, defragment = 0, has_command = 0;
  HRESULT hr = ReadHeader(in);
  if (SUCCEEDED(hr)) hr = in.U8(&compression);
  if (SUCCEEDED(hr)) hr = in.U8(&defragment);
  if (SUCCEEDED(hr)) hr = in.I32(&fragment_size);
  if (SUCCEEDED(hr)) hr = in.U64(&file_size);
  if (SUCCEEDED(hr)) hr = in.I32(&file_version);
  if (SUCCEEDED(hr)) hr = in.I32(&multicast_scope);
  if (SUCCEEDED(hr)) hr = in.I32(&transmission_id);
  if (SUCCEEDED(hr)) hr = in.U16(&local_port);
  if (SUCCEEDED(hr)) hr = in.U16(&remote_port);
  if (SUCCEEDED(hr)) hr = in.Text(&arrival_command);
  if (SUCCEEDED(hr)) hr = in.Text(&destination_path);
  if (SUCCEEDED(hr)) hr = in.Text(&local_address);
  if (SUCCEEDED(hr)) hr = in.Text(&remote_address);
  if (SUCCEEDED(hr)) hr = in.U8(&has_command);
  if (FAILED(hr)) return hr;
  compression_flag = compression != 0;
  defragment_flag = defragment != 0;
  if (has_command != 0 && !accepts_command) {
    // A nested object loads only through the command-object loader, which admits its own classes.
    Log({3, kClassNotAllowed, E_ACCESSDENIED, u"Class not allowed", {}});
    return E_ACCESSDENIED;
  }
  carries_command = has_command != 0;
  return S_OK;
}

}  // namespace qz::beam
