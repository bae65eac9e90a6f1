// What the transfer tests share: a network namespace of the test's own, the site's registry, a recording
// site and receiver, and file helpers.
#pragma once

#include "base/utf.h"
#include "qzfilebeamcast/qzcompoundfile.h"
#include "qzfilebeamcast/qzfilereceiver.h"
#include "qzfilebeamcast/qzinbound.h"
#include "qzfilebeamcast/qzfiletransmitter.h"
#include "qzfilebeamcast/qzsitedatabase.h"
#include "ado/providers.h"
#include "ado/session.h"
#include "testing/database.h"
#include "testing/registry.h"
#include "testing/sandbox.h"
#include "com/bstr.h"
#include "com/object.h"
#include "idl/qzcommon.h"
#include "testing/files.h"
#include "transvyn/testing/optionrows.h"
#include "transvyn/testing/testbasics.h"
#include "testing/privatenetwork.h"
#include "testing/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace qz::testing {

#define BEAM_REQUIRE_PRIVATE_NETWORK()                                      \
  do {                                                                      \
    const std::string why = qz::testing::EnterPrivateNetwork(qz::testing::Multicast::kOn); \
    if (!why.empty()) GTEST_SKIP() << "multicast needs a private network namespace: " << why; \
  } while (0)

inline std::string DriveD() { return qz::testing::SandboxDir() + "/d"; }

using qz::testing::MultiSz;

// Drive D under the sandbox with D:\inbound and D:\media, and the receiver's settings: the senders of the
// loopback network are allowed unless `extra` says otherwise.
inline void SetUpSite(const std::string& extra = {}) {
  std::filesystem::create_directories(DriveD() + "/inbound");
  std::filesystem::create_directories(DriveD() + "/media");
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n"
      "\"D\"=\"" + DriveD() + "\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx]\n"
      "\"Buffers\"=dword:00000100\n"
      "\"FragmentSize\"=dword:00000400\n"
      "\"IterationBitmasks\"=dword:00000001\n"
      "\"Inbound\"=\"D:\\\\inbound\"\n"
      "\"AllowedSenders\"=" + MultiSz({"127.0.0.0/8"}) + "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx\\Paths]\n"
      "\"Media\"=\"D:\\\\media\"\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileTx]\n"
      "\"Buffers\"=dword:00000040\n" + extra);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) { return qz::testing::ReadWholeFileBytes(path); }

// a followed by b.
inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The inbound file a multicast receiver names for its transfer, as its Run will (Inbound D:\inbound).
inline std::string InboundFileOf(const qz::beam::QZFileReceiver& receiver) {
  qz::beam::InboundNames names;
  qz::beam::LogReport failure;
  EXPECT_EQ(qz::beam::NameInboundFile(u"D:\\inbound", receiver.destination_path, receiver.registry_key,
                                    receiver.file_version, receiver.TransferTag(), &names, &failure),
            S_OK);
  return names.inbound_file;
}

// The file in D:\inbound whose name is `name` followed by a transfer's 16 hex digits (and `suffix`); empty
// when there is none.
inline std::string FindInbound(const std::string& name, const std::string& suffix = {}) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(DriveD() + "/inbound", error)) {
    const std::string leaf = entry.path().filename().string();
    if (leaf.size() == name.size() + 17 + suffix.size() && leaf.rfind(name + ".", 0) == 0 &&
        leaf.compare(leaf.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        leaf.substr(name.size() + 1, 16).find_first_not_of("0123456789abcdef") == std::string::npos) {
      return entry.path().string();
    }
  }
  return {};
}

// The missing fragments a fragment list file records.
inline std::vector<uint32_t> ListedMissing(const std::string& path, uint32_t count) {
  std::vector<uint8_t> stream;
  qz::beam::FragmentMask mask;
  if (FAILED(qz::beam::ReadCompoundFile(path, u"Frags", &stream)) || !mask.Load(stream, count)) return {0xFFFFFFFFu};
  return mask.Missing();
}

// A SQLite site database (DSN "SiteDB") that the receivers' settings name for both databases.
inline std::unique_ptr<qz::ado::Session> SetUpSiteDatabase() {
  const std::string file = qz::testing::CreateSiteDatabase(u"SiteDB");
  qz::testing::LoadRegistry(
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Transvyn\\Catchbay\\Database]\n"
      "\"LocalGlowpinDSN\"=\"SiteDB\"\n"
      "\"ProcessDSN\"=\"SiteDB\"\n");
  return qz::ado::OpenSqliteSession(file, 30);
}

