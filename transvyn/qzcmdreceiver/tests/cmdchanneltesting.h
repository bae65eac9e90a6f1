// The command channel as the channel's tests set it up: a command receiver and a command transmitter on
// loopback for one group and port, commands sent through the transmitter, and a barrier that waits until the
// receiver has handled everything sent before it.
#pragma once

#include "transvyn/testing/beamcasttesting.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "idl/transvyn.h"
#include "testing/files.h"
#include "testing/wait.h"

#include <chrono>
#include <string>

namespace channeltest {

// A command receiver listening on loopback `port` for `group`, and a command transmitter sending to it, both
// running (under ASSERT_NO_FATAL_FAILURE).
inline void StartChannel(const char16_t* group, uint16_t port, qz::ComPtr<IQZCommand>& receiver,
                         qz::ComPtr<IQZCmdTransmitter>& transmitter) {
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZCmdReceiver, &receiver, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IQZSocketProperties> rx;
  ASSERT_EQ(S_OK, receiver->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&rx)));
  ASSERT_EQ(S_OK, rx->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, rx->put_LocalPort(port));
  ASSERT_EQ(S_OK, rx->put_RemoteAddress(qz::Bstr(group)));
  ASSERT_EQ(S_OK, receiver->Run());

  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZCmdTransmitter, &transmitter, CLSCTX_INPROC_SERVER));
  qz::ComPtr<IQZSocketProperties> tx;
  ASSERT_EQ(S_OK, transmitter->QueryInterface(IID_IQZSocketProperties, reinterpret_cast<void**>(&tx)));
  ASSERT_EQ(S_OK, tx->put_LocalAddress(qz::Bstr(u"127.0.0.1")));
  ASSERT_EQ(S_OK, tx->put_RemoteAddress(qz::Bstr(group)));
  ASSERT_EQ(S_OK, tx->put_RemotePort(port));
  ASSERT_EQ(S_OK, transmitter->Run());
}

// Sends `command` through the transmitter. On a busy machine the transmitter's buffers may all still be out:
// it is asked again until one is back.
inline HRESULT SendCommand(IQZCmdTransmitter* transmitter, IUnknown* command) {
  qz::ComPtr<IQZCommand> cmd;
  EXPECT_EQ(S_OK, command->QueryInterface(IID_IQZCommand, reinterpret_cast<void**>(&cmd)));
  EXPECT_EQ(S_OK, transmitter->put_Command(cmd.Get()));
  HRESULT hr = E_FAIL;
  qz::testing::WaitUntil([&] { return (hr = transmitter->Send()) != static_cast<HRESULT>(0xC0040400); },
                         std::chrono::seconds(10));
  return hr;
}

// Sends a reboot with the marker `delay` and waits until the machine log at `machine_log` records it: the
// receiver handles datagrams one at a time, in order, so everything sent before it has been handled by then.
inline void Barrier(IQZCmdTransmitter* transmitter, const std::string& machine_log, int delay, int timeout_ms) {
  qz::ComPtr<IQZRebootCmd> reboot;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZRebootCmd, &reboot, CLSCTX_INPROC_SERVER));
  ASSERT_EQ(S_OK, reboot->put_Delay(delay));
  ASSERT_EQ(S_OK, SendCommand(transmitter, reboot.Get()));
  const std::string line = "delay=" + std::to_string(delay) + " ";
  ASSERT_TRUE(qz::testing::WaitUntil([&] { return qz::testing::ReadWholeFile(machine_log).find(line) != std::string::npos; }, std::chrono::milliseconds(timeout_ms)));
}

}  // namespace channeltest
