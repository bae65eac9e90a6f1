// The receiver protocol: frames and their CRC, the command classes' frames as the simulated receiver reads them,
// the receive scan, and what each answer reports.
#include "irdharness.h"

#include "irdcommands.h"
#include "irdresponses.h"
#include "base/clock.h"
#include "base/utf.h"
#include "testing/fakelogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace {

using qz::testing::irdsim::Bytes;
using irdtest::Bench;

Bytes Of(const CMessagePhrase& p) { return p.Bytes(); }

TEST(IRDFrame, ResyncFrameCrcStuffingAndNumberForms) {
  qz::testing::ScopedFakeLogger logger;
  Bench bench;
  CIRDCmdResyncSeqAndAck resync(bench.maker.get(), nullptr, -1);
  ASSERT_EQ(S_OK, resync.Send(0, 1, 0));
  EXPECT_EQ((Bytes{0x10, 0x70, 0x00, 0x02, 0x03, 0x10, 0x10, 0x9A, 0xA2, 0x10, 0x03}), bench.port->Take());
  // Whatever sequences it is given.
  ASSERT_EQ(S_OK, resync.Send(2, 2, 0));
  EXPECT_EQ((Bytes{0x10, 0x70, 0x00, 0x02, 0x03, 0x10, 0x10, 0x9A, 0xA2, 0x10, 0x03}), bench.port->Take());

  // Every payload 0x10 doubled; the CRC bytes never (this payload's CRC is searched for one with a 0x10 byte).
  for (uint32_t v = 0;; ++v) {
    CMessagePhrase body{0x10, static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
    Bytes payload{0x78, 0x00, 0x05, 0x10, 0x10, 0x10, static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
    const uint16_t crc = qz::testing::irdsim::Kermit(payload.data(), payload.size());
    if ((crc >> 8) != 0x10 && (crc & 0xFF) != 0x03) continue;
    ASSERT_EQ(S_OK, bench.maker->FormatMessage(0x78, body, CMessagePhrase(BYTE{0x10}), CMessagePhrase(BYTE{0x10})));
    EXPECT_EQ(qz::testing::irdsim::Frame(payload), Of(body));
    EXPECT_EQ(static_cast<BYTE>(crc >> 8), Of(body)[Of(body).size() - 4]);
    break;
  }

  CMessagePhrase out;
  ASSERT_EQ(S_OK, bench.maker->GetBytesFromLongValue(4, -1, out));
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF}), Of(out));
  ASSERT_EQ(S_OK, bench.maker->GetBytesFromLongValue(4, 0x12, out));
  EXPECT_EQ((Bytes{0, 0, 0, 0x12}), Of(out));
  ASSERT_EQ(S_OK, bench.maker->GetBytesFromLongValue(2, 5, out));
  EXPECT_EQ((Bytes{0, 5}), Of(out));

  CMessagePhrase read{0x10, 0x78, 0x00, 0x05, 0x10, 0x10};
  BYTE b = 0;
  std::vector<BYTE> got;
  while (read.GetNextByte(&b) == S_OK) got.push_back(b);
  EXPECT_EQ((Bytes{0x78, 0x00, 0x05, 0x10}), got);
  EXPECT_EQ(0x0102, (CMessagePhrase{0x01, 0x02}.GetLongValue()));
  EXPECT_EQ(0, CMessagePhrase().GetLongValue());
  EXPECT_EQ(u"10 0A ", (CMessagePhrase{0x10, 0x0A}.GetHexString()));

  // A port that does not take the bytes (S_FALSE included) fails the send.
  bench.port->SetSendResult(S_FALSE);
  EXPECT_EQ(E_FAIL, resync.Send(0, 1, 0));
}

// A phrase keeps short contents in place and longer ones on the heap, and copies short ones in fixed-size
// pieces: every size around the switch and around each piece's size keeps its bytes through appends, copies,
// moves, self-appends and reuse.
TEST(IRDFrame, PhraseBytesSurviveGrowthCopiesAndMoves) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8}, size_t{15}, size_t{16},
                   CPhraseBytes::kInline - 1, CPhraseBytes::kInline, CPhraseBytes::kInline + 1,
                   size_t{3} * CPhraseBytes::kInline}) {
    SCOPED_TRACE(n);
    Bytes want;
    CMessagePhrase grown;
    for (size_t i = 0; i < n; ++i) {
      want.push_back(static_cast<BYTE>(i * 7 + 1));
      grown.Append(want.back());
    }
    EXPECT_EQ(want, Of(grown));
    EXPECT_EQ(want, Of(CMessagePhrase(want.data(), want.size())));

    CMessagePhrase copy(grown);
    CMessagePhrase assigned{0xEE};
    assigned = copy;
    CMessagePhrase moved(std::move(copy));
    EXPECT_EQ(want, Of(moved));
    EXPECT_EQ(want, Of(assigned));
    EXPECT_EQ(0, copy.Length());  // NOLINT(bugprone-use-after-move): a moved-from phrase is empty
    copy.Append(0x42);  // and usable again
    EXPECT_EQ((Bytes{0x42}), Of(copy));
    CMessagePhrase target{0x01, 0x02};
    target = std::move(moved);
    EXPECT_EQ(want, Of(target));

    Bytes twice = want;
    twice.insert(twice.end(), want.begin(), want.end());
    target.Append(target);
    EXPECT_EQ(twice, Of(target));
    target.Assign(BYTE{0x10});
    EXPECT_EQ((Bytes{0x10}), Of(target));
  }
}

