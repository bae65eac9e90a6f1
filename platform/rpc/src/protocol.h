// The frames two processes exchange on a connection. Every frame is a 32-bit little-endian length (of what
// follows it), a one-byte kind and the kind's body, each field written field by field:
//
//   Hello    u16 version, u32 server process id            server -> client, once, when the peer is allowed
//   Refused  i32 HRESULT                                     server -> client, once, then the server closes
//   Call     u32 call id, u64 object id, GUID iid, u16 method, home list, the [in] values
//   Reply    u32 call id, i32 HRESULT, home list, u32 size of the [out] values, the [out] values, the error info
//   Release  u64 object id, u32 count                       the sender drops count references it held
//
// A home list (u16 count, then u64 object ids) names the receiver's own objects that the message passes back
// to it; the receiver keeps them in its export table until it has read the message, so a Release the sender
// sends right after the message cannot take them away first.
//
// Object ids name entries of the receiver's export table; id 0 is the process's activator, which hands out
// the class objects published by CoRegisterClassObject. Method 0xFFFF of any object asks whether the object
// answers the call's iid (a remote QueryInterface).
#pragma once

#include <cstdint>

namespace qz::rpc {

enum class FrameKind : uint8_t { kHello = 1, kRefused = 2, kCall = 3, kReply = 4, kRelease = 5 };

inline constexpr uint16_t kProtocolVersion = 1;
inline constexpr uint32_t kFrameHeaderSize = 5;
inline constexpr uint32_t kMaxFrameSize = 64u * 1024 * 1024;

inline constexpr uint64_t kActivatorId = 0;
inline constexpr uint16_t kActivatorGetClassObject = 1;  // in: CLSID, IID; out: the class object as IID
inline constexpr uint16_t kActivatorCreateInstance = 2;  // in: CLSID, IID; out: a new instance as IID
inline constexpr uint16_t kMethodQueryInterface = 0xFFFF;

// Interface references in a message: a one-byte kind, then the kind's fields.
enum class RefKind : uint8_t {
  kNull = 0,
  kSenderObject = 1,    // u64 id in the sender's export table, GUID iid; one reference passes to the receiver
  kReceiverObject = 2,  // u64 id in the receiver's own export table, GUID iid (its object comes home)
  kByValue = 3,         // u32 size, the object's CLSID and persisted state (OleSaveToStream form)
};

}  // namespace qz::rpc
