// QZFileReceiver: receives one file sent as fragment datagrams to a multicast group. Run names the inbound
// file (inbound directory + bare destination name [+ "." + FileVersion] + "." + the transfer's digest, see
// NameInboundFile) and its fragment list (+ ".frags"),
// checks the transfer's size against the settings and the disk, resumes from a valid fragment list, joins
// the group and starts the writer thread. The socket thread checks each datagram and hands each batch of them
// to the writer at once; the writer takes all that is queued, writes each run of consecutive fragments with one
// pwritev (duplicates once, out-of-order ones sorted into their runs), clears their bits, posts the buffers
// again together and, when nothing is missing, completes: the file is moved (or decompressed) to its
// destination and the site is told. Time-out and Stop end an incomplete transfer: its list is written and its
// missing fragments reported. "No free buffers" is logged once per pass, when the pass ends (or the transfer
// does), with the number of datagrams that took the last free buffer. A failed write ("disk full" in its text
// when it is) and a datagram of another transfer, cookie or version are recorded at once, then at most once a
// minute and at the transfer's end, each record with the count it stands for.
//
// Settings under HKLM\<registry key> (default Software\Ventry Networks\Transvyn\FileRx): Buffers (6),
// FragmentSize (1024, the largest fragment taken), Timeout (15 minutes), IterationBitmasks (1 = a list per
// pass), Inbound ("D:\"), Interfaces and AllowedSenders (REG_MULTI_SZ; without it Run refuses, see
// qzallowedsenders.h). Symbols in DestinationPath come from its Paths subkey. Every path is mapped through the
// drive roots and must stay under one; the destination's directory is opened again, from its root and through
// no link, when the file is placed.
//
// The resume list is written to a temporary name and renamed, after the inbound file's data is flushed, at
// each pass boundary, whenever another 1/32 of the file's fragments (at least 256) was written since the last
// save, and every 10 s of platform time while fragments arrive, so a killed receiver resumes asking only for
// what was missing and what arrived since that save. The saver thread flushes and writes it from a snapshot
// of the mask taken after the writes it covers, while the writer goes on.
#pragma once

#include "ado/execcall.h"
#include "qzfilebeamcast/qzfragments.h"
#include "transvyn/qzsockethandler.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qz::beam {

// What a receiver tells the site: the receive service (CommandFinished) and the local data-collection
// database (the two procedures), and the compressor for compressed transfers.
class ReceiverSite {
 public:
  virtual ~ReceiverSite() = default;
  virtual void CommandFinished(const std::u16string& name) = 0;
  virtual HRESULT DeletePendingRequest(const std::u16string& file_name) = 0;
  virtual HRESULT AddPacketData(const std::u16string& file_name, int32_t version, const std::u16string& system_id,
                                int32_t transmission_id, const std::vector<uint8_t>& bitmask) = 0;
  virtual HRESULT DecompressFile(const std::string& source, const std::string& destination) = 0;
  // The arrival command, parsed and with its symbols expanded, on the process database.
  virtual HRESULT RunArrivalCall(const qz::ado::ExecCall& call) = 0;
  // Defragments the file in place (the compressor's job); S_OK when it was done.
  virtual HRESULT DefragmentFile(const std::string& path) { return E_NOTIMPL; }
  // Runs the command object the receiver carries (only called when it carries one), for the file now at
  // `arrival` (the mapped destination).
  virtual HRESULT RunCommandObject(const std::u16string& /*arrival*/) { return E_NOTIMPL; }
};

// Runs a receiver's arrival command once its file is in place: parsed first, symbols (%file% = the
// destination as the database keeps it) expanded inside each text value, then handed to the site. Every
// failure is logged through log; the completion goes on.
void RunArrivalCommand(const std::u16string& command, const std::u16string& registry_key,
                       const std::u16string& file_value, ReceiverSite* site,
                       const std::function<void(const LogReport&)>& log);

class QZFileReceiver : public QZSocketHandlerImpl {
 public:
  static constexpr const char16_t* kDefaultKey = u"Software\\Ventry Networks\\Transvyn\\FileRx";