// A phrase read eight bytes at once reads as byte by byte: from every cursor of phrases with 0x10s alone, in
// pairs, in runs, at the end and nowhere, each count of bytes gives what GetNextByte gives (a missing byte as 0)
// and leaves the cursor where GetNextByte leaves it; the value of up to twelve bytes is their last four.
TEST(IRDFrame, PhraseWordReadsMatchByteReads) {
  const Bytes patterns[] = {
      {0x10, 0x78, 0x00, 0x0C, 0x90, 0x10, 0x10, 0x99, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0x10, 0x03},
      {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
      {0x01, 0x10, 0x02, 0x10, 0x10, 0x03, 0x10, 0x04, 0x05, 0x10, 0x10, 0x10, 0x06, 0x07, 0x08, 0x09, 0x10},
      {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31},
  };
  for (const Bytes& pattern : patterns) {
    for (size_t length = 0; length <= pattern.size(); ++length) {
      for (size_t skip = 0; skip <= length; ++skip) {
        for (size_t n = 1; n <= 8; ++n) {
          SCOPED_TRACE(testing::Message() << "pattern " << &pattern - patterns << " length " << length << " skip "
                                          << skip << " n " << n);
          CMessagePhrase by_byte(pattern.data(), length), by_word(pattern.data(), length), into(pattern.data(), length);
          BYTE b = 0;
          for (size_t i = 0; i < skip; ++i) {
            by_byte.GetNextByte(&b);
            by_word.GetNextByte(&b);
            into.GetNextByte(&b);
          }
          uint64_t want = 0;
          Bytes want_bytes;
          for (size_t i = 0; i < n; ++i) {
            b = 0;
            if (FAILED(by_byte.GetNextByte(&b))) b = 0;
            want |= uint64_t{b} << (8 * i);
            want_bytes.push_back(b);
          }
          EXPECT_EQ(want, by_word.ReadNextWord(n));
          EXPECT_EQ(by_byte.Cursor(), by_word.Cursor());
          CMessagePhrase out{0xEE, 0xEE};
          into.ReadNextBytes(out, n);
          EXPECT_EQ(want_bytes, Of(out));
          EXPECT_EQ(by_byte.Cursor(), into.Cursor());
        }
      }
    }
  }
  // More than eight bytes in one read, across the steps of eight.
  const Bytes& frame = patterns[2];
  for (size_t n : {size_t{9}, size_t{12}, size_t{16}}) {
    CMessagePhrase by_byte(frame.data(), frame.size()), into(frame.data(), frame.size());
    Bytes want;
    BYTE b = 0;
    for (size_t i = 0; i < n; ++i) want.push_back(SUCCEEDED(by_byte.GetNextByte(&b)) ? b : BYTE{0});
    CMessagePhrase out;
    into.ReadNextBytes(out, n);
    EXPECT_EQ(want, Of(out)) << n;
    EXPECT_EQ(by_byte.Cursor(), into.Cursor()) << n;
  }
  for (size_t size = 0; size <= 12; ++size) {
    const Bytes& bytes = patterns[3];
    uint32_t want = 0;
    for (size_t i = 0; i < size; ++i) want = (want << 8) | bytes[i];
    EXPECT_EQ(static_cast<LONG>(want), CMessagePhrase(bytes.data(), size).GetLongValue()) << size;
  }
}

// The counts of live phrases and headers hold whichever thread makes and drops them: made on a thread that
// ends while they live on, dropped on a thread that made none, and made and dropped on a thread of their own.
TEST(IRDFrame, LiveCountsHoldAcrossThreads) {
  const LONG phrases = CMessagePhrase::LiveCount();
  const LONG headers = CIRDLinkHeader::LiveCount();
  const Bytes frame = qz::testing::irdsim::Frame({0x78, 0x00, 0x03, 0x90, 0x10, 0x99});
  std::vector<CMessagePhrase> kept;
  std::unique_ptr<CIRDResponseHeader> header;
  kept.reserve(3);
  std::thread([&] {
    kept.emplace_back(frame.data(), frame.size());
    kept.emplace_back(kept.back());
    CMessagePhrase dropped(BYTE{0x01});
    header = std::make_unique<CIRDResponseHeader>(CMessagePhrase(frame.data(), frame.size()));
  }).join();
  EXPECT_EQ(phrases + 3, CMessagePhrase::LiveCount());  // the two kept and the header's frame
  EXPECT_EQ(headers + 1, CIRDLinkHeader::LiveCount());
  std::thread([&] {
    kept.pop_back();
    header.reset();
  }).join();
  EXPECT_EQ(phrases + 1, CMessagePhrase::LiveCount());
  EXPECT_EQ(headers, CIRDLinkHeader::LiveCount());
  std::thread([&] {
    std::vector<CMessagePhrase> many(100);
    EXPECT_EQ(phrases + 101, CMessagePhrase::LiveCount());
  }).join();
  kept.clear();
  EXPECT_EQ(phrases, CMessagePhrase::LiveCount());
}

// Every command class's frame, as the simulated receiver received it: its body, and the frame rebuilt from that
// body with the simulator's own stuffing and CRC.
TEST(IRDFrame, GoldenFramesOfEveryCommandClass) {
  qz::testing::ScopedFakeLogger logger;
  Bench bench;
  CMessageMaker* m = bench.maker.get();
  CMessagePhrase object{0xA0, 0x10, 0x00, 0x01};
  struct Row {
    const char* name;
    std::function<std::unique_ptr<CIRDPhraseCommand>()> make;
    const char* body;
  };
  const Row rows[] = {
      {"SetFrequency 1234567", [&] { return std::make_unique<CIRDCmdSetFrequency>(m, nullptr, 1, 1234567); },
       "09 47 20 00 01 47 20 10 20 02 00 47 20 08 31 00 00 26 94 47 20 B8 31 00 00 00 07 00 00 00 00"},
      {"SetFrequency -250", [&] { return std::make_unique<CIRDCmdSetFrequency>(m, nullptr, 1, -250); },
       "09 47 20 00 01 47 20 10 20 02 00 47 20 08 31 FF FF FF FE 47 20 B8 31 00 00 00 07 00 00 00 00"},
      {"SetVideoChannel -1", [&] { return std::make_unique<CIRDCmdSetVideoChannel>(m, nullptr, 1, -1); },
       "09 47 20 00 01 47 20 2C 20 01 00 47 20 28 31 FF FF FF FF 00 00 00 00"},
      {"GetVideoChannel", [&] { return std::make_unique<CIRDCmdGetVideoChannel>(m, nullptr, 1); },
       "19 44 C0 00 01 01 01 44 C0 30 41 00 00 00 04 00 00 00 00"},
      {"SetAudioConnection 2", [&] { return std::make_unique<CIRDCmdSetAudioConnection>(m, nullptr, 1, 2); },
       "15 46 10 00 01 01 00 46 10 38 31 00 00 00 02 00 00 00 00"},
      {"GetAudioConnection", [&] { return std::make_unique<CIRDCmdGetAudioConnection>(m, nullptr, 1); },
       "19 46 10 00 01 00 46 10 38 41 00 00 00 00"},
      {"SetAudioChannel 1", [&] { return std::make_unique<CIRDCmdSetAudioChannel>(m, nullptr, 1, 1); },
       "15 47 20 00 01 01 00 47 20 50 32 00 00 00 01 00 73 70 61 00 00 00 00"},
      {"SetAudioChannel 3", [&] { return std::make_unique<CIRDCmdSetAudioChannel>(m, nullptr, 1, 3); },
       "15 47 20 00 01 01 00 47 20 50 32 00 00 00 01 00 00 00 00"},
      {"AudioMute 1", [&] { return std::make_unique<CIRDCmdAudioMute>(m, nullptr, 1, 1); },
       "15 46 10 00 01 01 00 46 10 74 31 00 00 00 01 00 00 00 00"},
      {"SignalQuality worst", [&] { return std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY_WORST, m, nullptr, 1); },
       "19 46 E0 00 01 01 01 46 E0 10 41 00 00 00 04 00 00"},
      {"SignalQuality noise", [&] { return std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY_NOISE, m, nullptr, 1); },
       "19 46 E0 00 01 01 01 46 E0 0C 41 00 00 00 04 00 00"},
      {"SignalQuality long term", [&] { return std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY_LONG_TERM, m, nullptr, 1); },
       "19 46 E0 00 01 01 01 46 E0 14 42 00 00 00 04 00 00"},
      {"SignalQuality", [&] { return std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_SIGNAL_QUALITY, m, nullptr, 1); },
       "19 46 E0 00 01 01 01 46 E0 08 41 00 00 00 04 00 00"},
      {"SignalQuality other id", [&] { return std::make_unique<CIRDCmdGetSignalQualityMetric>(QZ_GET_STATUS, m, nullptr, 1); },
       "19 46 E0 00 01 01 01 00 00 00 04 00 00"},
      {"SetAudioMode 3", [&] { return std::make_unique<CIRDCmdSetAudioMode>(m, nullptr, 1, 3); },
       "15 46 10 00 01 01 00 46 10 10 31 00 00 00 03 00 00 00 00"},
      {"GetStatus", [&] { return std::make_unique<CIRDCmdGetStatus>(m, nullptr, 1); },
       "19 51 40 00 01 01 01 51 40 08 41 00 00 00 04 00 00"},
      {"GetFirmwareVersion", [&] { return std::make_unique<CIRDCmdGetFirmwareVersion>(m, nullptr, 1); },
       "19 45 10 00 01 00 45 10 0C 41"},
      {"GetUnitAddress", [&] { return std::make_unique<CIRDCmdGetUnitAddress>(m, nullptr, 1); },
       "09 46 50 00 01 46 50 70 20 01 01 46 52 28 51 00 00 00 05 00 00 00 00"},
      {"GetAuthorizationInfo", [&] { return std::make_unique<CIRDCmdGetAuthorizationInfo>(m, nullptr, 1); },
       "09 46 50 00 01 00 10 08 20 02 03 46 50 94 41 00 00 00 04 46 50 98 41 00 00 00 04 00 00 00 00"},
      {"GetChannelMapID", [&] { return std::make_unique<CIRDCmdGetChannelMapID>(m, nullptr, 1); },
       "19 47 20 00 01 01 01 47 20 C8 41 00 00 00 04 00 00 00 00"},
      {"VideoMute 1", [&] { return std::make_unique<CIRDCmdVideoMute>(m, nullptr, 1, 1); },
       "15 46 20 00 01 01 00 46 20 38 31 00 00 00 01 00 00 00 00"},
      {"GetSignalPresent", [&] { return std::make_unique<CIRDCmdGetSignalPresent>(m, nullptr, 1); },
       "09 46 50 00 01 00 10 08 20 02 03 46 50 94 41 00 00 00 04 46 50 98 41 00 00 00 04 00 00 00 00"},
      {"SetRebootIRD", [&] { return std::make_unique<CIRDCmdSetRebootIRD>(m, nullptr, 1); },
       "09 45 10 00 01 45 10 04 20 00 00 00 00"},
      {"SetRAMClear", [&] { return std::make_unique<CIRDCmdSetRAMClear>(m, nullptr, 1); },
       "09 4B 20 00 01 4B 20 14 20 00 00 00 00"},
      {"SetDataPort 1", [&] { return std::make_unique<CIRDCmdSetDataPort>(m, nullptr, 1, 1); },
       "15 46 30 00 01 01 00 46 30 10 31 00 00 00 01 00 00 00 00"},
      {"CreateAudioObject", [&] { return std::make_unique<CIRDCmdCreateAudioObject>(m, nullptr, 1); },
       "04 47 20 00 01 00 00 00 00"},
      {"SetAudioChannelFromObject 2", [&] { return std::make_unique<CIRDCmdSetAudioChannelFromObject>(m, nullptr, 1, object, 2); },
       "14 A0 10 00 01 47 20 50 32 00 66 72 65 00 00 00 00"},
      {"SetAudioChannelFromObject, no object", [&] { return std::make_unique<CIRDCmdSetAudioChannelFromObject>(m, nullptr, 1, CMessagePhrase(), 0); },
       "14 47 20 50 32 00 65 6E 67 00 00 00 00"},
      {"SetAudioLevel -10", [&] { return std::make_unique<CIRDCmdSetAudioLevel>(m, nullptr, 1, -10); },
       "15 46 10 00 01 01 00 46 10 4C 31 FF FF FF F6 00 00 00 00"},
      {"GetAudioLevel", [&] { return std::make_unique<CIRDCmdGetAudioLevel>(m, nullptr, 1); },
       "19 46 10 00 01 01 01 46 10 4C 41 00 00 00 04 00 00 00 00"},
      {"ResetAuthorization", [&] { return std::make_unique<CIRDCmdResetAuthorization>(m, nullptr, 1); },
       "09 51 10 00 01 51 10 04 2D 01 00 00 00 00 00 00 00 00 00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qz::testing::irdsim::IrdSimCore sim;
    std::unique_ptr<CIRDPhraseCommand> command = row.make();
    EXPECT_EQ(command->m_iCommand == QZ_FIRM_WARE_VERSION ? 10000 : 5000, command->m_lTimeout);
    EXPECT_EQ(3, command->m_lTransmissionLimit);
    ASSERT_EQ(S_OK, command->Send(0, 1, 0));
    const Bytes first = bench.port->Take();
    ASSERT_EQ(S_OK, command->Send(3, 2, 1));  // a resend puts out the same bytes
    EXPECT_EQ(first, bench.port->Take());
    EXPECT_EQ(2, command->m_lSendCount);
    sim.Feed(first.data(), first.size());
    ASSERT_EQ(1u, sim.Payloads().size());
    EXPECT_EQ(0, sim.BadFrames());
    const Bytes body = qz::testing::irdsim::FromHex(row.body);
    Bytes payload{0x78, static_cast<BYTE>((body.size() + 2) >> 8), static_cast<BYTE>(body.size() + 2), 0x10, 0x10};
    payload.insert(payload.end(), body.begin(), body.end());
    EXPECT_EQ(qz::testing::irdsim::Hex(payload), qz::testing::irdsim::Hex(sim.Payloads()[0]));
    EXPECT_EQ(qz::testing::irdsim::Hex(qz::testing::irdsim::Frame(payload)), qz::testing::irdsim::Hex(first));
  }
}

