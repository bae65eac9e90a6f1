// TCP file transfer: QZFileTransmitterTCP offers one file on a TCP port the system chooses and streams it,
// chunk by chunk, to the one receiver it accepts; QZFileReceiverTCP connects to it, writes what arrives to
// its inbound file until the transmitter closes, and finishes like the multicast receiver when exactly
// FileSize bytes came (moved or decompressed into place), otherwise deletes the file. Either way it tells
// the site the command has finished, under the name it had when Run began.
#pragma once

#include "qzfilebeamcast/qzfilereceiver.h"
#include "transvyn/qzsockethandler.h"
#include "qzfilebeamcasttcp/qzsockettcp.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qz::beam {

inline constexpr uint32_t kChunkBuffer = 65536;

class QZFileTransmitterTCP {
 public:
  QZFileTransmitterTCP() = default;
  virtual ~QZFileTransmitterTCP();

  uint32_t fragment_size = kChunkBuffer;
  int32_t multicast_scope = 0;
  int32_t transmission_id = 0;
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  std::u16string local_address;   // interface to listen on; empty: all
  std::u16string remote_address;  // the receiver: when set, connections from any other address are refused
  uint32_t accept_window_ms = 30000;
  uint32_t socket_buffer = 65536;

  // Stores the path and takes the file's size (the file is opened again by the worker thread).
  HRESULT PutSourcePath(const std::u16string& path);
  const std::u16string& SourcePath() const { return source_path_; }
  uint64_t FileSize() const { return file_size_; }
  uint32_t FragmentCount() const;
  // Listens on a port the system chooses (local_port then holds it).
  HRESULT InitiateSocket();
  // Starts the accept window on the worker thread.
  HRESULT Run();
  // Sends the next chunk whole, waiting for the connection first; the number is not used.
  HRESULT SendFragment(uint32_t number);
  HRESULT Stop();
  int partial_sends() const { return partial_sends_; }

  std::vector<uint8_t> Save() const;
  // Reads the form from `in` and leaves it just past the form; a refused header word is in in.Refused().
  HRESULT Load(ByteReader& in);
  HRESULT Load(const std::vector<uint8_t>& bytes) {
    ByteReader in(bytes);
    return Load(in);
  }

 protected:
  virtual void Log(const LogReport& report);

 private:
  void RunThread();
  void CleanupSocket();

  std::u16string source_path_;
  uint64_t file_size_ = 0;
  uint64_t offset_ = 0;
  int fd_ = -1;
  QZSocketTCP listen_;
  QZSocketTCP data_;
  std::thread worker_;
  std::atomic<bool> window_over_{false};
  std::atomic<bool> accepted_{false};  // set by the worker once the connection is admitted
  std::atomic<bool> stopping_{false};
  int partial_sends_ = 0;
};

class QZFileReceiverTCP {
 public:
  static constexpr const char16_t* kDefaultKey = u"Software\\Ventry Networks\\Transvyn\\FileRx";

  explicit QZFileReceiverTCP(std::shared_ptr<ReceiverSite> site);
  virtual ~QZFileReceiverTCP();

  bool compression_flag = false;
  bool defragment_flag = false;
  int32_t fragment_size = 65536;
  uint64_t file_size = 0;
  int32_t file_version = -1;
  int32_t multicast_scope = 0;
  int32_t transmission_id = -1;
  uint16_t local_port = 0;
  uint16_t remote_port = 0;
  std::u16string arrival_command;
  std::u16string destination_path;
  std::u16string local_address;
  std::u16string remote_address;
  std::u16string registry_key = kDefaultKey;
  // A command object follows the persisted form (its holder loads, saves and runs it through the site).
  bool carries_command = false;
  // Whether Load takes a form that says a command object follows (only a holder that loads it may).
  bool accepts_command = false;

  // "QZFileReceiverTCP_" + bare DestinationPath [+ "_" + FileVersion]; fixed when Run begins.
  std::u16string MyName() const;
  HRESULT Run();
  HRESULT Stop();
  bool Ended() const { return ended_.load(); }
  uint64_t BytesReceived() const { return bytes_.load(); }
  const std::string& InboundFile() const { return inbound_file_; }

  std::vector<uint8_t> Save() const;
  // Reads the form from `in` and leaves it just past the form; a refused header word is in in.Refused().
  HRESULT Load(ByteReader& in);
  HRESULT Load(const std::vector<uint8_t>& bytes) {
    ByteReader in(bytes);
    return Load(in);
  }

 protected:
  virtual void Log(const LogReport& report);

 private:
  void RunThread();
  void Transfer();
  void PlaceReceivedFile(uint64_t received);

  std::shared_ptr<ReceiverSite> site_;
  const uint64_t created_nanos_;
  std::u16string name_;
  std::string inbound_file_;
  std::string destination_;
  QZSocketTCP socket_;
  std::thread worker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace qz::beam