  explicit QZFileReceiver(std::shared_ptr<ReceiverSite> site);
  ~QZFileReceiver() override;

  // The file's description, as the sender fills it in.
  std::u16string destination_path;
  uint64_t file_size = 0;
  int32_t fragment_size = 0;
  int32_t file_version = -1;
  int32_t transmission_id = -1;
  bool compression_flag = false;
  bool defragment_flag = false;
  std::u16string arrival_command;
  std::u16string registry_key = kDefaultKey;
  // A command object follows the persisted form (its holder loads, saves and runs it through the site).
  bool carries_command = false;
  // Whether Load takes a form that says a command object follows (only a holder that loads it may).
  bool accepts_command = false;

  // "QZFileReceiver_" + bare stored DestinationPath [+ "_" + FileVersion]; fixed once Run starts.
  std::u16string MyName() const;
  // Persisted form: socket part, file part, receiver part (no command object). The file part's source path
  // and reserved word are kept as they came, so a loaded form saves back byte for byte.
  std::vector<uint8_t> Save() const;
  // Reads the form from `in` and leaves it just past the form; a refused header word is in in.Refused().
  HRESULT Load(ByteReader& in);
  HRESULT Load(const std::vector<uint8_t>& bytes) {
    ByteReader in(bytes);
    return Load(in);
  }

  HRESULT Run();
  HRESULT Stop();

  // The report that failed Run (code 0 when Run did not fail on its own checks).
  const LogReport& RunFailure() const { return run_failure_; }
  const std::string& InboundFile() const { return inbound_file_; }
  // What tells this transfer from others of the same destination: its transmission, size and fragment size.
  // The same transfer sent again names the same inbound file and fragment list.
  std::string TransferTag() const;
  const std::string& FragmentListPath() const { return list_path_; }
  const std::string& Destination() const { return destination_; }
  std::string InterimListPath(int32_t iteration) const;
  std::vector<uint32_t> MissingFragments() const { return mask_.Missing(); }
  bool CompletionStarted();
  int32_t FreeBuffers() const { return free_buffers_.load(); }
  int32_t Buffers() const { return buffers_; }

 protected:
  HRESULT OnReceive(CQZSocketBuffer* buffer, bool succeeded) override;
  void OnReceiveBatch() override;
  HRESULT OnTimeout(uint32_t timeout_ms) override;

 private:
  HRESULT Refuse(uint32_t code, HRESULT hr, std::u16string text, std::u16string param_name,
                 std::u16string param_value);
  HRESULT ReadSettings();
  HRESULT NameInbound();
  HRESULT ReadFragmentList();
  HRESULT OpenInbound();
  void WriterLoop();
  // Writes the batch's fragments (all of one pass), clears their bits and gives the buffers back.
  void ProcessPackets(std::vector<CQZSocketBuffer*>& batch);
  // Writes one run of consecutive fragments; false when the write failed (the fragments stay missing).
  bool WriteRun(CQZSocketBuffer* const* run, size_t count);
  void RecordNewIteration(int32_t ended);
  // Hands the saver a snapshot of the mask; a periodic one only when the saver is idle (false otherwise).
  bool RequestSave(int32_t ended_pass, bool periodic);
  void SaverLoop();
  void StopSaver();
  HRESULT SaveResumeList();
  void GiveBack(CQZSocketBuffer* buffer);
  void CountStarved(const FragmentHeader& h, int32_t pass);
  // Logs the pass's "No free buffers" count, if any; the last report (the transfer's end) takes no more.
  void ReportStarvedPass(bool last);
  void ReportMalformed(const std::u16string& what);
  // The records each datagram or fragment could repeat, made from an occurrence and the count it stands for.
  struct FailedWrite {
    uint32_t fragment = 0;
    int error = 0;  // errno
  };
  static LogReport CookieRecord(uint16_t cookie, uint64_t count);
  static LogReport VersionRecord(uint16_t version, uint64_t count);
  LogReport OtherTransferRecord(int32_t received_id, uint64_t count) const;
  LogReport FailedWriteRecord(const FailedWrite& failure, uint64_t count) const;
  // Records what the limiters still hold back (the transfer's end).
  void RecordHeldBack();
  HRESULT TxComplete();
  HRESULT CompletePath();
  HRESULT IncompletePath();
  std::u16string DatabaseFileName() const;