// The three fixed channel switches: a resync frame (link control 0) and the set-video-channel frame of the
// channel, each checked against frames built here with the simulator's own CRC.
TEST(IRDFrame, TheThreeChannelSequences) {
  qz::testing::ScopedFakeLogger logger;
  Bench bench;
  for (LONG channel : {500, 503, 600}) {
    SCOPED_TRACE(channel);
    const Bytes sequence = qz::ird::SwitchChannelSequence(channel);
    ASSERT_EQ(46u, sequence.size());
    Bytes expected = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x00, 0x10});
    CIRDCmdSetVideoChannel command(bench.maker.get(), nullptr, 1, channel);
    ASSERT_EQ(S_OK, command.Send(0, 1, 0));
    const Bytes set = bench.port->Take();
    Bytes payload{0x78, 0x00, 0x19, 0x10, 0x10};
    const Bytes body = command.Body().Bytes();
    payload.insert(payload.end(), body.begin(), body.end());
    EXPECT_EQ(qz::testing::irdsim::Frame(payload), set);
    expected.insert(expected.end(), set.begin(), set.end());
    EXPECT_EQ(qz::testing::irdsim::Hex(expected), qz::testing::irdsim::Hex(sequence));
  }
  EXPECT_TRUE(qz::ird::SwitchChannelSequence(501).empty());
}

