// The transfer family's bytes: persisted forms, datagrams, fragment lists and names.
#include "transvyn/testing/beamcasttesting.h"
#include "base/paths.h"
#include "qzfilebeamcast/qzfragments.h"
#include "transvyn/qzpathsymbols.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>

namespace {

using namespace qz::testing;
using qz::beam::ByteWriter;

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

std::string Strip(std::string text) {
  std::erase(text, ' ');
  return text;
}

TEST(BeamcastFormat, GoldenBytes) {
  qz::beam::QZFileReceiver receiver(nullptr);
  receiver.local_address.SetPort(5000);
  receiver.remote_address.SetAddress(u"239.1.2.3");
  receiver.destination_path = u"D:\\x";
  receiver.file_size = 2500;
  receiver.fragment_size = 1024;
  receiver.transmission_id = 7;
  receiver.compression_flag = true;
  receiver.arrival_command = u"a";

  qz::beam::QZFileTransmitter transmitter;
  transmitter.remote_address.SetAddress(u"239.1.2.3");
  transmitter.remote_address.SetPort(5000);
  transmitter.source_path = u"s";
  transmitter.fragment_size = 1024;
  transmitter.transmission_id = -1;

  ByteWriter socket_part;
  receiver.SaveSocketPart(socket_part);
  qz::beam::FragmentMask mask;
  mask.Init(3);
  qz::beam::FragmentMask partly;
  partly.Init(3);
  partly.Clear(1);
  uint8_t header[16];
  qz::beam::FragmentHeader{0xAA55, 1, 452, 2, -1}.Write(header);

  const std::string socket_hex =
      "55aa0100 00000000 0200 1388 00000000 0000000000000000 0200 0000 ef010203 0000000000000000 0a000000";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string expected;
    size_t size;
  };
  const Case cases[] = {
      {"socket part", socket_part.Bytes(), socket_hex, 44},
      {"receiver", receiver.Save(),
       socket_hex +
           // file part: version, no source, destination "D:\x", size 2500, reserved, fragment size 1024
           "0100 02000000 0000 0a000000 44003a005c0078000000 c409000000000000 00000000 00040000"
           // receiver part: version, FileVersion -1, TransmissionID 7, compressed, not defragmented,
           // ArrivalCommand "a", no command object
           "0100 ffffffff 07000000 01 00 04000000 61000000 00",
       44 + 2 + 6 + 14 + 8 + 4 + 4 + 2 + 4 + 4 + 2 + 8 + 1},
      {"transmitter", transmitter.Save(),
       "55aa0100 00000000 0200 0000 00000000 0000000000000000 0200 1388 ef010203 0000000000000000 0a000000"
       "0100 04000000 73000000 02000000 0000 0000000000000000 00000000 00040000 ffffffff",
       44 + 2 + 8 + 6 + 8 + 4 + 4 + 4},
      {"frags of 3 fragments", mask.Save(),
       "11c0bada9819d111b9e500805fcd9693 ffffffff 02000000 03000000 ffffffff 00000000 01000000 ffffffff", 44},
      {"frags after fragment 1", partly.Save(),
       "11c0bada9819d111b9e500805fcd9693 ffffffff 02000000 02000000 ffffffff 00000000 01000000 fdffffff", 44},
      {"fragment header", std::vector<uint8_t>(header, header + 16), "55aa0100 c4010000 02000000 ffffffff", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.bytes.size(), c.size);
    EXPECT_EQ(Hex(c.bytes), Strip(c.expected));
  }

  // Each form reads back into the same bytes.
  qz::beam::QZFileReceiver loaded(nullptr);
  ASSERT_EQ(loaded.Load(receiver.Save()), S_OK);
  EXPECT_EQ(Hex(loaded.Save()), Hex(receiver.Save()));
  EXPECT_EQ(loaded.remote_address.AddressText(), u"239.1.2.3");
  EXPECT_EQ(loaded.local_address.Port(), 5000);
  qz::beam::QZFileTransmitter transmitter_loaded;
  ASSERT_EQ(transmitter_loaded.Load(transmitter.Save()), S_OK);
  EXPECT_EQ(Hex(transmitter_loaded.Save()), Hex(transmitter.Save()));
  qz::beam::FragmentMask mask_loaded;
  ASSERT_TRUE(mask_loaded.Load(partly.Save(), 3));
  EXPECT_EQ(mask_loaded.Missing(), (std::vector<uint32_t>{0, 2}));
}

