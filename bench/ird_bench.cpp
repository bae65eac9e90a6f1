// The receiver's handling of its status answers: the receive scan (frames cut by their length, CRC checked)
// and the dispatch of each frame (the status word read from the frame's payload, the caller told, as the
// device's moderator does it), over a burst of status frames as the serial port delivers them in reads of 64
// bytes. Some status words carry 0x10 bytes, so the frames have stuffed pairs.
//
// BM_StatusFrames_Peer is CRC-16/KERMIT alone over the same bytes, eight bytes a step as the scan takes it (the
// protocol's own CRC routine): the floor under any reader of these frames.
//
// BM_StatusFrames_PeerReader is the least a reader of these frames must do, written for this burst alone: find
// each frame's DLE, undo the stuffing, check the length, the DLE ETX and the CRC (the same routine), carry a frame
// cut by a read over to the next, and read the status word. It keeps no logs, resumes nothing and tells no caller.
#include "com/object.h"
#include "irdcommands.h"
#include "irdframescanner.h"
#include "irdhost.h"
#include "irdmessagemaker.h"
#include "irdresponses.h"

#include <benchmark/benchmark.h>

#include <cstring>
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

// The status words of the frames among `n` bytes at `b` added to `sum`, each frame counted in `frames`; returns
// where a frame the bytes leave incomplete starts (`n` when none does).
size_t PeerScan(const BYTE* b, size_t n, int64_t& sum, size_t& frames) {
  size_t i = 0;
  while (i < n) {
    if (b[i] != 0x10 || i + 1 >= n || b[i + 1] == 0x10 || b[i + 1] == 0x03) {
      if (b[i] == 0x10 && i + 1 >= n) return i;
      ++i;
      continue;
    }
    BYTE p[32 + 8] = {};
    size_t need = 3;
    size_t got = 0;
    size_t j = i + 1;
    bool noise = false;
    while (got < need) {
      if (j >= n) return i;
      BYTE c = b[j++];
      if (c == 0x10) {
        if (j >= n) return i;
        if (b[j] != 0x10) {
          noise = true;
          break;
        }
        ++j;
      }
      p[got++] = c;
      if (got == 3) need = 3 + ((size_t{p[1]} << 8) | p[2]);
      if (need > 32) {
        noise = true;
        break;
      }
    }
    if (noise) {
      ++i;
      continue;
    }
    if (j + 4 > n) return i;
    if (b[j + 2] != 0x10 || b[j + 3] != 0x03 ||
        qz::ird::Crc16Kermit(p, got) != static_cast<uint16_t>((b[j] << 8) | b[j + 1])) {
      ++i;
      continue;
    }
    ++frames;
    if (got >= 15 && p[5] == 0x99) sum += static_cast<LONG>((uint32_t{p[11]} << 24) | (uint32_t{p[12]} << 16) |
                                                            (uint32_t{p[13]} << 8) | p[14]);
    i = j + 4;
  }
  return i;
}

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

void BM_StatusFrames_PeerReader(benchmark::State& state) {
  const std::vector<BYTE> bytes = Burst();
  int64_t sum = 0;
  for (auto _ : state) {
    BYTE carry[64 + 64];
    size_t carried = 0;
    size_t frames = 0;
    for (size_t at = 0; at < bytes.size(); at += 64) {
      const size_t n = std::min<size_t>(64, bytes.size() - at);
      if (carried == 0) {
        const size_t left = PeerScan(bytes.data() + at, n, sum, frames);
        std::memcpy(carry, bytes.data() + at + left, n - left);
        carried = n - left;
        continue;
      }
      std::memcpy(carry + carried, bytes.data() + at, n);
      const size_t left = PeerScan(carry, carried + n, sum, frames);
      std::memmove(carry, carry + left, carried + n - left);
      carried = carried + n - left;
    }
    if (frames != 512) return state.SkipWithError("a frame was missed");
  }
  benchmark::DoNotOptimize(sum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StatusFrames_PeerReader);

}  // namespace

BENCHMARK_MAIN();