// A thread keeps the memory of the response headers it drops for the next it makes: the next header takes the
// last one's memory; headers made past what a thread keeps, dropped out of order or on another thread, each read
// their own frame, and the count of headers comes back. (The sanitized run also reports a kept header used after
// it was dropped, and spares a thread left behind at its end.)
TEST(IRDFrame, ResponseHeadersReuseTheirMemory) {
  auto header_of = [](BYTE routing) {
    const Bytes frame = qz::testing::irdsim::Frame({0x78, 0x00, 0x03, 0x90, routing, 0x99});
    return std::make_unique<CIRDResponseHeader>(CMessagePhrase(frame.data(), frame.size()));
  };
  const LONG before = CIRDLinkHeader::LiveCount();
  auto first = header_of(1);
  const void* memory = first.get();
  first.reset();
  EXPECT_EQ(memory, header_of(2).get());

  std::vector<std::unique_ptr<CIRDResponseHeader>> held;  // each with its place in `routings`
  std::vector<BYTE> routings;
  auto make = [&](int n) {
    for (int i = 0; i < n; ++i) {
      routings.push_back(static_cast<BYTE>(0x20 + routings.size()));
      held.push_back(header_of(routings.back()));
    }
    for (size_t i = 0; i < held.size(); ++i) {
      if (held[i]) {
        EXPECT_EQ(routings[i], held[i]->m_ucLinkRouting) << i;
      }
    }
  };
  make(3 * qz::ird::kHeaderSparesKept);
  for (size_t i = 0; i < held.size(); i += 2) held[i].reset();  // every other one
  std::thread([&] {
    for (size_t i = 1; i < held.size(); i += 4) held[i].reset();  // some on a thread that keeps no spares
    auto own = header_of(7);  // one that keeps spares, and ends with them
    EXPECT_EQ(7, own->m_ucLinkRouting);
  }).join();
  make(2 * qz::ird::kHeaderSparesKept);
  EXPECT_EQ(before + static_cast<LONG>(held.size() - std::count(held.begin(), held.end(), nullptr)),
            CIRDLinkHeader::LiveCount());
  held.clear();
  EXPECT_EQ(before, CIRDLinkHeader::LiveCount());
}