  std::shared_ptr<ReceiverSite> site_;
  const uint64_t created_nanos_;

  // The file part's fields that the receiver carries without using.
  std::u16string source_path_;
  uint32_t reserved_ = 0;

  // Settings, read once per Run.
  // A pass of a normal transfer arrives faster than the writer puts it down for a while: 256 buffers (256 KB at
  // the default fragment size) hold that without running dry.
  int32_t buffers_ = 256;
  int32_t max_fragment_ = 1024;
  uint32_t timeout_minutes_ = 15;
  bool iteration_bitmasks_ = false;
  std::u16string inbound_setting_ = u"D:\\";

  // Names, fixed by Run.
  std::u16string name_;
  std::string inbound_dir_;
  std::string inbound_file_;
  std::u16string database_name_;  // the file's name as the site database keeps it
  std::string list_path_;
  std::string list_name_;
  std::string destination_;
  std::u16string expanded_destination_;  // DestinationPath after symbols, as the database keeps it
  uint32_t fragment_count_ = 0;
  LogReport run_failure_;

  FragmentMask mask_;  // its own lock; written by the writer thread only once Run is done
  bool mask_made_ = false;
  int fd_ = -1;        // the inbound file; the writer's until completion

  // Intake: the socket thread queues, the writer takes.
  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::vector<CQZSocketBuffer*> queue_;       // guarded by queue_lock_
  bool stop_writer_ = false;                  // guarded by queue_lock_
  std::thread writer_;
  std::vector<CQZSocketBuffer*> intake_;      // the socket thread's: this batch's datagrams for the writer
  bool pass_started_ = false;                 // the socket thread's: this batch began a pass
  std::atomic<int32_t> iteration_{1};         // written by the socket thread
  int32_t recorded_iteration_ = 1;            // the writer's
  uint32_t last_fragment_ = 0;                // the socket thread's
  int32_t malformed_reported_pass_ = 0;       // the socket thread's
  std::atomic<int32_t> free_buffers_{0};
  std::atomic<uint32_t> min_free_buffers_{0xFFFFFFFFu};
  uint32_t save_every_ = 256;                 // fragments written between saves; fixed by Run
  uint32_t written_since_save_ = 0;           // the writer's

  // "No free buffers" of the current pass, reported when it ends.
  struct Starved {
    uint32_t count = 0;
    int32_t pass = 0;
    uint32_t size = 0;      // the first such datagram's payload length and number
    uint32_t fragment = 0;
  };
  std::mutex starved_lock_;
  Starved starved_;                           // guarded by starved_lock_
  bool starved_closed_ = false;               // guarded by starved_lock_: the transfer's last pass was reported

  // The saver: lists to write, each after the inbound file's data is flushed.
  struct SaveRequest {
    std::vector<uint8_t> mask;  // the mask's stream, taken after the writes it covers
    int32_t ended_pass = 0;     // above 0: the list of a pass boundary (and that pass's interim list)
  };
  std::mutex save_lock_;
  std::condition_variable save_changed_;
  std::deque<SaveRequest> saves_;             // guarded by save_lock_
  bool saving_ = false;                       // guarded by save_lock_
  bool stop_saver_ = false;                   // guarded by save_lock_
  std::thread saver_;

  // Failed writes, and datagrams of another transfer or another kind on the group: recorded at most once a
  // minute each, with counts, the rest when the transfer ends.
  RecordLimiter<FailedWrite> failed_writes_;
  RecordLimiter<int32_t> other_transfers_;
  RecordLimiter<uint16_t> wrong_cookies_;
  RecordLimiter<uint16_t> wrong_versions_[2];  // version 0, and any other (each its own code)
  const std::function<void(const LogReport&)> log_ = [this](const LogReport& report) { Log(report); };

  std::mutex completion_lock_;
  bool completion_started_ = false;           // guarded by completion_lock_
  std::atomic<bool> reception_started_{false};
  std::atomic<bool> notify_when_finished_{true};
};

}  // namespace qz::beam
