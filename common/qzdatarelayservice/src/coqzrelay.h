// CoQZRelay (Common.QZRelay.1): one named channel of the data relay. SendData passes its two values,
// unchanged, to OnSendData of every subscriber of the relay's one connection point (IQZRelayEvents), and returns
// when all have returned. The site's own subscribers (in this process, or of the accounts that serve) are called
// one after the other in connection order on the sender's thread. Operators' subscribers, whose calls each wait
// at most the call layer's limit, are called side by side on up to 16 threads of the send under one deadline
// (qz::rpc::SharedCallDeadline): so many each get the whole limit, the calls of any more share what is left of
// it, and however many an operator has, together they hold the sender no longer than that limit. Each thread
// passes its own copy of a value threads may not share (an object that travels by value, an array, what a
// reference points at); a value with objects inside an array is sent by the sender's thread alone, under the same
// deadline. As a send returns only when all its calls have, each subscriber sees one sender's texts in the order
// they were sent.
// Cookies are slot numbers from 1; a new subscriber takes the lowest free slot. A subscription is its
// subscriber's: another process's Unadvise ends only one it made itself (com/connpoint.h), so no caller drops
// another's, the automation channel's included.
//
// A subscriber whose call fails with a code whose low 16 bits are 1722, 1726 or 1727 (its process is gone),
// or with RPC_E_TIMEOUT (an operator's subscriber that did not answer within the call layer's limit, which
// records it), is unadvised and its failure is not reported: a subscriber never holds a sender for longer. A call
// the deadline left no time to send (others of the send held it, or their process read nothing) is given up
// unsent: its subscriber stays, misses that one text, and no failure is reported for it. Any other failure is
// remembered and the last one in connection order returned, after every subscriber was called.
// The fan-out calls the subscribers connected when it starts, from a snapshot taken under the object lock and
// called outside it, so a subscriber may Advise or Unadvise from inside OnSendData and concurrent SendData calls
// run side by side.
#pragma once

#include "com/bstr.h"
#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "idl/qzcommon.h"

#include <mutex>
#include <optional>
#include <string>

class CoQZRelay : public qz::ComClass<CoQZRelay, IQZRelay, IConnectionPointContainer, qz::FreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRelay,
      .progid = u"Common.QZRelay.1",
      .version_independent_progid = u"Common.QZRelay",
      .description = u"QZRelay Class",
      .typelib = LIBID_QZDataRelayService,
  };

  QZ_CONNECTION_POINT_MAP(&events_)

  // Set once by the relay server, before the relay is handed to anyone. A null name stays null.
  void SetName(BSTR name);

  // ---- IQZRelay ----------------------------------------------------------------------------------------
  HRESULT get_Name(BSTR* pVal) override;
  HRESULT SendData(VARIANT varSource, VARIANT varData) override;

 private:
  // Whether a result says that the subscriber's process is gone, or that it did not answer in time.
  static bool SubscriberGone(HRESULT hr);
  // Unadvises the subscriber, if the slot of `cookie` still holds it.
  void Drop(DWORD cookie, IQZRelayEvents* sink);

  qz::ConnectionPoint<IQZRelayEvents> events_{this};  // its sink list is guarded by the object lock
  std::optional<std::u16string> name_;                // written once before the relay is shared
};