TEST(BeamcastFormat, PersistedFormsRefuseDamage) {
  qz::beam::QZFileReceiver receiver(nullptr);
  receiver.destination_path = u"D:\\x";
  const std::vector<uint8_t> good = receiver.Save();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    HRESULT expected;
  };
  const Case cases[] = {
      {"cookie AA 55", [](auto& b) { std::swap(b[0], b[1]); }, E_FAIL},
      {"version 2", [](auto& b) { b[2] = 2; }, qz::beam::kPreconditionNotMet},
      {"version 0", [](auto& b) { b[2] = 0; }, qz::beam::kPreconditionNotMet},
      {"file part version 2", [](auto& b) { b[44] = 2; }, qz::beam::kPreconditionNotMet},
      {"cut short", [](auto& b) { b.pop_back(); }, E_FAIL},
      {"text count past the end", [](auto& b) { b[52] = 0xF0; }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"odd text count", [](auto& b) { b[46] = 3; }, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
      {"a nested command object", [](auto& b) { b.back() = 1; }, E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    qz::beam::QZFileReceiver loaded(nullptr);
    EXPECT_EQ(loaded.Load(bytes), c.expected);
  }
}

TEST(BeamcastFormat, NamesOfReceiver) {
  SetUpSite();
  struct Case {
    std::u16string destination;
    int32_t version;
    std::u16string my_name;
    std::string inbound;  // under D:\inbound
  };
  const Case cases[] = {
      {u"D:\\media\\grid.dat", 7, u"QZFileReceiver_grid.dat_7", "grid.dat.7"},
      {u"D:/media/grid.dat", -1, u"QZFileReceiver_grid.dat", "grid.dat"},
      {u"%Media%\\promo.mpg", 0, u"QZFileReceiver_promo.mpg_0", "promo.mpg.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.destination));
    RecordingReceiver receiver(nullptr);
    receiver.destination_path = c.destination;
    receiver.file_version = c.version;
    receiver.file_size = 10;
    receiver.fragment_size = 1024;
    receiver.remote_address.SetAddress(u"127.0.0.1");  // unicast: no group to join
    EXPECT_EQ(receiver.MyName(), c.my_name);
    ASSERT_EQ(receiver.Run(), S_OK);
    // The name the site database knows, then 16 hex digits of this transfer.
    const std::string leaf = std::filesystem::path(receiver.InboundFile()).filename().string();
    EXPECT_EQ(receiver.InboundFile(), FindInbound(c.inbound));
    EXPECT_EQ(receiver.InboundFile(), InboundFileOf(receiver));
    EXPECT_EQ(receiver.FragmentListPath(), receiver.InboundFile() + ".frags");
    EXPECT_EQ(receiver.InterimListPath(2), DriveD() + "/inbound/2." + leaf + ".frags");
    EXPECT_EQ(receiver.Destination().rfind(DriveD() + "/media/", 0), 0u);
    receiver.Stop();
  }
}

TEST(BeamcastFormat, SymbolExpansion) {
  std::map<std::u16string, std::u16string> values = {
      {u"Incoming", u"D:\\Incoming"}, {u"A", u"%B%\\sub"}, {u"B", u"D:\\root"},
      {u"Empty", u""},                {u"Self", u"x%Self%"}, {u"Grow", u"%Grow%%Grow%"}};
  qz::beam::SymbolLookup lookup = [&](std::u16string_view name) -> std::optional<std::u16string> {
    auto it = values.find(std::u16string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
  const std::u16string file = u"D:\\media\\it's; drop";
  struct Case {
    std::u16string input;
    int code;
    std::u16string output;
  };
  const Case cases[] = {
      {u"C:\\data\\x.dat", 1, u"C:\\data\\x.dat"},
      {u"%Incoming%\\x.dat", 1, u"D:\\Incoming\\x.dat"},
      {u"%A%", 1, u"D:\\root\\sub"},
      {u"[%Empty%]", 1, u"[]"},
      {u"%file%", 1, file},
      {u"%Incoming", 2, u""},
      {u"%Missing%", 3, u""},
      {u"%Self%", 3, u""},
      {u"%Grow%", 3, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.input));
    std::u16string out;
    EXPECT_EQ(qz::beam::ExpandSymbolsWith(c.input, lookup, &file, &out), c.code);
    if (c.code == 1) {
      EXPECT_EQ(out, c.output);
    }
  }
}

// The transmitter's datagrams of a 2500-byte file, caught by a plain socket on the loopback address.
TEST(BeamcastFormat, DatagramsOfA2500ByteFile) {
  SetUpSite();
  const std::vector<uint8_t> file = RandomBytes(2500, 1);
  WriteWholeFile(DriveD() + "/media/f.bin", file);
  int catcher = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(catcher, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t size = sizeof at;
  getsockname(catcher, reinterpret_cast<sockaddr*>(&at), &size);

  qz::beam::QZFileTransmitter transmitter;
  transmitter.local_address.SetAddress(u"127.0.0.1");
  transmitter.remote_address.SetAddress(u"127.0.0.1");
  transmitter.remote_address.SetPort(ntohs(at.sin_port));
  transmitter.source_path = u"D:\\media\\f.bin";
  transmitter.fragment_size = 1024;
  transmitter.transmission_id = 9;
  ASSERT_EQ(transmitter.Run(), S_OK);
  uint32_t count = 0;
  ASSERT_EQ(transmitter.GetFragmentCount(&count), S_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_NE(transmitter.SendFragment(3), S_OK);  // past the end
  const size_t sizes[] = {1040, 1040, 468};
  for (uint32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(transmitter.SendFragment(n), S_OK);
    uint8_t datagram[2048];
    pollfd ready{catcher, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    const ssize_t got = recv(catcher, datagram, sizeof datagram, 0);
    ASSERT_EQ(static_cast<size_t>(got), sizes[n]);
    const auto h = qz::beam::FragmentHeader::Read(datagram);
    EXPECT_EQ(h.number, n);
    EXPECT_EQ(h.payload_length, sizes[n] - 16);
    EXPECT_EQ(h.transmission_id, 9);
    EXPECT_TRUE(std::equal(datagram + 16, datagram + got, file.begin() + n * 1024));
  }
  transmitter.Stop();
  close(catcher);
}

// The file to send is a named pipe or a link by the time it is opened: refused at once, nothing counted.
TEST(BeamcastFormat, ASourceThatIsNoPlainFileIsRefusedAtOnce) {
  SetUpSite();
  WriteWholeFile(DriveD() + "/media/real.bin", std::vector<uint8_t>(3000, 7));
  ASSERT_EQ(0, mkfifo((DriveD() + "/media/planted.bin").c_str(), 0600));
  ASSERT_EQ(0, symlink((DriveD() + "/media/real.bin").c_str(), (DriveD() + "/media/link.bin").c_str()));
  const struct {
    const char16_t* source;
    HRESULT hr;
  } cases[] = {
      {u"D:\\media\\planted.bin", qz::kNotARegularFile},
      {u"D:\\media\\link.bin", E_ACCESSDENIED},
      {u"D:\\media\\real.bin", S_OK},
  };
  for (const auto& c : cases) {
    qz::beam::QZFileTransmitter transmitter;
    transmitter.source_path = c.source;
    transmitter.fragment_size = 1024;
    uint32_t count = 0;
    EXPECT_EQ(transmitter.GetFragmentCount(&count), c.hr) << qz::ToUtf8(c.source);
    EXPECT_EQ(count, c.hr == S_OK ? 3u : 0u);
  }
}

TEST(BeamcastFormat, CompoundFilesReadBackAndByAnIndependentReader) {
  const bool have_olefile = std::system("/usr/bin/python3 -c 'import olefile' 2>/dev/null") == 0;
  for (uint32_t fragments : {0u, 3u, 5120u, 32736u, 40000u, 262144u}) {
    SCOPED_TRACE(fragments);
    qz::beam::FragmentMask mask;
    mask.Init(fragments);
    for (uint32_t n = 0; n < fragments; n += 3) mask.Clear(n);
    const std::vector<uint8_t> stream = mask.Save();
    const std::string path = qz::testing::SandboxDir() + "/m" + std::to_string(fragments) + ".frags";
    ASSERT_EQ(qz::beam::WriteCompoundFile(path, u"Frags", stream), S_OK);
    std::vector<uint8_t> back;
    ASSERT_EQ(qz::beam::ReadCompoundFile(path, u"Frags", &back), S_OK);
    EXPECT_EQ(back, stream);
    if (have_olefile) {
      FILE* pipe = popen(("/usr/bin/python3 " QZ_FRAGLIST_READER " " + path).c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      std::string hex;
      char chunk[4096];
      while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) hex.append(chunk, n);
      EXPECT_EQ(pclose(pipe), 0);
      while (!hex.empty() && hex.back() == '\n') hex.pop_back();
      EXPECT_EQ(hex, Hex(stream));
    }
  }
  if (!have_olefile) GTEST_SKIP() << "python3-olefile is not installed; only our own reader was checked";
}

// The writer's temporary name beside the list: a named pipe planted there (a reader waiting on it, so a blocking
// writer would not even wait) is refused at once, receives nothing, and no list is put in place.
TEST(BeamcastFormat, CompoundWriterRefusesAPipeAtItsTemporaryName) {
  const std::string path = qz::testing::SandboxDir() + "/piped.bin.frags";
  std::remove(path.c_str());
  std::remove((path + ".new").c_str());
  ASSERT_EQ(0, mkfifo((path + ".new").c_str(), 0600));
  const int reader = open((path + ".new").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  qz::beam::FragmentMask mask;
  mask.Init(20480);
  EXPECT_EQ(qz::kNotARegularFile, qz::beam::WriteCompoundFile(path, u"Frags", mask.Save()));
  char byte = 0;
  EXPECT_EQ(-1, read(reader, &byte, 1));
  EXPECT_EQ(EAGAIN, errno);
  close(reader);
  struct stat st {};
  EXPECT_NE(0, lstat(path.c_str(), &st));
  ASSERT_EQ(0, lstat((path + ".new").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(BeamcastFormat, CompoundReaderRefusesDamagedFiles) {
  qz::beam::FragmentMask mask;
  mask.Init(40000);
  std::vector<uint8_t> good;
  ASSERT_EQ(qz::beam::BuildCompoundFile(u"Frags", mask.Save(), &good), S_OK);
  std::vector<uint8_t> small;
  qz::beam::FragmentMask three;
  three.Init(3);
  ASSERT_EQ(qz::beam::BuildCompoundFile(u"Frags", three.Save(), &small), S_OK);
  auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  struct Case {
    const char* what;
    const std::vector<uint8_t>* base;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"signature", &good, [](auto& b) { b[0] = 0; }},
      {"sector shift", &good, [](auto& b) { b[30] = 10; }},
      {"FAT sector outside the file", &good, [&](auto& b) { put32(b, 76, 0x00FFFFFF); }},
      {"directory chain loops", &good, [&](auto& b) { put32(b, 512 + 4 * b[48], b[48]); }},
      {"stream chain loops", &good, [&](auto& b) { put32(b, 512 + 4 * 5, 5); }},
      {"FAT count beyond the file", &good, [&](auto& b) { put32(b, 44, 100000); }},
      {"mini chain loops", &small, [&](auto& b) { put32(b, 512 + 512 * 2, 0); }},
      {"stream size beyond its chain", &small, [&](auto& b) { put32(b, 512 + 512 + 128 + 120, 3000); }},
      {"truncated", &good, [](auto& b) { b.resize(b.size() / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = *c.base;
    c.damage(bytes);
    std::vector<uint8_t> stream;
    EXPECT_TRUE(FAILED(qz::beam::ParseCompoundFile(bytes, u"Frags", &stream)));
  }
  // A named pipe, a device or a link where the list belongs is refused at once (a blocking read would wait).
  const std::string dir = qz::testing::SandboxDir();
  ASSERT_EQ(0, mkfifo((dir + "/planted.frags").c_str(), 0600));
  ASSERT_EQ(qz::beam::WriteCompoundFile(dir + "/real.frags", u"Frags", small), S_OK);
  ASSERT_EQ(0, symlink((dir + "/real.frags").c_str(), (dir + "/link.frags").c_str()));
  for (const std::string& path : {dir + "/planted.frags", std::string("/dev/zero"), dir + "/link.frags"}) {
    std::vector<uint8_t> stream;
    EXPECT_TRUE(FAILED(qz::beam::ReadCompoundFile(path, u"Frags", &stream))) << path;
    EXPECT_TRUE(stream.empty());
  }
  // Random damage never leads the reader outside the file (the sanitizers watch).
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = round % 2 ? good : small;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % std::min<size_t>(bytes.size(), 4096);
      bytes[at] = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> stream;
    qz::beam::ParseCompoundFile(bytes, u"Frags", &stream);
  }
}

TEST(BeamcastFormat, FragmentMaskTakesOnlyItsOwnSize) {
  qz::beam::FragmentMask mask;
  mask.Init(33);
  for (uint32_t n = 0; n < 33; ++n) EXPECT_TRUE(mask.Clear(n));
  EXPECT_TRUE(mask.None());
  EXPECT_FALSE(mask.Clear(3));
  EXPECT_FALSE(mask.Clear(33));
  const std::vector<uint8_t> saved = mask.Save();
  EXPECT_EQ(saved.size(), 40u + 8u);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    uint32_t size;
  };
  const Case cases[] = {
      {"other size", [](auto&) {}, 34},
      {"other class", [](auto& b) { b[0] ^= 1; }, 33},
      {"fill word 0", [](auto& b) { b[16] = 0; }, 33},
      {"short", [](auto& b) { b.pop_back(); }, 33},
      {"word count", [](auto& b) { b[36] = 3; }, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = saved;
    c.damage(bytes);
    qz::beam::FragmentMask other;
    other.Init(5);
    EXPECT_FALSE(other.Load(bytes, c.size));
    EXPECT_EQ(other.Size(), 5u);
  }
  // A saved set-bit count is recounted from the words, never trusted.
  std::vector<uint8_t> lying = saved;
  lying[24] = 0;
  lying[40] = 0xFF;  // fragments 0-7 missing again, count says 0
  qz::beam::FragmentMask loaded;
  ASSERT_TRUE(loaded.Load(lying, 33));
  EXPECT_EQ(loaded.MissingCount(), 8u);
  EXPECT_FALSE(loaded.None());
}

}  // namespace
