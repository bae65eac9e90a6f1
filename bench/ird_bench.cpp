// The receiver's handling of its status answers: the receive scan (frames cut by their length, CRC checked)
// and the dispatch of each frame (the status word read from the frame's payload, the caller told, as the
// device's moderator does it), over a burst of status frames as the serial port delivers them in reads of 64
// bytes. Some status words carry 0x10 bytes, so the frames have stuffed pairs.
//
// BM_StatusFrames_Peer is CRC-16/KERMIT alone over the same bytes, eight bytes a step as the scan takes it (the
// protocol's own CRC routine): the least any reader of these frames must do.
#include "com/object.h"
#include "irdcommands.h"
#include "irdframescanner.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdresponses.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

class Host : public CIRDProtocolHost {
 public:
  const std::u16string& IRDTraceName() const override { return name_; }
  HRESULT SetTimer(HANDLE, LONG, bool, bool) override { return S_OK; }
  HRESULT FinishInit() override { return S_OK; }

 private:
  std::u16string name_ = u"IRD";
};

class Counter : public qz::ComClass<Counter, IQZIRDCommand> {
 public:
  HRESULT Status(int, HRESULT, LONG, VARIANT* value) override {
    if (value) sum += value->lVal;
    return S_OK;
  }
  int64_t sum = 0;
};

std::vector<BYTE> Frame(const std::vector<BYTE>& payload) {
  std::vector<BYTE> out{0x10};
  for (BYTE b : payload) {
    if (b == 0x10) out.push_back(0x10);
    out.push_back(b);
  }
  const uint16_t crc = qz::ird::Crc16Kermit(payload.data(), payload.size());
  out.insert(out.end(), {static_cast<BYTE>(crc >> 8), static_cast<BYTE>(crc), 0x10, 0x03});
  return out;
}

std::vector<BYTE> Burst() {
  std::vector<BYTE> bytes;
  for (uint32_t i = 0; i < 512; ++i) {
    const uint32_t word = 0x400 | (i * 0x1010);
    const std::vector<BYTE> payload{0x78, 0x00, 0x0C, 0x90, 0x10, 0x99, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    static_cast<BYTE>(word >> 24), static_cast<BYTE>(word >> 16),
                                    static_cast<BYTE>(word >> 8), static_cast<BYTE>(word)};
    const std::vector<BYTE> frame = Frame(payload);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  return bytes;
}

void BM_StatusFrames(benchmark::State& state) {
  const std::vector<BYTE> bytes = Burst();
  Host host;
  CMessageMaker maker(nullptr, &host);
  qz::ComPtr<Counter> counter;
  Counter::CreateObject(&counter);
  CIRDCmdGetStatus command(&maker, counter.Get(), 1);
  for (auto _ : state) {
    CIRDFrameScanner scanner(u"IRD");
    for (size_t at = 0; at < bytes.size(); at += 64) {
      const size_t n = std::min<size_t>(64, bytes.size() - at);
      scanner.Scan(bytes.data() + at, n, [&](const CIRDFrame& frame) {
        const std::optional<LONG> word = CIRDRespGetStatus::StatusWord(frame);
        if (!word) return state.SkipWithError("not a status answer");
        host.m_lStatus = *word;
        CIRDResponse::Report(&command, u"CIRDResponse::ProcessResponse", word);
      });
    }
  }
  benchmark::DoNotOptimize(counter->sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StatusFrames);

void BM_StatusFrames_Peer(benchmark::State& state) {
  const std::vector<BYTE> bytes = Burst();
  for (auto _ : state) {
    uint16_t crc = 0;
    for (size_t at = 0; at < bytes.size(); at += 64)
      crc = qz::ird::Crc16Kermit(bytes.data() + at, std::min<size_t>(64, bytes.size() - at), crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StatusFrames_Peer);

}  // namespace

BENCHMARK_MAIN();