// The receive service and the site: records what it is told, and passes the database calls to the site
// database when the test made one.
class RecordingSite : public qz::beam::ReceiverSite {
 public:
  void CommandFinished(const std::u16string& name) override {
    std::lock_guard lock(mutex_);
    finished.push_back(name);
  }
  HRESULT DeletePendingRequest(const std::u16string& file_name) override {
    {
      std::lock_guard lock(mutex_);
      deleted.push_back(file_name);
    }
    return use_database ? database.DeletePendingRequest(file_name) : S_OK;
  }
  HRESULT AddPacketData(const std::u16string& file_name, int32_t version, const std::u16string& system_id,
                        int32_t transmission_id, const std::vector<uint8_t>& bitmask) override {
    {
      std::lock_guard lock(mutex_);
      packet_files.push_back(file_name);
      packet_bitmasks.push_back(bitmask);
    }
    return use_database ? database.AddPacketData(file_name, version, system_id, transmission_id, bitmask) : S_OK;
  }
  HRESULT DefragmentFile(const std::string& path) override {
    std::lock_guard lock(mutex_);
    defragmented.push_back(path);
    return S_OK;
  }
  HRESULT RunArrivalCall(const qz::ado::ExecCall& call) override {
    {
      std::lock_guard lock(mutex_);
      arrival_calls.push_back(call.procedure);
    }
    return use_database ? database.RunArrivalCall(call) : S_OK;
  }
  // The compressor's gzip decompression, file to file.
  HRESULT DecompressFile(const std::string& source, const std::string& destination) override {
    gzFile in = gzopen(source.c_str(), "rb");
    if (!in) return E_FAIL;
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    char chunk[65536];
    int n = 0;
    while ((n = gzread(in, chunk, sizeof chunk)) > 0) out.write(chunk, n);
    gzclose(in);
    return n < 0 ? E_FAIL : S_OK;
  }
  size_t Finished() {
    std::lock_guard lock(mutex_);
    return finished.size();
  }

  bool use_database = false;
  qz::beam::SiteDatabase database;
  std::mutex mutex_;
  std::vector<std::u16string> arrival_calls;
  std::vector<std::string> defragmented;
  std::vector<std::u16string> finished;
  std::vector<std::u16string> deleted;
  std::vector<std::u16string> packet_files;
  std::vector<std::vector<uint8_t>> packet_bitmasks;
};

// A file receiver (the multicast or the TCP one) that keeps its log items for the test, stopped when it goes.
template <class Receiver>
class Recording : public Receiver {
 public:
  using Receiver::Receiver;
  ~Recording() override { this->Stop(); }
  std::vector<qz::beam::LogReport> Reports() {
    std::lock_guard lock(log_mutex_);
    return reports_;
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard lock(log_mutex_);
    std::vector<uint32_t> codes;
    for (const auto& report : reports_) codes.push_back(report.code);
    return codes;
  }
  size_t CountOf(uint32_t code) {
    size_t n = 0;
    for (uint32_t c : Codes()) n += c == code ? 1 : 0;
    return n;
  }
  // The text of each item of that code.
  std::vector<std::u16string> TextsOf(uint32_t code) {
    std::lock_guard lock(log_mutex_);
    std::vector<std::u16string> out;
    for (const auto& report : reports_) {
      if (report.code == code) out.push_back(report.text);
    }
    return out;
  }
  // The parameters of each item of that code, by name.
  std::vector<std::map<std::u16string, std::u16string>> ParamsOf(uint32_t code) {
    std::lock_guard lock(log_mutex_);
    std::vector<std::map<std::u16string, std::u16string>> out;
    for (const auto& report : reports_) {
      if (report.code == code) out.emplace_back(report.params.begin(), report.params.end());
    }
    return out;
  }

 protected:
  void Log(const qz::beam::LogReport& report) override {
    std::lock_guard lock(log_mutex_);
    reports_.push_back(report);
  }

 private:
  std::mutex log_mutex_;
  std::vector<qz::beam::LogReport> reports_;
};
using RecordingReceiver = Recording<qz::beam::QZFileReceiver>;

inline constexpr uint16_t kPort = 47011;
inline constexpr char16_t kGroup[] = u"239.7.7.7";

inline void AimReceiver(qz::beam::QZFileReceiver& receiver) {
  receiver.local_address.SetAddress(u"127.0.0.1");
  receiver.local_address.SetPort(kPort);
  receiver.remote_address.SetAddress(kGroup);
}

inline void AimTransmitter(qz::beam::QZFileTransmitter& transmitter) {
  transmitter.local_address.SetAddress(u"127.0.0.1");
  transmitter.remote_address.SetAddress(kGroup);
  transmitter.remote_address.SetPort(kPort);
}

// Sends the fragments in order, pausing now and then so a sanitized receiver keeps up.
inline void SendFragments(qz::beam::QZFileTransmitter& transmitter, const std::vector<uint32_t>& fragments) {
  size_t sent = 0;
  for (uint32_t n : fragments) {
    HRESULT hr = transmitter.SendFragment(n, 2000);
    ASSERT_EQ(hr, S_OK) << "fragment " << n;
    if (++sent % 32 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

inline std::vector<uint32_t> AllFragments(uint32_t count) {
  std::vector<uint32_t> all(count);
  for (uint32_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

// A transmitter of `source` in fragments of 1024 bytes as transmission 5, aimed at the test group and running;
// `count` its fragments (under ASSERT_NO_FATAL_FAILURE).
inline void StartMulticastTransmitter(qz::beam::QZFileTransmitter& transmitter, const std::u16string& source,
                                      uint32_t* count) {
  transmitter.source_path = source;
  transmitter.fragment_size = 1024;
  transmitter.transmission_id = 5;
  AimTransmitter(transmitter);
  ASSERT_EQ(transmitter.Run(), S_OK);
  ASSERT_EQ(transmitter.GetFragmentCount(count), S_OK);
}

// A receiver of that transmission, as it is sent.
inline void AimAtTheTransmission(qz::beam::QZFileReceiver& sent, const std::u16string& destination, uint64_t size) {
  AimReceiver(sent);
  sent.destination_path = destination;
  sent.file_size = size;
  sent.fragment_size = 1024;
  sent.transmission_id = 5;
}

}  // namespace qz::testing
