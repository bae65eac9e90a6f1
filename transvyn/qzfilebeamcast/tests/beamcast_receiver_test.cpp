// The receiver's checks before anything is made, its fragment list at start, and a failed move.
#include "transvyn/testing/beamcasttesting.h"

namespace {

using namespace qz::testing;

// Builds a configured receiver without running it; each test calls Run itself. The defaults
// describe a 4096 byte file in 1024 byte fragments, so four fragments numbered 0 to 3.
std::unique_ptr<RecordingReceiver> Receiver(std::shared_ptr<RecordingSite> site, std::u16string destination,
                                            uint64_t size = 4096, int32_t fragment = 1024) {
  auto receiver = std::make_unique<RecordingReceiver>(std::move(site));
  receiver->remote_address.SetAddress(u"127.0.0.1");  // unicast on loopback: nothing to join
  receiver->local_address.SetAddress(u"127.0.0.1");
  receiver->destination_path = std::move(destination);
  receiver->file_size = size;
  receiver->fragment_size = fragment;
  return receiver;
}

// Every case must make Run fail with its own code and leave the disk as it was, whether the path,
// a symbol in it or the sizes are at fault.
TEST(BeamcastReceiver, UnsafeInputsAreRefusedBeforeAnythingIsMade) {
  // Loop expands to text that holds %Loop% again, so its expansion can never come to an end. Out
  // expands to a path with no drive letter, which shows that the root check applies to the
  // expanded text and not just to what was typed.
  SetUpSite("[HKEY_LOCAL_MACHINE\\Software\\Ventry Networks\\Transvyn\\FileRx\\Paths]\n"
            "\"Loop\"=\"%Loop%\\\\x\"\n"
            "\"Out\"=\"/etc\"\n");
  const std::string outside = qz::testing::SandboxDir() + "/outside";
  std::filesystem::create_directories(outside);
  // By its text, D:\media\link\x.bin lies under the media root. Only following the link shows that
  // it leads to the outside directory, so a purely textual check would let this case through.
  std::filesystem::create_symlink(outside, DriveD() + "/media/link");
  struct Case {
    const char* what;
    std::u16string destination;
    uint64_t size;
    int32_t fragment;
    uint32_t code;
  };
  // The size cases reach the limits from different sides: 1 << 50 bytes in 1024 byte fragments
  // would be 1 << 40 fragments, while kMaxFragmentCount + 1 bytes in fragments of one byte is
  // exactly one fragment too many.
  const Case cases[] = {
      {"dot-dot inside", u"D:\\media\\..\\..\\etc\\passwd", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"bare dot-dot", u"D:\\media\\..", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"bare dot", u"D:\\media\\.", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"empty bare name", u"D:\\media\\", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"absolute POSIX path", u"/etc/cron.d/job", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"symbol to a POSIX path", u"%Out%\\passwd", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"link out of the root", u"D:\\media\\link\\x.bin", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"unknown drive", u"Q:\\x.bin", 4096, 1024, qz::beam::kPathOutsideRoot},
      {"self-referencing symbol", u"%Loop%\\x.bin", 4096, 1024, 0xC0003027},
      {"unclosed symbol", u"%Media\\x.bin", 4096, 1024, 0xC0003027},
      {"huge file size", u"D:\\media\\x.bin", 1ull << 50, 1024, qz::beam::kTransferSizeRefused},
      {"fragment size 0", u"D:\\media\\x.bin", 4096, 0, qz::beam::kTransferSizeRefused},
      {"negative fragment size", u"D:\\media\\x.bin", 4096, -5, qz::beam::kTransferSizeRefused},
      {"fragment above the buffers", u"D:\\media\\x.bin", 4096, 2048, qz::beam::kTransferSizeRefused},
      {"too many fragments", u"D:\\media\\x.bin", (uint64_t{qz::beam::kMaxFragmentCount} + 1), 1,
       qz::beam::kTransferSizeRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto site = std::make_shared<RecordingSite>();
    auto receiver = Receiver(site, c.destination, c.size, c.fragment);
    EXPECT_TRUE(FAILED(receiver->Run()));
    EXPECT_EQ(receiver->RunFailure().code, c.code);
    ASSERT_FALSE(receiver->RunFailure().params.empty());
    // The exact HRESULT is pinned for refused paths only; the other refusals just have to be
    // failures with the right code.
    if (c.code == qz::beam::kPathOutsideRoot) {
      EXPECT_EQ(receiver->RunFailure().hr, E_ACCESSDENIED);
    }
    // A default-constructed directory_iterator is the end iterator, so equality means the inbound
    // directory holds no entry.
    EXPECT_EQ(std::filesystem::directory_iterator(DriveD() + "/inbound"), std::filesystem::directory_iterator());
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    // A completion before the bitmask exists only tells the service.
    receiver->Stop();
    EXPECT_TRUE(site->packet_files.empty());
    EXPECT_TRUE(site->deleted.empty());
  }
}

// Plants a fragment list and an inbound file before Run and checks whether the receiver resumes
// from them or starts over with every fragment missing.
TEST(BeamcastReceiver, FragmentListCountsOnlyWhenItFitsTheTransfer) {
  SetUpSite();
  // This receiver is never run and only supplies the inbound path, so it needs no site. The path
  // has to come out the same for the receiver made in the loop, or that one would not find the
  // planted files.
  const std::string inbound = InboundFileOf(*Receiver(nullptr, u"D:\\media\\x.bin"));
  struct Case {
    const char* what;
    uint32_t list_size;     // fragments of the list on disk
    uint64_t inbound_size;  // bytes of the inbound file on disk
    bool resumed;
  };
  // The transfer is 4096 / 1024 = 4 fragments. A list of 5 or an inbound file of 100 bytes
  // therefore cannot belong to it, and a list_size of 0 selects the unreadable list below.
  const Case cases[] = {
      {"matching list and file", 4, 4096, true},
      {"list of another size", 5, 4096, false},
      {"inbound file of another size", 4, 100, false},
      {"unreadable list", 0, 4096, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qz::beam::FragmentMask mask;
    mask.Init(c.list_size);
    // Clearing a bit marks that fragment as received, so a resumed receiver must miss 0, 2 and 3
    // but not 1.
    mask.Clear(1);
    if (c.list_size) {
      ASSERT_EQ(qz::beam::WriteCompoundFile(inbound + ".frags", u"Frags", mask.Save()), S_OK);
    } else {
      // 700 equal bytes do not form a compound file, so reading the list fails before any count
      // can be compared.
      WriteWholeFile(inbound + ".frags", std::vector<uint8_t>(700, 0xD0));
    }
    WriteWholeFile(inbound, std::vector<uint8_t>(c.inbound_size, 1));
    auto site = std::make_shared<RecordingSite>();
    auto receiver = Receiver(site, u"D:\\media\\x.bin");
    ASSERT_EQ(receiver->Run(), S_OK);
    const std::vector<uint32_t> expected =
        c.resumed ? std::vector<uint32_t>{0, 2, 3} : std::vector<uint32_t>{0, 1, 2, 3};
    EXPECT_EQ(receiver->MissingFragments(), expected);
    // A list that does not fit is reported once and removed during Run, yet Run still succeeds; a
    // fitting list stays on disk.
    EXPECT_EQ(receiver->CountOf(qz::beam::kStaleFragmentList), c.resumed ? 0u : 1u);
    EXPECT_EQ(std::filesystem::exists(inbound + ".frags"), c.resumed);
    receiver->Stop();
    // Stopped incomplete: the list is written again and reported.
    EXPECT_EQ(ListedMissing(inbound + ".frags", 4), receiver->MissingFragments());
    // The next case must find only the files it plants itself.
    std::filesystem::remove(inbound + ".frags");
    std::filesystem::remove(inbound);
  }
}

// Two receivers with the same properties follow each other: the first cannot move its file, and
// the second picks up what was left and completes the move.
TEST(BeamcastReceiver, FailedMoveKeepsTheFileForTheNextReceiver) {
  SetUpSite();
  auto site = std::make_shared<RecordingSite>();
  // An empty file is complete at once; its destination directory does not exist yet.
  auto first = Receiver(site, u"D:\\media\\later\\empty.bin", 0);
  ASSERT_EQ(first->Run(), S_OK);
  // The failed move is logged but does not fail Run, and the receiver still reports itself
  // finished.
  EXPECT_EQ(first->CountOf(0xC0003023), 1u);
  EXPECT_TRUE(site->deleted.empty());
  EXPECT_EQ(site->finished.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(first->InboundFile()));
  // A list of zero fragments is written even for an empty file, beside the inbound file that stays
  // for the next receiver.
  EXPECT_EQ(ListedMissing(first->FragmentListPath(), 0), std::vector<uint32_t>{});
  first->Stop();

  // Creating the directory removes the only obstacle, so the second Run can succeed with an
  // otherwise equal receiver.
  std::filesystem::create_directories(DriveD() + "/media/later");
  auto second = Receiver(site, u"D:\\media\\later\\empty.bin", 0);
  second->defragment_flag = true;
  ASSERT_EQ(second->Run(), S_OK);
  EXPECT_TRUE(std::filesystem::exists(DriveD() + "/media/later/empty.bin"));
  EXPECT_FALSE(std::filesystem::exists(second->InboundFile()));
  EXPECT_FALSE(std::filesystem::exists(second->FragmentListPath()));
  EXPECT_EQ(site->deleted, std::vector<std::u16string>{u"empty.bin"});
  // Defragmented once, still inbound, and only when its destination's directory was there to take it.
  EXPECT_EQ(site->defragmented, std::vector<std::string>{second->InboundFile()});
  EXPECT_EQ(second->CountOf(0x3058), 1u);
  // The count covers both receivers, since they share one site: one finish after the failed move
  // and one after the good one.
  EXPECT_EQ(site->finished.size(), 2u);
  second->Stop();
}

// Arrival commands run as one procedure call with bound values; a file name that looks like SQL stays a
// value, and anything that is not one plain call is refused and logged.
TEST(BeamcastReceiver, ArrivalCommandsRunAsBoundCalls) {
  SetUpSite();
  auto db = SetUpSiteDatabase();
  struct Case {
    const char* what;
    std::u16string destination;
    std::u16string command;
    std::u16string recorded;  // file_path of the arrival row; empty: no row and the command refused
  };
  // The third name would end the string literal and drop the table if it were pasted into the SQL
  // text. Bound as a value, it must come back from the row unchanged, quote and semicolons
  // included.
  const Case cases[] = {
      {"plain", u"D:\\media\\a.bin", u"exec usp_file_arrived '%file%'", u"D:\\media\\a.bin"},
      {"without exec, named value", u"D:\\media\\b.bin", u"usp_file_arrived @file_path = '%file%'",
       u"D:\\media\\b.bin"},
      {"a quote and a drop in the file name", u"D:\\media\\it's; drop table file_arrival; --",
       u"exec usp_file_arrived '%file%'", u"D:\\media\\it's; drop table file_arrival; --"},
      {"a second statement", u"D:\\media\\c.bin", u"exec usp_file_arrived 'x'; drop table file_arrival", u""},
      {"plain SQL", u"D:\\media\\d.bin", u"delete from file_arrival", u""},
      {"qualified procedure", u"D:\\media\\e.bin", u"exec sqlite_master.usp_file_arrived 'x'", u""},
      {"unknown symbol", u"D:\\media\\f.bin", u"exec usp_file_arrived '%Nowhere%'", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows of the previous case would spoil the count below.
    db->ExecuteText(u"DELETE FROM file_arrival");
    auto site = std::make_shared<RecordingSite>();
    site->use_database = true;
    // An empty file is complete at once: its completion runs inside Run.
    auto receiver = Receiver(site, c.destination, 0);
    receiver->arrival_command = c.command;
    ASSERT_EQ(receiver->Run(), S_OK);
    ASSERT_EQ(site->Finished(), 1u);
    auto rows = db->ExecuteText(u"SELECT file_path FROM file_arrival").sets.at(0).rows;
    // A refused command costs only the command: Run and the completion have already been checked
    // as successful, and what remains is one log entry and no call.
    if (c.recorded.empty()) {
      EXPECT_TRUE(rows.empty());
      EXPECT_TRUE(site->arrival_calls.empty());
      EXPECT_EQ(receiver->CountOf(0xC0003035), 1u);
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0].AsText(), c.recorded);
      EXPECT_EQ(receiver->CountOf(0xC0003035), 0u);
    }
    receiver->Stop();
  }
  // The query throws if one of the cases managed to drop the table.
  EXPECT_NO_THROW(db->ExecuteText(u"SELECT COUNT(*) FROM file_arrival"));
}

}  // namespace
