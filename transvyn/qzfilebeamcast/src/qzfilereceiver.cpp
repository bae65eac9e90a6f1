#include "qzfilebeamcast/qzfilereceiver.h"

#include "base/clock.h"
#include "base/paths.h"
#include "base/utf.h"
#include "transvyn/qzallowedsenders.h"
#include "qzfilebeamcast/qzcompoundfile.h"
#include "qzfilebeamcast/qzinbound.h"
#include "transvyn/qzpathsymbols.h"
#include "qzfilebeamcast/qzsitedatabase.h"
#include "registry/registry.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "transvyn/qzerrnohresult.h"
#include "transvyn/qzsockethandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

namespace qz::beam {
namespace {

constexpr uint64_t kResumeSaveNanos = 10ull * 1000 * 1000 * 1000;
// A share of the file written since the last save that makes the next one due (1/32, at least 256 fragments).
constexpr uint32_t kSaveShare = 32;
constexpr uint32_t kMinSaveFragments = 256;
// Fragments one pwritev writes at most.
constexpr size_t kMaxRun = IOV_MAX;

// Writes the parts whole at offset; false with errno set when the file takes no more.
bool WriteAllAt(int fd, iovec* parts, int count, off_t offset) {
  while (count > 0) {
    const ssize_t n = ::pwritev(fd, parts, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    offset += n;
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<uint8_t*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
  return true;
}

}  // namespace

void RunArrivalCommand(const std::u16string& command, const std::u16string& registry_key,
                       const std::u16string& file_value, ReceiverSite* site,
                       const std::function<void(const LogReport&)>& log) {
  qz::ado::ExecCall call;
  int code = 0;
  if (!PrepareArrivalCall(command, registry_key, file_value, &call, &code)) {
    const char16_t* why = code == kSymbolSyntax       ? u"Invalid syntax in symbolic filename"
                          : code == kSymbolUnresolved ? u"Symbols in symbolic filename could not be resolved"
                                                      : u"Arrival command is not a procedure call";
    log({3, kArrivalCommandFailed, E_FAIL, why, {{u"Command", command}}});
    return;
  }
  const HRESULT hr = site ? site->RunArrivalCall(call) : E_NOTIMPL;
  if (FAILED(hr))
    log({1, kArrivalCommandFailed, hr, u"Executing file arrival command string", {{u"Command", command}}});
}

QZFileReceiver::QZFileReceiver(std::shared_ptr<ReceiverSite> site)
    : QZSocketHandlerImpl(u"QZFileReceiver"), site_(std::move(site)), created_nanos_(qz::MonotonicNanos()) {}

QZFileReceiver::~QZFileReceiver() {
  notify_when_finished_ = false;
  Stop();
  if (fd_ >= 0) ::close(fd_);
}

std::u16string QZFileReceiver::MyName() const {
  if (!name_.empty()) return name_;
  std::u16string name = u"QZFileReceiver_" + BareName(destination_path);
  if (file_version >= 0) name += u"_" + DecimalText(file_version);
  return name;
}

std::string QZFileReceiver::InterimListPath(int32_t iteration) const {
  return inbound_dir_ + "/" + std::to_string(iteration) + "." + list_name_;
}

std::vector<uint8_t> QZFileReceiver::Save() const {
  ByteWriter out;
  SaveSocketPart(out);
  out.U16(1);  // file part
  out.Text(source_path_);
  out.Text(destination_path);
  out.U64(file_size);
  out.U32(reserved_);
  out.U32(static_cast<uint32_t>(fragment_size));
  out.U16(1);  // receiver part
  out.I32(file_version);
  out.I32(transmission_id);
  out.U8(compression_flag ? 1 : 0);
  out.U8(defragment_flag ? 1 : 0);
  out.Text(arrival_command);
  out.U8(carries_command ? 1 : 0);
  return out.Take();
}

HRESULT QZFileReceiver::Load(ByteReader& in) {
  HRESULT hr = LoadSocketPart(in);
  if (FAILED(hr)) return hr;
  uint32_t size = 0;
  if (FAILED(hr = in.Version())) return hr;
  if (FAILED(hr = in.Text(&source_path_)) || FAILED(hr = in.Text(&destination_path)) ||
      FAILED(hr = in.U64(&file_size)) || FAILED(hr = in.U32(&reserved_)) || FAILED(hr = in.U32(&size))) {
    return hr;
  }
  fragment_size = static_cast<int32_t>(size);
  if (FAILED(hr = in.Version())) return hr;
  uint8_t compression = 0, defragment = 0, has_command = 0;
  if (FAILED(hr = in.I32(&file_version)) || FAILED(hr = in.I32(&transmission_id)) ||
      FAILED(hr = in.U8(&compression)) || FAILED(hr = in.U8(&defragment)) ||
      FAILED(hr = in.Text(&arrival_command)) || FAILED(hr = in.U8(&has_command))) {
    return hr;
  }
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

HRESULT QZFileReceiver::Refuse(uint32_t code, HRESULT hr, std::u16string text, std::u16string param_name,
                               std::u16string param_value) {
  run_failure_ = {3, code, hr, std::move(text), {}};
  if (!param_name.empty()) run_failure_.params.emplace_back(std::move(param_name), std::move(param_value));
  Log(run_failure_);
  return hr;
}

std::string QZFileReceiver::TransferTag() const {
  return "multicast " + std::to_string(transmission_id) + " " + std::to_string(file_size) + " " +
         std::to_string(fragment_size);
}

HRESULT QZFileReceiver::ReadSettings() {
  LogReport failure;
  if (!ReadAllowedSenders(registry_key, &allowed_senders, &failure)) {
    run_failure_ = failure;
    Log(run_failure_);
    return failure.hr;
  }
  qz::ScopedRegKey key;
  if (key.OpenForRead(HKEY_LOCAL_MACHINE, registry_key.c_str()) != ERROR_SUCCESS) return S_OK;
  DWORD value = 0;
  if (qz::RegReadDword(key.Get(), u"Buffers", &value) == ERROR_SUCCESS && value > 0 && value <= 65536) {
    buffers_ = static_cast<int32_t>(value);
  }
  if (qz::RegReadDword(key.Get(), u"FragmentSize", &value) == ERROR_SUCCESS && value > 0 && value <= 65000) {
    max_fragment_ = static_cast<int32_t>(value);
  }
  if (qz::RegReadDword(key.Get(), u"Timeout", &value) == ERROR_SUCCESS && value > 0) timeout_minutes_ = value;
  iteration_bitmasks_ = qz::RegReadDword(key.Get(), u"IterationBitmasks", &value) == ERROR_SUCCESS && value == 1;
  std::u16string inbound;
  if (qz::RegReadString(key.Get(), u"Inbound", &inbound) == ERROR_SUCCESS && !inbound.empty() &&
      inbound.size() <= 129) {
    inbound_setting_ = inbound;
  }
  std::vector<std::u16string> list;
  if (qz::RegReadMultiString(key.Get(), u"Interfaces", &list) == ERROR_SUCCESS) interfaces = list;
  return S_OK;
}

HRESULT QZFileReceiver::NameInbound() {
  InboundNames names;
  LogReport failure;
  if (FAILED(NameInboundFile(inbound_setting_, destination_path, registry_key, file_version, TransferTag(), &names,
                             &failure))) {
    run_failure_ = failure;
    Log(run_failure_);
    return failure.hr;
  }
  inbound_dir_ = names.inbound_dir;
  destination_ = names.destination;
  expanded_destination_ = names.expanded;
  inbound_file_ = names.inbound_file;
  database_name_ = names.database_name;
  list_path_ = inbound_file_ + ".frags";
  list_name_ = qz::ToUtf8(names.inbound_name) + ".frags";
  return S_OK;
}

HRESULT QZFileReceiver::ReadFragmentList() {
  std::vector<uint8_t> stream;
  HRESULT hr = ReadCompoundFile(list_path_, u"Frags", &stream);
  if (hr == kStgFileNotFound) return S_OK;
  struct stat info {};
  const bool inbound_fits = ::stat(inbound_file_.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                            static_cast<uint64_t>(info.st_size) == file_size;
  if (SUCCEEDED(hr) && inbound_fits && mask_.Load(stream, fragment_count_)) return S_OK;
  // A list of another size, without its inbound file or unreadable: the transfer starts afresh.
  ::unlink(list_path_.c_str());
  mask_.Init(fragment_count_);
  Log({3, kStaleFragmentList, S_OK, u"Fragment list discarded", {{u"Filename", qz::ToUtf16(list_path_)}}});
  return S_OK;
}

HRESULT QZFileReceiver::OpenInbound() {
  const HRESULT opened = OpenUnderDriveRoot(inbound_file_, O_RDWR | O_CREAT, 0640, &fd_);
  if (FAILED(opened)) {
    return Refuse(kOpenFileFailed, opened, u"Opening file for write", u"Filename", qz::ToUtf16(inbound_file_));
  }
  if (::ftruncate(fd_, static_cast<off_t>(file_size)) != 0) {
    return Refuse(kSetEndOfFileFailed, FileErrnoHResult(errno), u"Setting end of file", u"Filename",
                  qz::ToUtf16(inbound_file_));
  }
  return S_OK;
}

HRESULT QZFileReceiver::Run() {
  run_failure_ = {};
  name_ = MyName();
  HRESULT hr = ReadSettings();
  if (FAILED(hr)) return hr;
  // The transfer's size must be one this site can take before anything is made.
  const bool fragment_ok = fragment_size > 0 && fragment_size <= max_fragment_;
  if (!fragment_ok || !FragmentCount(file_size, static_cast<uint32_t>(fragment_size), &fragment_count_) ||
      fragment_count_ > kMaxFragmentCount) {
    return Refuse(kTransferSizeRefused, E_INVALIDARG, u"Transfer size refused", u"FragmentSize",
                  DecimalText(fragment_size));
  }
  if (FAILED(hr = NameInbound())) return hr;
  uint64_t room = 0;
  LogReport unusable;
  if (FAILED(hr = InboundRoom(inbound_dir_, &room, &unusable))) {
    run_failure_ = unusable;
    Log(run_failure_);
    return hr;
  }
  struct stat existing {};
  if (::stat(inbound_file_.c_str(), &existing) == 0) room += static_cast<uint64_t>(existing.st_blocks) * 512;
  if (file_size > room) {
    return Refuse(kTransferSizeRefused, E_INVALIDARG, u"Transfer size refused", u"FileSize",
                  DecimalText(static_cast<int64_t>(file_size)));
  }
  mask_.Init(fragment_count_);
  mask_made_ = true;
  save_every_ = std::max(fragment_count_ / kSaveShare, kMinSaveFragments);
  written_since_save_ = 0;
  {
    std::lock_guard lock(starved_lock_);
    starved_ = {};
    starved_closed_ = false;
  }
  if (FAILED(hr = ReadFragmentList())) return hr;
  if (FAILED(hr = OpenInbound())) return hr;
  free_buffers_ = buffers_;
  min_free_buffers_ = static_cast<uint32_t>(buffers_);
  if (FAILED(hr = Create(0, buffers_, kFragmentHeaderSize, max_fragment_,
                         static_cast<int32_t>(std::min<uint64_t>(timeout_minutes_ * 60000ull, INT32_MAX))))) {
    return Refuse(kSocketCallFailed, hr, u"Setting up socket parameters", {}, {});
  }
  if (FAILED(hr = Start())) return Refuse(kSocketCallFailed, hr, u"Starting socket reception", {}, {});
  {
    std::lock_guard lock(queue_lock_);
    stop_writer_ = false;
  }
  {
    std::lock_guard lock(save_lock_);
    stop_saver_ = false;
  }
  saver_ = std::thread([this] { SaverLoop(); });
  writer_ = std::thread([this] { WriterLoop(); });
  Log({3, kReceptionStarted, S_OK, u"File reception started", {{u"Filename", qz::ToUtf16(destination_)}}});
  reception_started_ = true;
  // A list that marks nothing missing is a file that only waits for its move.
  if (mask_.None()) {
    {
      std::lock_guard lock(queue_lock_);
      stop_writer_ = true;
    }
    queue_changed_.notify_all();
    writer_.join();
    TxComplete();
  }
  return S_OK;
}

HRESULT QZFileReceiver::Stop() {
  {
    std::lock_guard lock(queue_lock_);
    stop_writer_ = true;
  }
  queue_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  QZSocketHandlerImpl::Stop();
  {
    // Datagrams still queued are not written: their fragments stay missing in the list.
    std::lock_guard lock(queue_lock_);
    for (CQZSocketBuffer* buffer : queue_) ReleaseReceiveBuffer(buffer);
    queue_.clear();
  }
  Destroy();
  notify_when_finished_ = false;
  return TxComplete();
}

bool QZFileReceiver::CompletionStarted() {
  std::lock_guard lock(completion_lock_);
  return completion_started_;
}

void QZFileReceiver::GiveBack(CQZSocketBuffer* buffer) {
  free_buffers_.fetch_add(1);
  Repost(buffer);
}

void QZFileReceiver::ReportMalformed(const std::u16string& what) {
  const int32_t pass = iteration_.load();
  if (malformed_reported_pass_ == pass) return;
  malformed_reported_pass_ = pass;
  Log({3,
       kMalformedFragment,
       S_OK,
       u"Malformed fragment",
       {{u"Filename", qz::ToUtf16(inbound_file_)}, {u"Reason", what}, {u"Iteration", DecimalText(pass)}}});
}

HRESULT QZFileReceiver::OnReceive(CQZSocketBuffer* buffer, bool succeeded) {
  if (!succeeded) {
    // Aborted at stop: home to the pool. Too long for the buffer while running: dropped, buffer re-posted.
    if (Stopping()) return ReleaseReceiveBuffer(buffer);
    ReportMalformed(u"datagram longer than a fragment");
    return RecvFrom(buffer);
  }
  const int32_t left = free_buffers_.fetch_sub(1) - 1;
  uint32_t seen = min_free_buffers_.load();
  while (static_cast<uint32_t>(left) < seen && !min_free_buffers_.compare_exchange_weak(seen, left)) {
  }
  if (buffer->header_length < kFragmentHeaderSize) {
    ReportMalformed(u"datagram shorter than its header");
    GiveBack(buffer);
    return S_OK;
  }
  const FragmentHeader h = FragmentHeader::Read(buffer->header.get());
  if (h.cookie != kFragmentCookie) {
    wrong_cookies_.Count(h.cookie, CookieRecord, log_);
    GiveBack(buffer);
    return S_OK;
  }
  if (h.version != kFragmentVersion) {
    wrong_versions_[h.version == 0 ? 0 : 1].Count(h.version, VersionRecord, log_);
    GiveBack(buffer);
    return S_OK;
  }
  if (h.transmission_id != transmission_id) {
    other_transfers_.Count(h.transmission_id, [this](int32_t id, uint64_t n) { return OtherTransferRecord(id, n); },
                           log_);
    GiveBack(buffer);
    return S_OK;
  }
  if (h.number >= fragment_count_ || h.payload_length != static_cast<uint32_t>(buffer->data_length) ||
      h.payload_length != FragmentLength(file_size, static_cast<uint32_t>(fragment_size), h.number)) {
    ReportMalformed(u"length or number out of place");
    GiveBack(buffer);
    return S_OK;
  }
  if (h.number == 0 && last_fragment_ > 0) {
    ReportStarvedPass(false);
    iteration_.fetch_add(1);
    pass_started_ = true;  // the writer records the pass even when nothing of it is queued
  }
  last_fragment_ = h.number;
  if (!mask_.Get(h.number)) {
    GiveBack(buffer);
    return S_OK;
  }
  buffer->stamp = iteration_.load();
  intake_.push_back(buffer);
  if (left == 0) CountStarved(h, buffer->stamp);
  return S_OK;
}

void QZFileReceiver::OnReceiveBatch() {
  if (intake_.empty() && !pass_started_) return;
  {
    std::lock_guard lock(queue_lock_);
    queue_.insert(queue_.end(), intake_.begin(), intake_.end());
  }
  intake_.clear();
  pass_started_ = false;
  queue_changed_.notify_one();
}

void QZFileReceiver::CountStarved(const FragmentHeader& h, int32_t pass) {
  std::lock_guard lock(starved_lock_);
  if (starved_closed_) return;
  if (starved_.count++ == 0) starved_ = {1, pass, h.payload_length, h.number};
}

void QZFileReceiver::ReportStarvedPass(bool last) {
  Starved report;
  {
    std::lock_guard lock(starved_lock_);
    if (starved_closed_) return;
    report = std::exchange(starved_, Starved{});
    starved_closed_ = last;
  }
  if (report.count == 0) return;
  Log({3,
       kNoFreeBuffers,
       S_OK,
       u"No free buffers",
       {{u"Filename", qz::ToUtf16(inbound_file_)},
        {u"Size", DecimalText(report.size)},
        {u"Fragment", DecimalText(report.fragment)},
        {u"Iteration", DecimalText(report.pass)},
        {u"Count", DecimalText(report.count)}}});
}

HRESULT QZFileReceiver::OnTimeout(uint32_t timeout_ms) {
  Log({3,
       kReceiveTimeout,
       E_FAIL,
       u"Timeout receiving file",
       {{u"Filename", qz::ToUtf16(inbound_file_)},
        {u"Size", DecimalText(static_cast<int64_t>(file_size >> 10))},
        {u"Timeout", DecimalText(timeout_ms / 60000)},
        {u"MinFreeBuffers", DecimalText(min_free_buffers_.load())},
        {u"Iteration", DecimalText(iteration_.load())}}});
  TxComplete();
  return S_OK;
}

void QZFileReceiver::WriterLoop() {
  uint64_t next_save = qz::MonotonicNanos() + kResumeSaveNanos;
  std::vector<CQZSocketBuffer*> taken;
  std::vector<CQZSocketBuffer*> batch;
  auto record_pass = [&](int32_t pass) {
    RecordNewIteration(recorded_iteration_);
    recorded_iteration_ = pass;
    written_since_save_ = 0;
    next_save = qz::MonotonicNanos() + kResumeSaveNanos;
  };
  for (;;) {
    {
      std::unique_lock lock(queue_lock_);
      queue_changed_.wait_for(lock, std::chrono::milliseconds(250), [&] {
        return stop_writer_ || !queue_.empty() || iteration_.load() > recorded_iteration_;
      });
      if (stop_writer_) return;
      taken.swap(queue_);
    }
    if (taken.empty() && !CompletionStarted() && iteration_.load() > recorded_iteration_) {
      record_pass(iteration_.load());
    }
    // In the order of arrival, one pass at a time: a pass boundary is recorded before the next pass is written.
    size_t at = 0;
    while (at < taken.size() && !CompletionStarted()) {
      const int32_t pass = taken[at]->stamp;
      size_t end = at + 1;
      while (end < taken.size() && taken[end]->stamp == pass) ++end;
      if (pass > recorded_iteration_) record_pass(pass);
      batch.assign(taken.begin() + static_cast<ptrdiff_t>(at), taken.begin() + static_cast<ptrdiff_t>(end));
      ProcessPackets(batch);
      at = end;
    }
    if (at < taken.size()) {
      // Completion started: the rest is not written.
      const std::span<CQZSocketBuffer* const> rest(taken.data() + at, taken.size() - at);
      free_buffers_.fetch_add(static_cast<int32_t>(rest.size()));
      Repost(rest);
    }
    taken.clear();
    if (written_since_save_ > 0 && !CompletionStarted() &&
        (written_since_save_ >= save_every_ || qz::MonotonicNanos() >= next_save) && RequestSave(0, true)) {
      written_since_save_ = 0;
      next_save = qz::MonotonicNanos() + kResumeSaveNanos;
    }
  }
}

void QZFileReceiver::ProcessPackets(std::vector<CQZSocketBuffer*>& batch) {
  // Sorted by fragment number (they mostly come sorted), so consecutive fragments make one run.
  auto number = [](const CQZSocketBuffer* b) { return FragmentHeader::Read(b->header.get()).number; };
  std::vector<std::pair<uint32_t, CQZSocketBuffer*>> order;
  order.reserve(batch.size());
  for (CQZSocketBuffer* buffer : batch) order.emplace_back(number(buffer), buffer);
  if (!std::is_sorted(order.begin(), order.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; })) {
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  std::vector<CQZSocketBuffer*> run;
  run.reserve(std::min(order.size(), kMaxRun));
  uint32_t run_first = 0;
  auto flush = [&] {
    if (run.empty()) return;
    if (WriteRun(run.data(), run.size())) written_since_save_ += mask_.ClearRange(run_first, static_cast<uint32_t>(run.size()));
    run.clear();
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const uint32_t n = order[i].first;
    if (i > 0 && order[i - 1].first == n) continue;  // a duplicate: written once
    if (run.empty() || n != run_first + run.size() || run.size() == kMaxRun) {
      flush();
      run_first = n;
    }
    run.push_back(order[i].second);
  }
  flush();
  free_buffers_.fetch_add(static_cast<int32_t>(batch.size()));
  Repost(batch);
  if (mask_.None()) TxComplete();
}

bool QZFileReceiver::WriteRun(CQZSocketBuffer* const* run, size_t count) {
  const uint32_t first = FragmentHeader::Read(run[0]->header.get()).number;
  const off_t offset = static_cast<off_t>(static_cast<uint64_t>(first) * static_cast<uint32_t>(fragment_size));
  iovec parts[kMaxRun];
  for (size_t i = 0; i < count; ++i) parts[i] = {run[i]->data.get(), static_cast<size_t>(run[i]->data_length)};
  if (WriteAllAt(fd_, parts, static_cast<int>(count), offset)) return true;
  // The run did not go down whole: fragment by fragment, so each failure is told and the rest still lands.
  for (size_t i = 0; i < count; ++i) {
    const uint32_t n = first + static_cast<uint32_t>(i);
    iovec one{run[i]->data.get(), static_cast<size_t>(run[i]->data_length)};
    const off_t at = static_cast<off_t>(static_cast<uint64_t>(n) * static_cast<uint32_t>(fragment_size));
    if (WriteAllAt(fd_, &one, 1, at)) {
      written_since_save_ += mask_.Clear(n) ? 1 : 0;
      continue;
    }
    failed_writes_.Count({n, errno}, [this](const FailedWrite& f, uint64_t count) { return FailedWriteRecord(f, count); },
                         log_);
  }
  return false;
}

LogReport QZFileReceiver::CookieRecord(uint16_t cookie, uint64_t count) {
  return {3,
          kCookieRefused,
          E_FAIL,
          u"Checking cookie from stream",
          {{u"Expected Cookie", u"43605"}, {u"Received Cookie", DecimalText(cookie)}, {u"Count", DecimalText(count)}}};
}

LogReport QZFileReceiver::VersionRecord(uint16_t version, uint64_t count) {
  return {3,
          version == 0 ? kVersionZero : kVersionTooNew,
          kPreconditionNotMet,
          u"Checking version of received fragment",
          {{u"Current Version", u"1"}, {u"Received Version", DecimalText(version)}, {u"Count", DecimalText(count)}}};
}

LogReport QZFileReceiver::OtherTransferRecord(int32_t received_id, uint64_t count) const {
  return {1,
          kOtherTransfer,
          S_OK,
          u"Receiving file fragments",
          {{u"Expected ID", DecimalText(transmission_id)},
           {u"Received ID", DecimalText(received_id)},
           {u"Count", DecimalText(static_cast<int64_t>(count))}}};
}

LogReport QZFileReceiver::FailedWriteRecord(const FailedWrite& failure, uint64_t count) const {
  return {1,
          kWriteFileFailed,
          FileErrnoHResult(failure.error),
          failure.error == ENOSPC ? u"Writing fragment to disk: disk full" : u"Writing fragment to disk",
          {{u"Filename", qz::ToUtf16(destination_)},
           {u"Fragment", DecimalText(failure.fragment)},
           {u"Count", DecimalText(static_cast<int64_t>(count))}}};
}

void QZFileReceiver::RecordHeldBack() {
  failed_writes_.Flush([this](const FailedWrite& f, uint64_t count) { return FailedWriteRecord(f, count); }, log_);
  other_transfers_.Flush([this](int32_t id, uint64_t n) { return OtherTransferRecord(id, n); }, log_);
  wrong_cookies_.Flush(CookieRecord, log_);
  for (auto& versions : wrong_versions_) versions.Flush(VersionRecord, log_);
}

void QZFileReceiver::RecordNewIteration(int32_t ended) { RequestSave(ended, false); }

bool QZFileReceiver::RequestSave(int32_t ended_pass, bool periodic) {
  {
    std::lock_guard lock(save_lock_);
    if (periodic && (saving_ || !saves_.empty())) return false;
    saves_.push_back({mask_.Save(), ended_pass});
  }
  save_changed_.notify_one();
  return true;
}

void QZFileReceiver::SaverLoop() {
  for (;;) {
    SaveRequest request;
    {
      std::unique_lock lock(save_lock_);
      save_changed_.wait(lock, [&] { return stop_saver_ || !saves_.empty(); });
      if (saves_.empty()) return;  // stopped, and every list asked for is written
      request = std::move(saves_.front());
      saves_.pop_front();
      saving_ = true;
    }
    // Bits are only ever saved clear for data that reached the disk: the snapshot was taken after its writes.
    if (::fdatasync(fd_) == 0) {
      HRESULT hr = WriteCompoundFile(list_path_, u"Frags", request.mask);
      if (FAILED(hr) && request.ended_pass > 0) {
        Log({1, kFragmentStoreFailed, hr, u"Writing fragment bitmask at end of iteration", {}});
      }
      if (request.ended_pass > 0 && iteration_bitmasks_) {
        hr = WriteCompoundFile(InterimListPath(request.ended_pass), u"Frags", request.mask);
        if (FAILED(hr)) Log({1, kFragmentStoreFailed, hr, u"Creating storage file for file fragments", {}});
      }
    }
    std::lock_guard lock(save_lock_);
    saving_ = false;
  }
}

void QZFileReceiver::StopSaver() {
  {
    std::lock_guard lock(save_lock_);
    stop_saver_ = true;
  }
  save_changed_.notify_all();
  if (saver_.joinable()) saver_.join();
}

HRESULT QZFileReceiver::SaveResumeList() { return WriteCompoundFile(list_path_, u"Frags", mask_.Save()); }

std::u16string QZFileReceiver::DatabaseFileName() const { return database_name_; }

HRESULT QZFileReceiver::TxComplete() {
  {
    std::lock_guard lock(completion_lock_);
    if (completion_started_) return S_FALSE;
    completion_started_ = true;
  }
  // The lists asked for are written before the file is closed, moved or its final list written.
  StopSaver();
  ReportStarvedPass(true);
  RecordHeldBack();
  HRESULT hr = S_OK;
  if (fd_ >= 0) {
    if (::ftruncate(fd_, static_cast<off_t>(file_size)) != 0 || ::fdatasync(fd_) != 0) {
      Log({1, kSetEndOfFileFailed, FileErrnoHResult(errno), u"Closing file", {}});
    }
    ::close(fd_);
    fd_ = -1;
  }
  if (mask_made_) {
    // Without a bitmask (Run failed early) there is nothing to complete, only the service to tell.
    hr = mask_.None() ? CompletePath() : (reception_started_ ? IncompletePath() : S_OK);
  }
  if (notify_when_finished_ && site_) site_->CommandFinished(name_.empty() ? MyName() : name_);
  return hr;
}

HRESULT QZFileReceiver::CompletePath() {
  // What is placed: the inbound file, or what it decompresses to beside it in the inbound directory.
  std::string placed = inbound_file_;
  HRESULT hr = S_OK;
  if (compression_flag) {
    placed = inbound_file_ + ".unpacked";
    hr = site_ ? site_->DecompressFile(inbound_file_, placed) : E_NOTIMPL;
    if (FAILED(hr)) {
      Log({3, kDecompressFailed, hr, u"Decompressing file",
           {{u"Source", qz::ToUtf16(inbound_file_)}, {u"Destination", qz::ToUtf16(destination_)}}});
      return hr;
    }
  }
  // The destination's directory is found now, from its root and through no link, whatever it was at the start;
  // the file is defragmented while it is still inbound and moved into that very directory.
  DestinationDirectory destination;
  bool defragmented = false;
  hr = destination.Open(destination_);
  if (SUCCEEDED(hr)) {
    defragmented = defragment_flag && site_ && site_->DefragmentFile(placed) == S_OK;
    hr = destination.Take(placed);
  }
  if (FAILED(hr)) {
    // The file stays inbound with a list that marks nothing missing: the next receiver only places it.
    if (compression_flag) ::unlink(placed.c_str());
    Log({1, kMoveFileFailed, hr, u"Moving file from inbound area to actual destination",
         {{u"Inbound", qz::ToUtf16(inbound_file_)}, {u"Final", qz::ToUtf16(destination_)}}});
    HRESULT saved = SaveResumeList();
    if (FAILED(saved)) Log({1, kFragmentStoreFailed, saved, u"Writing list of missing fragments", {}});
    return hr;
  }
  if (compression_flag && ::unlink(inbound_file_.c_str()) != 0) {
    Log({1, kDeleteFileFailed, FileErrnoHResult(errno), u"Deleting file from incoming area after copy", {}});
  }
  const int64_t seconds = static_cast<int64_t>((qz::MonotonicNanos() - created_nanos_) / 1000000000ull);
  const int64_t kb = static_cast<int64_t>(static_cast<uint32_t>(file_size >> 10));
  Log({3,
       kFileReceived,
       S_OK,
       u"File received and moved successfully",
       {{u"Filename", qz::ToUtf16(destination_)},
        {u"Size", DecimalText(kb)},
        {u"Duration", DecimalText(seconds)},
        {u"Rate", DecimalText(seconds > 0 ? kb / seconds * 8 : 0)},
        {u"MinFreeBuffers", DecimalText(min_free_buffers_.load())},
        {u"Iteration", DecimalText(recorded_iteration_)}}});
  if (defragmented) {
    Log({3, kDefragmenting, S_OK, u"Defragmenting file after arrival", {{u"Filename", qz::ToUtf16(destination_)}}});
  }
  if (!arrival_command.empty()) {
    RunArrivalCommand(arrival_command, registry_key, expanded_destination_, site_.get(),
                      [this](const LogReport& report) { Log(report); });
  }
  if (carries_command && site_) {
    const HRESULT ran = site_->RunCommandObject(qz::ToUtf16(destination_));
    if (FAILED(ran)) Log({1, kArrivalCommandFailed, ran, u"Executing file arrival command object", {}});
  }
  if (::unlink(list_path_.c_str()) != 0 && errno != ENOENT) {
    Log({1, kDeleteFileFailed, FileErrnoHResult(errno), u"Erasing file with list of missing fragments", {}});
  }
  return site_ ? site_->DeletePendingRequest(DatabaseFileName()) : S_OK;
}

HRESULT QZFileReceiver::IncompletePath() {
  const std::vector<uint8_t> bytes = mask_.Save();
  HRESULT hr = WriteCompoundFile(list_path_, u"Frags", bytes);
  if (FAILED(hr)) Log({1, kFragmentStoreFailed, hr, u"Writing list of missing fragments", {}});
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::u16string system_id = qz::ToUtf16(host).substr(0, 15);
  return site_ ? site_->AddPacketData(DatabaseFileName(), file_version, system_id, transmission_id,
                                      SUCCEEDED(hr) ? bytes : std::vector<uint8_t>{})
               : S_OK;
}

}  // namespace qz::beam
