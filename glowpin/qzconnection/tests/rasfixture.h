// What the dial-up connection's tests share: the fake process logger, the virtual clock, a connection key
// with its settings, a modem, and helpers to run a blocking call while the clock is driven.
#pragma once

#include "glowpin/testing/raslines.h"
#include "coqzrasconnection.h"

#include "base/clock.h"
#include "base/statefiles.h"
#include "com/errorinfo.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"
#include "ras/ras.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/wait.h"
#include "testing/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace qzconntest {

using namespace std::chrono_literals;

inline constexpr char16_t kKey[] = u"SOFTWARE\\Ventry Networks\\GlowpinAgent\\Connections\\Office";
inline constexpr char16_t kNumber[] = u"5551000";
inline constexpr char kPassword[] = "Dial-Pw-4417";
inline constexpr char16_t kPassword16[] = u"Dial-Pw-4417";

// The nine states of a dial that connects.
inline const std::vector<std::u16string> kNineStates = {u"0", u"1", u"2", u"3", u"4", u"5", u"14", u"18", u"0x2000"};

class RasConnectionTest : public ::testing::Test {
 public:
  RasConnectionTest() : source_(clock_) {}

  void SetUp() override {
    qz::ras::testing::SetDevices({u"MODEM|Test Modem"});
    WriteSettings();
    state_event_ = CreateEventW(nullptr, FALSE, FALSE, qz::conn::kConnStateEvent);
    ASSERT_NE(nullptr, state_event_);
  }

  void TearDown() override {
    qz::ras::testing::HangUpOwnLines();
    if (state_event_) CloseHandle(state_event_);
  }

  // The connection's settings key with every required value.
  static void WriteSettings() {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
    for (const char16_t* optional : {u"Script", u"Primary DNS", u"Secondary DNS", u"Primary WINS", u"Secondary WINS"}) {
      RegDeleteValueW(key.Get(), optional);
    }
    qz::RegWriteString(key.Get(), u"Name", u"Office");
    qz::RegWriteString(key.Get(), u"Phone Number", kNumber);
    qz::RegWriteString(key.Get(), u"User Name", u"agent");
    qz::RegWriteString(key.Get(), u"Password", kPassword16);
    qz::RegWriteString(key.Get(), u"Domain", u"SITE");
  }

  static void SetValue(const char16_t* name, DWORD value) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
    qz::RegWriteDword(key.Get(), name, value);
  }

  static void DeleteValue(const char16_t* name) {
    qz::ScopedRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS));
    RegDeleteValueW(key.Get(), name);
  }

  // A number that answers with these states and accepts the connection's credentials.
  static void Answer(const std::vector<std::u16string>& states, DWORD step_ms = 200, DWORD hang_up_polls = 1,
                     DWORD drop_after_ms = 0) {
    qz::ras::testing::SetNumber(kNumber, {.states = states,
                                          .step_ms = step_ms,
                                          .user = u"agent",
                                          .password = kPassword16,
                                          .drop_after_ms = drop_after_ms,
                                          .hang_up_polls = hang_up_polls});
  }

  qz::ComPtr<CoQZRASConnection> NewConnection() {
    qz::ComPtr<CoQZRASConnection> c;
    EXPECT_EQ(S_OK, CoQZRASConnection::CreateObject(&c));
    if (c) {
      EXPECT_EQ(S_OK, c->Create(kKey));
    }
    return c;
  }

  // Runs call on a thread of its own while the virtual clock follows whatever waits on it, `step` at a time;
  // the call's result.
  template <class Call>
  HRESULT OnClock(Call call, std::chrono::milliseconds step = 1000ms, const std::function<void()>& between = {}) {
    std::atomic<bool> done{false};
    HRESULT hr = E_UNEXPECTED;
    call_item_ = nullptr;
    std::thread caller([&] {
      hr = call();
      GetErrorInfo(0, &call_item_);  // the caller's error info stays with its thread: keep it for the test
      done = true;
    });
    const bool ended = qz::testing::WaitUntil(
        [&] {
          if (between) between();
          // The call and every walking dial wait on the clock before it moves: a walk that has not yet
          // started its next wait would otherwise see the clock run ahead of it.
          const size_t waiters = 1 + qz::ras::testing::RunningWalks();
          if (!done && clock_.WaitForTimedWaiters(waiters, 20ms) && !done) clock_.Advance(step);
          return done.load();
        },
        120s);
    caller.join();
    EXPECT_TRUE(ended);
    return hr;
  }

  // The error info the last call on the clock left on its thread, as an item record.
  qz::testing::ItemRecord CallItem() {
    EXPECT_TRUE(call_item_) << "the call left no error info";
    if (!call_item_) return {};
    qz::ComPtr<IQZErrorInfo> item = call_item_.As<IQZErrorInfo>();
    EXPECT_TRUE(item);
    return item ? qz::testing::ReadItem(item) : qz::testing::ItemRecord{};
  }

  // Moves the clock on until the connection's line has dropped (its drop time passed); false when it did not.
  bool DriveUntilDropped(CoQZRASConnection* c) {
    return qz::testing::WaitUntil([&] {
      RASCONNSTATUSW status{};
      status.dwSize = sizeof(status);
      if (RasGetConnectStatusW(c->Handle(), &status) == 0 && status.rasconnstate == RASCS_Disconnected) return true;
      if (clock_.WaitForTimedWaiters(1, 20ms)) clock_.Advance(30s);
      return false;
    });
  }

  // Virtual milliseconds since the clock was made.
  uint64_t VirtualMs() { return qz::MonotonicNanos() / 1000000; }

  std::vector<qz::testing::ItemRecord> Items() {
    std::vector<qz::testing::ItemRecord> records;
    const auto items = logger_.Items();
    for (size_t i = items_from_; i < items.size(); ++i) records.push_back(qz::testing::ReadItem(items[i].As<IQZErrorInfo>()));
    return records;
  }

  std::vector<DWORD> Codes() {
    std::vector<DWORD> codes;
    for (const auto& r : Items()) codes.push_back(r.code);
    return codes;
  }

  bool StateEventSet() { return WaitForSingleObject(state_event_, 0) == WAIT_OBJECT_0; }


  // Items() and Codes() from now on only.
  void ItemsFromNow() { items_from_ = logger_.Items().size(); }

  // No item of the logger, record of the layer or byte of its store holds the password.
  void ExpectNoPasswordAnywhere() {
    for (const auto& item : Items()) {
      for (const auto& [name, value] : item.params) EXPECT_EQ(std::u16string::npos, value.find(kPassword16)) << name.size();
      for (const auto& c : item.contexts) EXPECT_EQ(std::u16string::npos, c.description.find(kPassword16));
    }
    for (const auto& call : qz::ras::testing::Calls()) EXPECT_EQ(std::string::npos, call.detail.find(kPassword));
    for (const char* file : {"/ras/ras.db", "/ras/ras.db-wal"}) {
      const std::string bytes = qz::testing::ReadWholeFile(qz::StateDirectory() + file);
      EXPECT_EQ(std::string::npos, bytes.find(kPassword)) << file;
    }
  }

  qz::VirtualClock clock_;
  qz::ScopedTimeSource source_;
  qz::testing::ScopedFakeLogger logger_;
  HANDLE state_event_ = nullptr;
  size_t items_from_ = 0;            // Items() and Codes() start at this item of the logger
  qz::ComPtr<IErrorInfo> call_item_;  // what the last OnClock call left on its thread
};

}  // namespace qzconntest
