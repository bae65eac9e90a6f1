// The machine usage: a configuration change whose "machine_usage" differs from the registry's MachineUsage
// rewrites the device keys, carries the receiver settings over and has the service restarted; a rewrite the
// store refuses is recorded and keeps no later change from reloading the factories.
#include "producerfixture.h"

#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "registry/store.h"
#include "services/services.h"
#include "testing/servicehelper.h"
#include "halvora/testing/refusedwrites.h"

#include <functional>
#include <map>
#include <optional>

namespace producertest {
namespace {

// Drives a running producer through changes of "machine_usage" and reads back the registry, the
// log and the restart requests. Each case writes its registry text and configuration row, starts a
// producer, calls ConfigurationDataChanged by hand and compares the result. The two constants must
// name the same key: this one is spelled for registry text, with the hive and a closing backslash,
// while `kDevicesKey` is opened under HKEY_LOCAL_MACHINE and has neither.
constexpr char kDevices[] = R"(HKEY_LOCAL_MACHINE\SOFTWARE\Ventry Networks\Halvora\Devices\)";
constexpr char16_t kDevicesKey[] = u"SOFTWARE\\Ventry Networks\\Halvora\\Devices";

// A receiver key with every value the producer reads; `frequency` and `level` tell one key from another.
std::string Receiver(const std::string& name, DWORD frequency, const std::string& port = "COM1",
                     const std::string& level = "5") {
  // `port` and `level` are put between quotes unescaped, so they must not hold a quote or a
  // backslash themselves. "Phrase Log Level" is written in order to be lost: a row below expects
  // it to be absent from the rewritten receiver key.
  std::string text = "[" + std::string(kDevices) + name + "]\n" + Dword("AudioChannel", 0) + "\"ComPortSource\"=\"" +
                     port + "\"\n\"AudioLevel\"=\"" + level +
                     "\"\n\"CLSID\"=\"{DABAC038-1998-11D1-B9E5-00805FCD9693}\"\n" +
                     "\"Phrase Log Level\"=dword:00000002\n";
  // The numbers 7 to 21 are all different, so a number read back shows which value it came from;
  // LostSignalCount, for instance, must still be 21 after the 2 to 0 change.
  const std::map<std::string, DWORD> numbers = {{"VideoChannel", 601},
                                                {"Frequency", frequency},
                                                {"AudioConnection", 2},
                                                {"CheckAudioLevel", 0},
                                                {"AudioMode", 3},
                                                {"CheckVideoChannel", 0},
                                                {"InformationTimerInterval", 7},
                                                {"Polling Frequency", 8},
                                                {"Sample Size", 9},
                                                {"SetVideoChannelRetryMaxTime", 10},
                                                {"Signal Threshold", 11},
                                                {"SignalToNoiseThreshold", 12},
                                                {"StatusTimerInterval", 13},
                                                {"TuneOnStartUp", 0},
                                                {"TuningMaxTime", 14},
                                                {"VCTID", 15},
                                                {"TuneDelay", 16},
                                                {"ClearRebootDelay", 17},
                                                {"PreChangeIRDSignalDelay", 18},
                                                {"AltFrequency", 19},
                                                {"AltVideoChannel", 20},
                                                {"LostSignalCount", 21}};
  for (const auto& [value, number] : numbers) text += Dword(value, number);
  return text;
}
// Without `values` the text still creates the key, which is enough for DeviceKeys to list it.
// `name` may be a path: Arrange writes just the two subkeys of STBCard, and STBCard itself comes
// into being as their parent.
std::string Key(const std::string& name, const std::string& values = "") {
  return "[" + std::string(kDevices) + name + "]\n" + values;
}
std::string Source(const std::string& source) { return "\"Source\"=\"" + source + "\"\n"; }

// A key that cannot be opened and a value that cannot be read both give nullopt. A check that
// expects nullopt therefore proves a missing value only next to another check that finds the same
// key present.
std::optional<DWORD> ReadDword(const std::u16string& key, const char16_t* value) {
  qz::ScopedRegKey k;
  DWORD v = 0;
  if (k.OpenForRead(HKEY_LOCAL_MACHINE, key.c_str()) != ERROR_SUCCESS) return std::nullopt;
  if (qz::RegReadDword(k.Get(), value, &v) != ERROR_SUCCESS) return std::nullopt;
  return v;
}
// Unlike ReadDword, this tells the two absences apart. The result of RegReadString is not looked
// at: `v` starts as "<missing>" and keeps that text if the read leaves it alone.
std::u16string ReadText(const std::u16string& key, const char16_t* value) {
  qz::ScopedRegKey k;
  std::u16string v = u"<missing>";
  if (k.OpenForRead(HKEY_LOCAL_MACHINE, key.c_str()) != ERROR_SUCCESS) return u"<no key>";
  qz::RegReadString(k.Get(), value, &v);
  return v;
}
std::u16string Device(const char16_t* name) { return std::u16string(kDevicesKey) + u"\\" + name; }

// Lists the direct subkeys of Devices, not deeper ones, so STBCard\Decoder does not appear by
// itself. The set makes the comparison independent of the enumeration order. A Devices key that
// cannot be opened gives an empty set, and any enumeration error ends the list just as its regular
// end does.
std::set<std::u16string> DeviceKeys() {
  std::set<std::u16string> names;
  qz::ScopedRegKey devices;
  if (devices.OpenForRead(HKEY_LOCAL_MACHINE, kDevicesKey) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // RegEnumKeyExW takes the buffer size here and overwrites it with the length of the name
    // without its terminator. It has to be set again for each key, or the length of one name would
    // become the size limit for the next. 256 holds the longest key name of 255 characters and the
    // terminator.
    DWORD chars = 256;
    if (RegEnumKeyExW(devices.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace(name, chars);
  }
  return names;
}

// Keeps the logged order and returns an empty vector when nothing has the code, so callers assert
// the size before they index.
std::vector<qz::testing::ItemRecord> Only(const std::vector<qz::testing::ItemRecord>& items, DWORD code) {
  std::vector<qz::testing::ItemRecord> found;
  for (const auto& r : items) {
    if (r.code == code) found.push_back(r);
  }
  return found;
}

// Adds a service record named "Halvora" and a recording service helper to the running producer. A
// restart request then shows as a recorded call that the tests can count, with this test program
// standing as the service's program.
class MachineUsageTest : public ProducerTest {
 protected:
  void SetUp() override {
    ProducerTest::SetUp();
    qz::testing::UseRecordingServiceHelper();
    qz::services::ServiceConfig service;
    service.name = u"Halvora";
    service.display_name = u"Halvora";
    service.program = qz::ToUtf16(qz::testing::BinDir() + "/qzproducer_tests");
    ASSERT_EQ(S_OK, qz::services::RecordService(service));
  }
  // googletest calls this after a failed assertion too, so the service record does not outlive its
  // test.
  void TearDown() override {
    qz::services::RemoveServiceRecord(u"Halvora");
    ProducerTest::TearDown();
  }

  // The device keys of a row, MachineUsage (none: no value) and the keyword "machine_usage" (none: no row).
  void Arrange(const std::string& devices, std::optional<DWORD> usage, const char* configured) {
    // The deletions come first and the row's own devices last, so no key in this list survives
    // from the row before unless the new row writes it again.
    std::string text;
    for (const char* name : {"DSR4200V", "DSR4200V Primary", "DSR4200V Secondary", "AudioSwitch", "WinRTDIO", "SeaIO",
                             "LocalInserter", "STBCard"}) {
      text += "[-" + std::string(kDevices) + name + "]\n";
    }
    // "=-" deletes the value. A row without a usage thus starts with no MachineUsage at all,
    // rather than with the number the previous row left.
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Halvora]\n\"MachineUsage\"=-\n";
    if (usage) text += Dword("MachineUsage", *usage);
    // Both sources start as DSR4200V whatever the usage is. A row that expects AudioSwitch in the
    // decoder therefore proves that the change moved it.
    text += Key("STBCard\\Decoder", Source("DSR4200V")) + Key("STBCard\\NonScalableVideo", Source("DSR4200V"));
    qz::testing::LoadRegistry(text + devices);
    // Deleting before inserting leaves exactly one row for the keyword, or none when `configured`
    // is null.
    Sql(u"DELETE FROM configuration WHERE property_keyword = 'machine_usage'");
    if (configured) {
      Sql(u"INSERT INTO configuration VALUES ('machine_usage', '" + qz::ToUtf16(configured) + u"')");
    }
    // Calls recorded for an earlier row would be counted as this row's restart. Removing a file
    // that does not exist is no error.
    std::filesystem::remove(qz::testing::SandboxDir() + "/service-helper-calls.txt");
  }

  size_t row_logged_ = 0;  // items logged before the row ran
};

// One change of the usage with its expected outcome. `keys` is the complete set of direct subkeys,
// so a key left over fails the row as much as a missing one. `decoder_source` is not used when the
// devices include a LocalInserter, and `check` may be null when the common checks are enough.
struct Row {
  const char* what;
  std::optional<DWORD> from;
  const char* configured;
  std::string devices;
  // The refusal covers the configuration change alone, since it is set up after Start and lifted
  // before the results are read.
  bool refuse_write;
  bool fails;
  std::set<std::u16string> keys;
  std::u16string decoder_source;
  // Compared as an optional, so 0 means a stored zero and nullopt would mean that there is no
  // value.
  std::optional<DWORD> usage_after;
  bool restart;
  std::function<void(const std::vector<qz::testing::ItemRecord>& logged)> check;  // gets the row's log
};

// Every row gets its own producer, and the registry and the configuration table are in place
// before it starts. The checks common to all rows come after the change; `check` adds those that
// need the row's own values or its log.
TEST_F(MachineUsageTest, AChangedUsageRewritesTheDeviceKeysAndRestarts) {
  // Arrange neither writes nor deletes this key, yet every row's set must list it, because the
  // sets are compared whole.
  const std::u16string kStage = u"Stage";
  const std::vector<Row> rows = {
      {"0 to 1: the receiver goes, the audio switch comes on a new DIO card",
       0u,
       "1",
       Receiver("DSR4200V", 1111),
       false,
       false,
       {u"AudioSwitch", u"STBCard", kStage, u"WinRTDIO"},
       u"AudioSwitch",
       1u,
       true,
       [](const std::vector<qz::testing::ItemRecord>&) {
         EXPECT_EQ(u"{DABAC463-1998-11D1-B9E5-00805FCD9693}", ReadText(Device(u"AudioSwitch"), u"CLSID"));
         EXPECT_EQ(12u, ReadDword(Device(u"AudioSwitch"), u"ActuatePin"));
         EXPECT_EQ(u"WinRTDIO", ReadText(Device(u"AudioSwitch"), u"IODeviceName"));
         EXPECT_EQ(u"SeaLevel1", ReadText(Device(u"WinRTDIO"), u"DeviceName"));
         EXPECT_EQ(2u, ReadDword(Device(u"WinRTDIO"), u"OutputPort"));
         // The map is ordered by the address of the literals, which does no harm because each pin
         // is checked by itself. Pin 4 must be stored as 0: a missing value reads as nullopt and
         // does not equal 0. Pins beyond these nine would go unnoticed.
         const std::map<const char16_t*, DWORD> pins = {{u"2", 7}, {u"3", 6},  {u"4", 0},  {u"6", 5}, {u"7", 4},
                                                        {u"8", 1}, {u"10", 3}, {u"11", 2}, {u"12", 2}};
         for (const auto& [pin, bit] : pins) EXPECT_EQ(bit, ReadDword(Device(u"WinRTDIO\\PinMap"), pin));
       }},
      {"1 to 2: two receivers from the record, the existing card kept",
       1u,
       "2",
       Key("AudioSwitch", "\"IODeviceName\"=\"SeaIO\"\n") + Key("SeaIO", Dword("CardNumber", 3)),
       false,
       false,
       {u"AudioSwitch", u"DSR4200V Primary", u"DSR4200V Secondary", u"STBCard", u"SeaIO", kStage},
       u"AudioSwitch",
       2u,
       true,
       [](const std::vector<qz::testing::ItemRecord>& logged) {
         // No receiver key to read: the record's defaults; "DSR4200V" was not there to delete.
         EXPECT_EQ(1290000u, ReadDword(Device(u"DSR4200V Primary"), u"Frequency"));
         EXPECT_EQ(u"0", ReadText(Device(u"DSR4200V Primary"), u"AudioLevel"));
         // The port and the audio channel set the secondary apart: COM2 and channel 1, where the
         // single receiver of the 2 to 0 row gets COM1 and channel 0.
         EXPECT_EQ(u"COM2", ReadText(Device(u"DSR4200V Secondary"), u"ComPortSource"));
         EXPECT_EQ(1u, ReadDword(Device(u"DSR4200V Secondary"), u"AudioChannel"));
         EXPECT_EQ(u"SeaIO", ReadText(Device(u"AudioSwitch"), u"IODeviceName"));
         // The card number 3 was written by the row itself, so finding it again shows that the key
         // was kept and not deleted and made anew.
         EXPECT_EQ(3u, ReadDword(Device(u"SeaIO"), u"CardNumber"));
         const auto deletes = Only(logged, 0xC00040FFu);
         // The size must be asserted before deletes[0] is read. A fatal assertion inside this
         // lambda leaves the lambda alone, so the row's loop still goes on to stop and release the
         // producer.
         ASSERT_EQ(1u, deletes.size());
         EXPECT_EQ(u"DSR4200V", deletes[0].Param(u"Key"));
       }},
      {"2 to 0: the primary's settings go to the single receiver, switch and cards go",
       2u,
       "0",
       Receiver("DSR4200V Primary", 2222, "COM2", "abc") + Receiver("DSR4200V Secondary", 3333) +
           Key("AudioSwitch", "\"IODeviceName\"=\"WinRTDIO\"\n") + Key("WinRTDIO") + Key("SeaIO"),
       false,
       false,
       {u"DSR4200V", u"STBCard", kStage},
       u"DSR4200V",
       0u,
       true,
       [](const std::vector<qz::testing::ItemRecord>&) {
         const std::u16string receiver = Device(u"DSR4200V");
         // 2222 is the primary's frequency and 3333 the secondary's, which tells whose settings
         // were carried. The port is not among them: the primary had COM2, and the single receiver
         // must have COM1.
         EXPECT_EQ(2222u, ReadDword(receiver, u"Frequency"));
         EXPECT_EQ(21u, ReadDword(receiver, u"LostSignalCount"));
         EXPECT_EQ(u"COM1", ReadText(receiver, u"ComPortSource"));
         EXPECT_EQ(0u, ReadDword(receiver, u"AudioChannel"));
         EXPECT_EQ(u"0", ReadText(receiver, u"AudioLevel")) << "text that is no number is carried as 0";
         EXPECT_EQ(std::nullopt, ReadDword(receiver, u"Phrase Log Level")) << "only the carried values survive";
       }},
      {"2 to 0: a level past 32 bits is read as _wtol reads it, held at the largest LONG",
       2u,
       "0",
       Receiver("DSR4200V Primary", 2222, "COM2", "3000000000") + Receiver("DSR4200V Secondary", 3333),
       false,
       false,
       {u"DSR4200V", u"STBCard", kStage},
       u"DSR4200V",
       0u,
       true,
       [](const std::vector<qz::testing::ItemRecord>&) {
         // 3000000000 is above the LONG maximum of 2147483647. Cut to 32 bits it would turn into
         // -1294967296, so the expected text tells holding at the limit from wrapping round.
         EXPECT_EQ(u"2147483647", ReadText(Device(u"DSR4200V"), u"AudioLevel"));
       }},
      {"0 to 7: a usage outside 0-4 is refused and changes nothing",
       0u,
       "7",
       Receiver("DSR4200V", 1111),
       false,
       false,
       {u"DSR4200V", u"STBCard", kStage},
       u"DSR4200V",
       0u,
       false,
       [](const std::vector<qz::testing::ItemRecord>& logged) {
         // The old frequency shows that the receiver key was left as it stood; the row also
         // expects MachineUsage to stay 0 and no restart.
         EXPECT_EQ(1111u, ReadDword(Device(u"DSR4200V"), u"Frequency"));
         const auto refused = Only(logged, 0x80002084u);
         ASSERT_EQ(1u, refused.size());
         EXPECT_EQ(u"7", refused[0].Param(u"Machine Usage"));
       }},
      {"no machine_usage: the recorded usage stands",
       2u,
       nullptr,
       Receiver("DSR4200V Primary", 2222) + Receiver("DSR4200V Secondary", 3333) + Key("AudioSwitch") + Key("WinRTDIO"),
       false,
       false,
       {u"AudioSwitch", u"DSR4200V Primary", u"DSR4200V Secondary", u"STBCard", kStage, u"WinRTDIO"},
       u"DSR4200V",
       2u,
       false,
       nullptr},
      {"a failed MachineUsage write is recorded, no restart, and the factories reload",
       0u,
       "1",
       Receiver("DSR4200V", 1111),
       true,
       false,
       {u"AudioSwitch", u"STBCard", kStage, u"WinRTDIO"},
       u"AudioSwitch",
       0u,
       false,
       [](const std::vector<qz::testing::ItemRecord>& logged) {
         // The device keys are already those of usage 1 although MachineUsage stays 0, so a
         // refused value does not bring the old keys back. The registry still differs from the
         // configuration, and the next change finds the rewrite due again.
         const auto refused = Only(logged, 0xC0001084u);
         ASSERT_EQ(1u, refused.size());
         EXPECT_EQ(u"MachineUsage", refused[0].Param(u"Value"));
         // The method may stand anywhere in the recorded chain, so the check searches for it and
         // does not rely on a position.
         const auto steps = Steps(refused[0]);
         EXPECT_NE(steps.end(), std::find(steps.begin(), steps.end(), u"SetMachineUsageFromReg"));
         EXPECT_EQ(1u, Only(logged, 0x40002080u).size()) << "the factories switched";
       }},
      {"with a local inserter only its source moves, and the DIO card stays",
       2u,
       "0",
       Receiver("DSR4200V Primary", 2222) + Receiver("DSR4200V Secondary", 3333) + Key("AudioSwitch") +
           Key("WinRTDIO") + Key("LocalInserter", Source("AudioSwitch")),
       false,
       false,
       {u"DSR4200V", u"LocalInserter", u"STBCard", kStage, u"WinRTDIO"},
       u"DSR4200V",
       0u,
       true,
       [](const std::vector<qz::testing::ItemRecord>&) {
         // The row seeds this source with AudioSwitch, so DSR4200V can only be the work of the
         // change. The decoder began with DSR4200V and has to keep it.
         EXPECT_EQ(u"DSR4200V", ReadText(Device(u"LocalInserter"), u"Source"));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Arrange(row.devices, row.from, row.configured);
    // Counted before Start, so the log handed to `check` holds what starting the producer logged
    // as well as the change.
    row_logged_ = logger_.Items().size();
    ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
    std::optional<qz::testing::RefusedRegistryWrites> refuse;
    // Set up after Start, so that the refusal meets the change and not the producer's own start.
    if (row.refuse_write) refuse.emplace(std::vector<std::string>{"MachineUsage"});
    const HRESULT hr = producer_.As<IQZConfigurationEvents>()->ConfigurationDataChanged();
    // Read directly after the call, so that it describes this change and not a later step on the
    // same thread.
    const qz::testing::ItemRecord failure = ThreadFailure();
    refuse.reset();
    if (row.fails) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(0xC0001084u, failure.code) << Describe(failure);
      EXPECT_EQ(u"MachineUsage", failure.Param(u"Value"));
      const auto steps = Steps(failure);
      EXPECT_NE(steps.end(), std::find(steps.begin(), steps.end(), u"SetMachineUsageFromReg")) << Describe(failure);
    } else {
      EXPECT_EQ(S_OK, hr) << Describe(failure);
    }
    EXPECT_EQ(row.keys, DeviceKeys());
    const std::u16string decoder = Device(u"STBCard\\Decoder");
    // With a LocalInserter the decoder is expected to keep the source Arrange gave it, whatever
    // the row's `decoder_source` says.
    const std::u16string expected_decoder =
        row.devices.find("LocalInserter") != std::string::npos ? u"DSR4200V" : row.decoder_source;
    EXPECT_EQ(expected_decoder, ReadText(decoder, u"Source"));
    EXPECT_EQ(row.usage_after, ReadDword(u"SOFTWARE\\Ventry Networks\\Halvora", u"MachineUsage"));
    // The restart runs detached from the producer, so its call can arrive after
    // ConfigurationDataChanged has returned. A row with a restart waits long for one call; a row
    // without one waits briefly to notice a call that should not come. The 10000 in the expected
    // text is the restart's own delay and not this wait.
    const auto calls = qz::testing::RecordedServiceHelperCalls(row.restart ? 1 : 0, row.restart ? 10000 : 200);
    EXPECT_EQ(row.restart ? std::vector<std::string>{"restart Halvora 10000"} : std::vector<std::string>{}, calls);
    if (row.check) row.check(LoggedSince(row_logged_, 0));
    EXPECT_EQ(S_OK, producer_->Stop());
    started_ = false;
    // A producer cannot be started a second time, so it is released here and the next row begins
    // with a new one.
    producer_ = nullptr;
  }
}

// A change of the usage and then a change of the configuration alone, with the rewrite written and refused: the
// later change reloads the factories either way. A refused rewrite is recorded, the change still reloads, each
// later change tries the rewrite again, and once the writes go through the keys are written (the old receiver's
// settings carried from the first try, whose key that try deleted) and the service restarts into them.
TEST_F(MachineUsageTest, ALaterChangeReloadsTheFactoriesWhetherTheRewriteWasWrittenOrRefused) {
  constexpr DWORD kRefused = 0xC0001084u, kSwitched = 0x40002080u;
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "rewrite refused" : "rewrite written");
    Arrange(Receiver("DSR4200V", 1111), 0u, "2");
    ASSERT_EQ(S_OK, Start()) << Describe(ThreadFailure());
    // Declared outside the changes because the refusal has to last through two of them; it is
    // lifted before the third.
    std::optional<qz::testing::RefusedRegistryWrites> refuse;
    if (refused) refuse.emplace(std::vector<std::string>{"MachineUsage"});
    // Takes the log position before each call and returns just the items of that change, so the
    // counts below do not add up over the changes. The call must return S_OK even when the write
    // is refused.
    auto change = [&] {
      const size_t from = logger_.Items().size();
      EXPECT_EQ(S_OK, producer_.As<IQZConfigurationEvents>()->ConfigurationDataChanged())
          << Describe(ThreadFailure());
      return LoggedSince(from, 0);
    };
    auto usage = [] { return ReadDword(u"SOFTWARE\\Ventry Networks\\Halvora", u"MachineUsage"); };

    std::vector<qz::testing::ItemRecord> logged = change();  // the usage changed
    EXPECT_EQ(refused ? 1u : 0u, Only(logged, kRefused).size());
    // With the rewrite written, this first change switches no factories, since the service is
    // about to restart.
    EXPECT_EQ(refused ? 1u : 0u, Only(logged, kSwitched).size()) << "refused: the change reloads";
    EXPECT_EQ(refused ? 0u : 2u, usage());
    const std::vector<std::string> restarted = {"restart Halvora 10000"};
    EXPECT_EQ(refused ? std::vector<std::string>{} : restarted,
              qz::testing::RecordedServiceHelperCalls(refused ? 0 : 1, refused ? 200 : 10000));

    logged = change();  // a change of the configuration alone
    // Where the rewrite was written, the registry already says 2, so this is a plain reload. Where
    // it was refused, the registry still says 0 against the configured 2, so the rewrite is tried
    // and recorded once more before the factories reload.
    EXPECT_EQ(1u, Only(logged, kSwitched).size()) << "the factories reload";
    EXPECT_EQ(refused ? 1u : 0u, Only(logged, kRefused).size()) << "the rewrite is tried again";

    if (refused) {
      refuse.reset();
      logged = change();  // the writes go through
      EXPECT_EQ(0u, Only(logged, kRefused).size());
      EXPECT_EQ(0u, Only(logged, kSwitched).size()) << "the service restarts into the new keys";
      EXPECT_EQ(2u, usage());
      // The first try already deleted the DSR4200V key, so this last try can no longer read 1111
      // from the registry. The producer must have kept it in between; otherwise the record's
      // default of 1290000 would stand here.
      EXPECT_EQ(1111u, ReadDword(Device(u"DSR4200V Primary"), u"Frequency")) << "carried from the first try";
      EXPECT_EQ(u"<no key>", ReadText(Device(u"DSR4200V"), u"CLSID"));
      // The whole list is compared, so the two refused tries must not have asked for a restart of
      // their own.
      EXPECT_EQ(restarted, qz::testing::RecordedServiceHelperCalls(1));
    }
    EXPECT_EQ(S_OK, producer_->Stop());
    started_ = false;
    producer_ = nullptr;
  }
}

}  // namespace
}  // namespace producertest