// An answer read from a frame shorter than its fields: each missing byte reads as 0, a stuffed 10 10 as one 10,
// and a lone 10 at the end as missing (the reading stops there).
TEST(IRDAnswers, AShortBodyReadsItsMissingBytesAsZero) {
  qz::testing::ScopedFakeLogger logger;
  Bench bench;
  CIRDCmdGetStatus command(bench.maker.get(), nullptr, 1);
  const struct {
    const char* name;
    Bytes value;  // the status word's bytes on the line, stuffed
    LONG want;
    Bytes result = {0x00, 0x00, 0x00, 0x00};  // the four result bytes on the line, stuffed
    Bytes want_result = {0x00, 0x00, 0x00, 0x00};
  } rows[] = {
      {"whole", {0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {"stuffed 10", {0x12, 0x10, 0x10, 0x56, 0x78}, 0x12105678},
      {"a stuffed 10 first, after the result", {0x10, 0x10, 0x34, 0x56, 0x78}, 0x10345678},
      {"a stuffed 10 last in the result", {0x12, 0x34, 0x56, 0x78}, 0x12345678, {0xA1, 0xA2, 0xA3, 0x10, 0x10},
       {0xA1, 0xA2, 0xA3, 0x10}},
      {"two bytes short", {0x12, 0x34}, 0x12340000},
      {"a lone 10 at the end", {0x12, 0x34, 0x10}, 0x12340000},
      {"no value at all", {}, 0},
      {"the result cut", {}, 0, {0xB1, 0xB2}, {0xB1, 0xB2, 0x00, 0x00}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // DLE, type, length, link control, routing (a stuffed 10), code, result, four result bytes, the value.
    Bytes frame{0x10, 0x78, 0x00, 0x0C, 0x90, 0x10, 0x10, 0x99, 0x00};
    frame.insert(frame.end(), row.result.begin(), row.result.end());
    frame.insert(frame.end(), row.value.begin(), row.value.end());
    auto header = std::make_unique<CIRDResponseHeader>(CMessagePhrase(frame.data(), frame.size()));
    BYTE code = 0;
    ASSERT_EQ(S_OK, header->GetNextByte(&code));
    EXPECT_EQ(0x99, code);
    CIRDRespGetStatus status(std::move(header), &command);
    EXPECT_EQ(row.want, status.m_lValue);
    EXPECT_EQ(row.want_result, status.m_mpResult.Bytes());
    EXPECT_EQ(4, status.m_mpGetField.Length());
  }
}

// What each answer reports to its caller, through the moderator's dispatch: the simulated receiver's answer
// body (after the code) and the value the caller's Status gets.
TEST(IRDAnswers, BytesToValueReported) {
  qz::testing::ScopedFakeLogger logger;
  struct Row {
    const char* name;
    int command;
    std::function<void(qz::testing::irdsim::Script&)> script;
    std::optional<LONG> reported;
  };
  const Row rows[] = {
      {"quality C8", QZ_SIGNAL_QUALITY, [](qz::testing::irdsim::Script& s) { s.quality = 0xC8; }, 200},
      {"worst 00 00 01 2C", QZ_SIGNAL_QUALITY_WORST, [](qz::testing::irdsim::Script& s) { s.noise = 300; }, 300},
      {"noise with a stuffed 10", QZ_SIGNAL_QUALITY_NOISE, [](qz::testing::irdsim::Script& s) { s.noise = 0x10; }, 0x10},
      {"audio level FF F6", QZ_AUDIO_LEVEL, [](qz::testing::irdsim::Script& s) { s.audio_level = -10; }, -10},
      {"audio level 00 0A", QZ_AUDIO_LEVEL, [](qz::testing::irdsim::Script& s) { s.audio_level = 10; }, 10},
      {"audio level flag 00", QZ_AUDIO_LEVEL, [](qz::testing::irdsim::Script& s) { s.audio_level_flag = 0; }, 0},
      {"authorization 03 / 00 12", QZ_AUTHORIZATION_INFO,
       [](qz::testing::irdsim::Script& s) {
         s.auth_state = 3;
         s.auth_code = 0x12;
       },
       3 * 65536 + 18},
      {"signal present, state 02", QZ_SIGNAL_PRESENT, [](qz::testing::irdsim::Script& s) { s.auth_state = 2; }, 1},
      {"signal present, state 01", QZ_SIGNAL_PRESENT, [](qz::testing::irdsim::Script& s) { s.auth_state = 1; }, 0},
      {"unit address 01 02 03 04 05", QZ_UNIT_ADDRESS, [](qz::testing::irdsim::Script&) {}, 0x02030405},
      {"status word", QZ_GET_STATUS, [](qz::testing::irdsim::Script& s) { s.status = 0x1003; }, 0x1003},
      {"video channel 00 10", QZ_VIDEO_CHANNEL, [](qz::testing::irdsim::Script& s) { s.video_channel = 0x10; }, 0x10},
      {"channel map id", QZ_CHANNEL_MAP_ID, [](qz::testing::irdsim::Script& s) { s.channel_map_id = 0x1234; }, 0x1234},
      {"firmware", QZ_FIRM_WARE_VERSION, [](qz::testing::irdsim::Script&) {}, 0x01020304},
      {"audio connection", QZ_AUDIO_CONNECTION, [](qz::testing::irdsim::Script& s) { s.audio_connection = 0xFE; }, 0xFE},
      {"mute, status byte 01", QZ_MUTE, [](qz::testing::irdsim::Script& s) { s.status_byte = 1; }, -1},
      {"RAM clear", QZ_IRD_RAM_CLEAR, [](qz::testing::irdsim::Script&) {}, 1},
      {"set video channel, result 0", QZ_VIDEO_CHANNEL * 100, [](qz::testing::irdsim::Script&) {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bench bench;
    row.script(bench.sim.script());
    CMessageMaker* m = bench.maker.get();
    IQZIRDCommand* cb = bench.callback.Get();
    std::unique_ptr<CIRDCommand> command;
    switch (row.command) {
      case QZ_SIGNAL_QUALITY:
      case QZ_SIGNAL_QUALITY_WORST:
      case QZ_SIGNAL_QUALITY_NOISE:
        command = std::make_unique<CIRDCmdGetSignalQualityMetric>(row.command, m, cb, 7);
        break;
      case QZ_AUDIO_LEVEL: command = std::make_unique<CIRDCmdGetAudioLevel>(m, cb, 7); break;
      case QZ_AUTHORIZATION_INFO: command = std::make_unique<CIRDCmdGetAuthorizationInfo>(m, cb, 7); break;
      case QZ_SIGNAL_PRESENT: command = std::make_unique<CIRDCmdGetSignalPresent>(m, cb, 7); break;
      case QZ_UNIT_ADDRESS: command = std::make_unique<CIRDCmdGetUnitAddress>(m, cb, 7); break;
      case QZ_GET_STATUS: command = std::make_unique<CIRDCmdGetStatus>(m, cb, 7); break;
      case QZ_VIDEO_CHANNEL: command = std::make_unique<CIRDCmdGetVideoChannel>(m, cb, 7); break;
      case QZ_CHANNEL_MAP_ID: command = std::make_unique<CIRDCmdGetChannelMapID>(m, cb, 7); break;
      case QZ_FIRM_WARE_VERSION: command = std::make_unique<CIRDCmdGetFirmwareVersion>(m, cb, 7); break;
      case QZ_AUDIO_CONNECTION: command = std::make_unique<CIRDCmdGetAudioConnection>(m, cb, 7); break;
      case QZ_MUTE: command = std::make_unique<CIRDCmdAudioMute>(m, cb, 7, 1); break;
      case QZ_IRD_RAM_CLEAR: command = std::make_unique<CIRDCmdSetRAMClear>(m, cb, 7); break;
      default: command = std::make_unique<CIRDCmdSetVideoChannel>(m, cb, 7, 3); break;
    }
    const int id = command->m_iCommand;
    ASSERT_EQ(S_OK, bench.moderator->SendCommand(std::move(command)));
    bench.Pump();
    const auto calls = bench.callback->Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(id, calls[0].command);
    EXPECT_EQ(S_OK, calls[0].hr);
    EXPECT_EQ(7, calls[0].cookie);
    EXPECT_EQ(row.reported, calls[0].value);
    EXPECT_FALSE(bench.moderator->Outstanding());
  }
}

// Device fields the moderator stores from the answers.
TEST(IRDAnswers, ModeratorStoresResultsInTheDevice) {
  qz::testing::ScopedFakeLogger logger;
  Bench bench;
  bench.sim.script().auth_state = 4;
  bench.sim.script().video_channel = 12;
  bench.sim.script().channel_map_id = 99;
  CMessageMaker* m = bench.maker.get();
  bench.moderator->SendCommand(std::make_unique<CIRDCmdGetSignalPresent>(m, nullptr, 1));
  bench.moderator->SendCommand(std::make_unique<CIRDCmdGetVideoChannel>(m, nullptr, 2));
  bench.moderator->SendCommand(std::make_unique<CIRDCmdGetChannelMapID>(m, nullptr, 3));
  bench.moderator->SendCommand(std::make_unique<CIRDCmdGetUnitAddress>(m, nullptr, 4));
  bench.moderator->SendCommand(std::make_unique<CIRDCmdCreateAudioObject>(m, nullptr, 5));
  bench.moderator->SendCommand(std::make_unique<CIRDCmdGetFirmwareVersion>(m, nullptr, 6));
  bench.Pump();
  EXPECT_EQ(1, bench.host.m_bSignalPresent.load());
  EXPECT_EQ(4, bench.host.m_lAuthorizationState.load());
  EXPECT_EQ(12, bench.host.m_lVideoChannel.load());
  EXPECT_EQ(99, bench.host.m_lChannelMapID.load());
  EXPECT_EQ(0x02030405, bench.host.m_lUnitAddress.load());
  EXPECT_EQ(0x01020304, bench.host.m_lFirmwareVersion.load());
  EXPECT_EQ((Bytes{0xA0, 0x10, 0x00, 0x01}), bench.host.AudioObject().Bytes());
  EXPECT_EQ(12, bench.moderator->CompletedConversations());
}

// The receive scan on hand-made input: what it hands on, and what stays for the next read.
TEST(IRDScan, FramesAreReadByTheirLength) {
  qz::testing::ScopedFakeLogger logger;
  const Bytes good = qz::testing::irdsim::Frame({0x78, 0x00, 0x07, 0x90, 0x10, 0x99, 0x00, 0x10, 0x03, 0x01});
  // A status payload whose CRC is 10 03: the old scan would have ended the frame at the CRC.
  Bytes crc_pair;
  for (uint32_t w = 0; crc_pair.empty(); ++w) {
    Bytes p{0x78, 0x00, 0x0C, 0x90, 0x10, 0x99, 0x00, 0, 0, 0, 0, static_cast<BYTE>(w >> 8), static_cast<BYTE>(w), 0x04, 0x00};
    if (qz::testing::irdsim::Kermit(p.data(), p.size()) == 0x1003) crc_pair = qz::testing::irdsim::Frame(p);
  }
  Bytes bad_crc = good;
  bad_crc[bad_crc.size() - 3] ^= 0xFF;
  Bytes long_noise{0x10, 0x78, 0x08, 0x00};  // a length of 2048
  struct Row {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Bytes> frames;
    size_t remainder;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const Row rows[] = {
      {"one frame with a stuffed 10 before a payload 03", {good}, {good}, 0},
      {"split over two reads", {Bytes(good.begin(), good.begin() + 6), Bytes(good.begin() + 6, good.end())}, {good}, 0},
      {"noise before a frame", {cat({{0x41, 0x03, 0x10, 0x03, 0x55}, good})}, {good}, 0},
      {"a CRC pair 10 03", {crc_pair}, {crc_pair}, 0},
      {"bad CRC dropped, the next frame kept", {cat({bad_crc, good})}, {good}, 0},
      {"a length over 1 KiB is noise", {cat({long_noise, good})}, {good}, 0},
      {"an incomplete frame waits", {Bytes(good.begin(), good.end() - 1)}, {}, good.size() - 1},
      {"two frames in one read", {cat({good, crc_pair})}, {good, crc_pair}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CIRDFrameScanner scanner(u"IRD");
    std::vector<Bytes> frames;
    for (const Bytes& read : row.reads)
      scanner.Scan(read.data(), read.size(), [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
    EXPECT_EQ(row.frames, frames);
    EXPECT_EQ(row.remainder, scanner.Remainder().size());
  }
}

// The scan takes the CRC up to eight unstuffed bytes a step, and reads eight stuffed bytes at once where no DLE
// stands among them: frames of lengths on either side of those steps, with a stuffed 10 at each place near a
// step's edge, pass whole and read in pieces, and each with one payload byte changed is dropped.
TEST(IRDScan, TheCrcHoldsForEveryLengthAndStuffedPlace) {
  qz::testing::ScopedFakeLogger logger;
  const BYTE sample[8] = {0x10, 0xFF, 0x00, 0x81, 0x7E, 0x10, 0x03, 0xA5};
  for (unsigned n = 1; n <= 8; ++n) {
    uint64_t word = 0;
    for (unsigned i = 0; i < n; ++i) word |= uint64_t{sample[i]} << (8 * i);
    EXPECT_EQ(qz::testing::irdsim::Kermit(sample, n), qz::ird::Crc16KermitWord(0, word, n)) << n;
    EXPECT_EQ(qz::ird::Crc16Kermit(sample, n, 0xBEEF), qz::ird::Crc16KermitWord(0xBEEF, word, n)) << n;
  }
  // The run over a buffer goes eight bytes a step and the rest one at a time, also when carried on from a
  // register that an earlier piece left.
  Bytes run(40);
  for (size_t i = 0; i < run.size(); ++i) run[i] = static_cast<BYTE>(i * 37 + (i % 3 == 0 ? 0x10 : 0x81));
  for (size_t n = 0; n <= run.size(); ++n) {
    EXPECT_EQ(qz::testing::irdsim::Kermit(run.data(), n), qz::ird::Crc16Kermit(run.data(), n)) << n;
    for (size_t cut : {size_t{1}, size_t{7}, size_t{9}}) {
      if (cut > n) continue;
      EXPECT_EQ(qz::testing::irdsim::Kermit(run.data(), n),
                qz::ird::Crc16Kermit(run.data() + cut, n - cut, qz::ird::Crc16Kermit(run.data(), cut)))
          << n << " cut at " << cut;
    }
  }

  Bytes input;
  std::vector<Bytes> good;
  size_t bad = 0;
  auto add = [&](const Bytes& payload) {
    good.push_back(qz::testing::irdsim::Frame(payload));
    input.insert(input.end(), good.back().begin(), good.back().end());
    if (payload.size() == 3) return;
    for (size_t k : {size_t{3}, payload.size() - 1}) {  // the first and the last payload byte changed, the CRC kept
      Bytes changed = payload;
      changed[k] = changed[k] == 0x10 ? 0x11 : changed[k] ^ 0x40;
      Bytes frame = qz::testing::irdsim::Frame(changed);
      frame[frame.size() - 4] = good.back()[good.back().size() - 4];
      frame[frame.size() - 3] = good.back()[good.back().size() - 3];
      input.insert(input.end(), frame.begin(), frame.end());
      ++bad;
    }
  };
  auto payload_of = [](size_t length) {
    Bytes payload{0x78, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length)};
    for (size_t i = 0; i < length; ++i) payload.push_back(static_cast<BYTE>(0x21 + i * 37 % 200));
    return payload;
  };
  for (size_t length : {0, 1, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 21, 29, 40}) {
    const Bytes payload = payload_of(length);
    add(payload);
    for (size_t dle = 0; dle < std::min<size_t>(length, 18); ++dle) {
      Bytes stuffed = payload;
      stuffed[3 + dle] = 0x10;
      add(stuffed);
    }
    Bytes all_dle = payload;
    std::fill(all_dle.begin() + 3, all_dle.end(), BYTE{0x10});
    add(all_dle);
  }
  Bytes longest = payload_of(CIRDFrameScanner::kMaxPayload);
  add(longest);
  for (size_t i = 3; i < longest.size(); i += 11) longest[i] = 0x10;
  add(longest);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, input.size()}) {
    SCOPED_TRACE(piece);
    CIRDFrameScanner scanner(u"IRD");
    std::vector<Bytes> frames;
    for (size_t at = 0; at < input.size(); at += piece)
      scanner.Scan(input.data() + at, std::min(piece, input.size() - at),
                   [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
    EXPECT_EQ(good, frames);
    EXPECT_EQ(bad, scanner.DroppedFrames());
    EXPECT_TRUE(scanner.Remainder().empty());
  }
}

// The rules of the scan, one byte at a time over all the bytes delivered so far, from where the last frame or
// noise ended (`start`): the frames, how many failed their CRC, and where a frame the bytes leave incomplete
// starts (the remainder). The scan must agree with it however the bytes are cut into reads.
struct ModelScan {
  std::vector<Bytes> frames;
  std::vector<Bytes> payloads;
  size_t bad_crc = 0;
  size_t start = 0;

  void Run(const Bytes& line) {
    size_t p = start;
    while (p < line.size()) {
      if (line[p] != 0x10) {
        ++p;
        continue;
      }
      if (p + 1 >= line.size()) break;
      if (line[p + 1] == 0x10 || line[p + 1] == 0x03) {
        p += 2;
        continue;
      }
      const size_t end = TryFrame(line, p);
      if (end == kIncomplete) break;
      p = end == kNoise ? p + 1 : end;
    }
    start = p;
  }

 private:
  static constexpr size_t kIncomplete = SIZE_MAX;
  static constexpr size_t kNoise = SIZE_MAX - 1;
  size_t TryFrame(const Bytes& line, size_t p) {
    Bytes payload;
    size_t need = 3;
    size_t j = p + 1;
    while (payload.size() < need) {
      if (j >= line.size()) return kIncomplete;
      if (line[j] == 0x10) {
        if (j + 1 >= line.size()) return kIncomplete;
        if (line[j + 1] != 0x10) return kNoise;
        ++j;
      }
      payload.push_back(line[j++]);
      if (payload.size() == 3) {
        need = 3 + ((size_t{payload[1]} << 8) | payload[2]);
        if (need - 3 > CIRDFrameScanner::kMaxPayload) return kNoise;
      }
    }
    if (j + 4 > line.size()) return kIncomplete;
    if (line[j + 2] != 0x10 || line[j + 3] != 0x03) return kNoise;
    if (qz::testing::irdsim::Kermit(payload.data(), payload.size()) != ((line[j] << 8) | line[j + 1])) {
      ++bad_crc;
      return j + 4;
    }
    frames.emplace_back(line.begin() + static_cast<std::ptrdiff_t>(p), line.begin() + static_cast<std::ptrdiff_t>(j + 4));
    payloads.push_back(payload);
    return j + 4;
  }
};

// Delivers `line` to a new scanner in reads of read_size() bytes (or what is left) and after each read compares
// it with the model: the frames and payloads handed on, the count dropped for their CRC and the remainder. What
// the scanner handed on and dropped in all is added to `frames_seen` and `dropped_seen`.
void ScanAsTheModel(const Bytes& line, const std::function<size_t()>& read_size, size_t& frames_seen,
                    size_t& dropped_seen) {
  CIRDFrameScanner scanner(u"IRD");
  ModelScan model;
  std::vector<Bytes> frames;
  std::vector<Bytes> payloads;
  Bytes delivered;
  for (size_t at = 0; at < line.size();) {
    const size_t n = std::min(read_size(), line.size() - at);
    scanner.Scan(line.data() + at, n, [&](const CIRDFrame& f) {
      frames.push_back(f.Phrase().Bytes());
      payloads.emplace_back(f.payload, f.payload + f.payload_size);
    });
    delivered.insert(delivered.end(), line.begin() + static_cast<std::ptrdiff_t>(at),
                     line.begin() + static_cast<std::ptrdiff_t>(at + n));
    model.Run(delivered);
    at += n;
    ASSERT_EQ(model.frames, frames) << "after " << at << " bytes";
    ASSERT_EQ(model.payloads, payloads) << "after " << at << " bytes";
    ASSERT_EQ(model.bad_crc, scanner.DroppedFrames()) << "after " << at << " bytes";
    ASSERT_EQ(Bytes(delivered.begin() + static_cast<std::ptrdiff_t>(model.start), delivered.end()),
              Bytes(scanner.Remainder().begin(), scanner.Remainder().end()))
        << "after " << at << " bytes";
  }
  frames_seen += frames.size();
  dropped_seen += scanner.DroppedFrames();
}

// Lines of frames of many lengths, stuffed (also in their length and in runs), damaged (a byte changed, cut
// short, a wrong end), false starts and DLE noise, delivered in reads of every size from 1 to 64 and in random
// sizes: after each read the frames handed on, the count dropped for their CRC and the remainder are the
// model's.
TEST(IRDScan, AgreesWithAByteAtATimeModelOverRandomLinesAndReads) {
  qz::testing::ScopedFakeLogger logger;
  std::mt19937 rng(20240611);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto byte = [&] {
    static constexpr BYTE kOften[] = {0x10, 0x10, 0x10, 0x03, 0x00, 0x78};
    return pick(3) == 0 ? kOften[pick(sizeof kOften)] : static_cast<BYTE>(rng());
  };
  auto line_of = [&] {
    Bytes line;
    while (line.size() < 700) {
      const size_t length = pick(4) == 0 ? pick(300) : pick(40);
      Bytes payload{pick(8) == 0 ? BYTE{0x10} : BYTE{0x78}, static_cast<BYTE>(length >> 8), static_cast<BYTE>(length)};
      if (pick(10) == 0) payload[2] = 0x10, payload.resize(3 + 0x10);
      while (payload.size() < 3 + ((size_t{payload[1]} << 8) | payload[2])) payload.push_back(byte());
      Bytes frame = qz::testing::irdsim::Frame(payload);
      switch (pick(13)) {
        case 0: frame[1 + pick(frame.size() - 1)] ^= static_cast<BYTE>(1 + pick(255)); break;  // damaged
        case 1: frame.resize(pick(frame.size())); break;                                          // cut short
        case 2: frame.back() = 0x04; break;                                                       // a wrong end
        case 3: frame = {0x10, 0x78, static_cast<BYTE>(pick(5)), static_cast<BYTE>(rng())}; break;  // false start
        case 4: frame = {0x10, byte(), byte(), 0x10, byte()}; break;                               // DLE noise
        case 5: frame.insert(frame.begin(), pick(4), 0x10); break;
        case 6: frame.insert(frame.begin() + static_cast<std::ptrdiff_t>(1 + pick(frame.size() - 1)), 0x10); break;
        default: break;
      }
      line.insert(line.end(), frame.begin(), frame.end());
    }
    return line;
  };
  // First every place of a doubled DLE in short frames, each also with one more DLE at every place (a run of
  // three, a lone DLE, a pair cut by the frame's end), behind a frame that shifts them through each place of an
  // eight-byte step.
  auto check_one_read = [](const Bytes& line) {
    CIRDFrameScanner scanner(u"IRD");
    ModelScan model;
    std::vector<Bytes> frames;
    scanner.Scan(line.data(), line.size(), [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
    model.Run(line);
    EXPECT_EQ(model.frames, frames);
    EXPECT_EQ(model.bad_crc, scanner.DroppedFrames());
    EXPECT_EQ(line.size() - model.start, scanner.Remainder().size());
  };
  for (size_t length = 1; length <= 20; ++length) {
    for (size_t dle = 0; dle < length; ++dle) {
      Bytes payload{0x78, 0x00, static_cast<BYTE>(length)};
      for (size_t i = 0; i < length; ++i) payload.push_back(i == dle ? BYTE{0x10} : static_cast<BYTE>(0x31 + i));
      const Bytes frame = qz::testing::irdsim::Frame(payload);
      for (size_t extra = 1; extra <= frame.size(); ++extra) {
        SCOPED_TRACE(testing::Message() << "length " << length << ", DLE at " << dle << ", one more at " << extra);
        Bytes damaged = frame;
        damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(extra), 0x10);
        for (size_t lead = 0; lead < 8; ++lead) {
          Bytes line(lead, 0x41);
          line.insert(line.end(), damaged.begin(), damaged.end());
          line.insert(line.end(), frame.begin(), frame.end());
          check_one_read(line);
        }
      }
    }
  }

  size_t frames_seen = 0;
  size_t dropped_seen = 0;
  for (int round = 0; round < 12; ++round) {
    const Bytes line = line_of();
    for (size_t piece = 1; piece <= 65; ++piece) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", reads of " << (piece == 65 ? 0 : piece));
      ScanAsTheModel(line, [&] { return piece == 65 ? 1 + pick(64) : piece; }, frames_seen, dropped_seen);
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_GT(frames_seen, 12u * 65u * 5u);  // the lines hold good and damaged frames alike
  EXPECT_GT(dropped_seen, 12u * 65u / 4);
}

// Frames of 60 to 68 stuffed bytes (their stuffed pairs near the payload's end), good, with a payload byte
// changed, with a lone DLE put in near their end and with their ETX behind another byte than a DLE, in a line of
// 30 KB, delivered in reads of several sizes and at once: after each read the frames and payloads handed on, the
// count dropped and the remainder are the model's.
TEST(IRDScan, FramesOfAboutSixtyFourBytesInALongLineAgreeWithTheModel) {
  qz::testing::ScopedFakeLogger logger;
  Bytes line;
  for (size_t round = 0; line.size() < 30000; ++round) {
    for (size_t stuffed = 60; stuffed <= 68; ++stuffed) {
      for (size_t pairs : {size_t{0}, size_t{1}, size_t{3}}) {
        const size_t length = stuffed - 8 - pairs;  // its DLE, type and length, CRC and DLE ETX: eight bytes
        Bytes payload{0x78, 0x00, static_cast<BYTE>(length)};
        for (size_t i = 0; i < length; ++i) payload.push_back(static_cast<BYTE>(0x21 + (i + round) % 90));
        for (size_t k = 0; k < pairs; ++k) payload[payload.size() - 1 - 2 * k] = 0x10;
        Bytes frame = qz::testing::irdsim::Frame(payload);
        switch (round % 4) {
          case 1: frame[frame.size() - 6] ^= 0x40; break;
          case 2: frame.insert(frame.end() - 5 - static_cast<std::ptrdiff_t>(stuffed % 4), 0x10); break;
          case 3: frame[frame.size() - 2] = 0x11; break;  // no DLE before the ETX
          default: break;
        }
        line.insert(line.end(), frame.begin(), frame.end());
      }
    }
  }
  for (size_t piece : {size_t{1}, size_t{7}, size_t{31}, size_t{63}, size_t{64}, size_t{65}, line.size()}) {
    SCOPED_TRACE(testing::Message() << "reads of " << piece);
    size_t frames = 0;
    size_t dropped = 0;
    ScanAsTheModel(line, [&] { return piece; }, frames, dropped);
    if (HasFatalFailure()) return;
    EXPECT_GT(frames, 100u);
    EXPECT_GT(dropped, 30u);
  }
}

// A false start that claims a long frame holds the scan only until its length is read through; the noise is
// logged and the frame behind it is found.
TEST(IRDScan, AFalseStartIsNoiseOnceItsLengthIsRead) {
  qz::testing::ScopedFakeLogger logger;
  CIRDFrameScanner scanner(u"IRD");
  const Bytes good = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
  Bytes input{0x10, 0x78, 0x03, 0xFF};  // claims 1023 payload bytes
  input.insert(input.end(), 1500, 0x22);
  std::vector<Bytes> frames;
  scanner.Scan(input.data(), 600, [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(600u, scanner.Remainder().size());
  input.insert(input.end(), good.begin(), good.end());
  scanner.Scan(input.data() + 600, input.size() - 600, [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
  EXPECT_EQ(std::vector<Bytes>{good}, frames);
  EXPECT_LE(scanner.Remainder().size(), CIRDFrameScanner::kMaxRemainder);
  bool logged = false;
  for (const auto& r : logger.Records())
    logged |= r.Param(u"Warning context information").find(u"not part of a frame") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

// A false start followed at once by the receiver's answer: the answer's DLE is not doubled, so it cannot be a
// byte of the claimed payload, and the answer is handed on in the same read, whatever length the false start
// claims (short of the answer, the longest the scan waits for before its speed-up, the largest allowed), with
// payload bytes of its own before the answer (a doubled DLE among them), and with the answer in a later read or
// begun among a read's last few bytes.
TEST(IRDScan, AFalseStartEndsAtTheAnswersDle) {
  qz::testing::ScopedFakeLogger logger;
  const Bytes answer = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
  constexpr size_t kOneRead = SIZE_MAX;
  struct Row {
    const char* name;
    size_t claimed;
    Bytes between;            // the false start's own bytes before the answer
    size_t answer_in_first;   // how many of the answer's bytes the first read carries; kOneRead: all in one
  };
  const Row rows[] = {
      {"a short claim", answer.size() + 2, {}, kOneRead},
      {"a claim of 1023", 1023, {}, kOneRead},
      {"the largest claim", CIRDFrameScanner::kMaxPayload, {}, kOneRead},
      {"payload bytes and a doubled DLE before the answer", 1023, {0x22, 0x10, 0x10, 0x33}, kOneRead},
      {"the answer in the next read", 1023, {0x22}, 0},
      {"the answer's DLE alone at the end of a read", 1023, {0x22}, 1},
      {"the answer's first bytes among a read's last few", 1023, {0x22}, 3},
      {"the answer's first bytes after a word of payload bytes", 1023, Bytes(9, 0x22), 2},
      {"a doubled DLE among a read's last few, then the answer's DLE", 1023, {0x22, 0x10, 0x10}, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes line{0x10, 0x78, static_cast<BYTE>(row.claimed >> 8), static_cast<BYTE>(row.claimed)};
    line.insert(line.end(), row.between.begin(), row.between.end());
    const size_t first = row.answer_in_first == kOneRead ? line.size() + answer.size() : line.size() + row.answer_in_first;
    line.insert(line.end(), answer.begin(), answer.end());
    CIRDFrameScanner scanner(u"IRD");
    std::vector<Bytes> frames;
    auto take = [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); };
    scanner.Scan(line.data(), first, take);
    if (first < line.size()) {
      EXPECT_TRUE(frames.empty());
      // Once a byte follows the answer's DLE the false start is noise at once: only the answer's bytes wait.
      if (row.answer_in_first >= 2) {
        EXPECT_EQ(row.answer_in_first, scanner.Remainder().size());
      }
      scanner.Scan(line.data() + first, line.size() - first, take);
    }
    EXPECT_EQ(std::vector<Bytes>{answer}, frames);
    EXPECT_TRUE(scanner.Remainder().empty());
  }
}

// A line all noise (the wrong speed) is logged as counts and a short prefix, one record a period: 1 MiB over
// 16 s is one record, what followed is counted in the next one a period later, and the frame behind the noise
// is still found.
TEST(IRDScan, NoiseIsLoggedAsACountAndAShortPrefixOnceAPeriod) {
  qz::VirtualClock clock;
  qz::ScopedTimeSource source{clock};
  qz::testing::ScopedFakeLogger logger;
  CIRDFrameScanner scanner(u"IRD");
  Bytes noise(64 * 1024);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<BYTE>(i * 7 % 256 == 0x10 ? 0x11 : i * 7 % 256);
  const Bytes good = qz::testing::irdsim::Frame({0x70, 0x00, 0x02, 0x83, 0x01});
  std::vector<Bytes> frames;
  auto scan = [&](const Bytes& bytes) {
    scanner.Scan(bytes.data(), bytes.size(), [&](const CIRDFrame& f) { frames.push_back(f.Phrase().Bytes()); });
  };
  auto noise_records = [&] {
    std::vector<qz::testing::ItemRecord> out;
    for (const auto& r : logger.Records())
      if (r.Param(u"Warning context information").find(u"not part of a frame") != std::u16string::npos) out.push_back(r);
    return out;
  };
  for (int i = 0; i < 16; ++i) {
    scan(noise);
    clock.Advance(std::chrono::seconds(1));
  }
  scan(good);
  EXPECT_EQ(std::vector<Bytes>{good}, frames);
  auto records = noise_records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(u"65536", records[0].Param(u"Dropped"));
  EXPECT_EQ(CMessagePhrase(noise.data(), CIRDFrameScanner::kLoggedBytes).GetHexString(), records[0].Param(u"Data"));

  clock.Advance(CIRDFrameScanner::kDropLogPeriod);
  scan(Bytes{0x41});
  records = noise_records();
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ(qz::ToUtf16(std::to_string(15 * noise.size() + 1)), records[1].Param(u"Dropped"));
  EXPECT_EQ(CMessagePhrase(noise.data(), CIRDFrameScanner::kLoggedBytes).GetHexString(), records[1].Param(u"Data"));
  size_t text = 0;
  for (const auto& r : logger.Records())
    for (const auto& [name, value] : r.params) text += name.size() + value.size();
  EXPECT_LT(text, 1024u);
}

}  // namespace
