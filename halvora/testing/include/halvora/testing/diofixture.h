// A digital I/O card for the tests of the devices built on its pins: a simulated SeaIO board "card" with
// three ports, a QZSeaIO device on it with pins 1 to 16 mapped to bits 0 to 15, registered as "DIO" in a
// test engine root's diagnostics registry. Levels are read and set through qz::dio. Header-only; the test
// links QZSeaIO, QZDiagnostics, qzdigitalio and halvoratestdoubles (the engine root's).
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "dio/dio.h"
#include "idl/halvora.h"
#include "idl/halvora/dio.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "halvora/testing/testengineroot.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

class DIOFixture {
 public:
  static constexpr const char16_t* kCardKey = u"SOFTWARE\\Ventry Networks\\Test\\Devices\\DIO";

  DIOFixture() {
    {
      qz::ScopedRegKey board;
      EXPECT_EQ(ERROR_SUCCESS, board.Create(HKEY_LOCAL_MACHINE, (std::u16string(qz::dio::kBoardsKey) + u"\\card").c_str(),
                                            KEY_ALL_ACCESS));
      qz::RegWriteString(board.Get(), u"Kind", u"SeaIO");
      qz::RegWriteDword(board.Get(), u"Card Number", 0);
      qz::RegWriteDword(board.Get(), u"Ports", 3);
      qz::ScopedRegKey key, map;
      EXPECT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kCardKey, KEY_ALL_ACCESS));
      EXPECT_EQ(ERROR_SUCCESS, map.Create(key.Get(), u"PinMap", KEY_ALL_ACCESS));
      for (int pin = 1; pin <= 16; ++pin) qz::RegWriteDword(map.Get(), qz::ToUtf16(std::to_string(pin)).c_str(), pin - 1);
    }
    EXPECT_EQ(S_OK, TestEngineRoot::CreateObject(&root));
    EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZSeaIO, &card, CLSCTX_INPROC_SERVER));
    EXPECT_EQ(S_OK, card->Initialize(const_cast<LPWSTR>(kCardKey), root->GetUnknown()));
    EXPECT_EQ(S_OK, root->Diagnostics()->AddObject(u"DIO", card.Get()));
  }
  ~DIOFixture() {
    root->Diagnostics()->ReleaseAllObjects();
    card->Destroy();
  }

  // The level of a pin's line (pin p is bit p - 1).
  static int Level(int pin) { return qz::dio::GetLevel(u"card", pin - 1).value_or(-1); }
  static void Drive(int pin, int level) { ASSERT_TRUE(qz::dio::SetLevel(u"card", pin - 1, level)); }

  qz::ComPtr<TestEngineRoot> root;
  qz::ComPtr<IQZDevice> card;
};

}  // namespace qz::testing
