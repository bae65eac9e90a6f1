// Connection points: cookies and their reuse, the sink check of Advise, the container's map, enumerations,
// and the lifetimes of sinks and container.
#include "com/connpoint.h"

#include "com/callcontext.h"

#include <gtest/gtest.h>

#include <vector>

// Exercises connection points from the side of both the container and its sinks. Source exposes
// two points through its map and fires one of them from Ping, Sink records what reaches it and can
// disconnect itself during the event, and DeadSink and NotASink give Advise something to refuse.
// The fixture holds a Source and its ITestEvents point, each with a reference of its own, and the
// lifetime test depends on the order in which these are let go. Cookies equal slot numbers counted
// from 1, so several tests write them as plain numbers.
QZ_INTERFACE(ITestEvents, IUnknown, "6F1A0101-0000-4000-8000-000000000001") {
  virtual HRESULT OnPing(LONG value) = 0;
};
QZ_INTERFACE(ITestOtherEvents, IUnknown, "6F1A0102-0000-4000-8000-000000000001") {
  virtual HRESULT OnOther() = 0;
};
QZ_INTERFACE(ITestSource, IUnknown, "6F1A0103-0000-4000-8000-000000000001") {
  virtual HRESULT Ping(LONG value) = 0;
};

namespace {

int g_sources_alive = 0;
int g_sinks_alive = 0;

class Source : public qz::ComClass<Source, ITestSource, IConnectionPointContainer> {
 public:
  Source() { ++g_sources_alive; }
  ~Source() override { --g_sources_alive; }

  HRESULT Ping(LONG value) override {
    // A sink may call Unadvise from inside OnPing, so the loop relies on Connections() giving a
    // list that such a call does not disturb. The results of OnPing are dropped, and a sink that
    // fails does not keep the later ones from being called.
    for (auto& c : events_.Connections()) c.sink->OnPing(value);
    return S_OK;
  }

  // The order here is the order in which EnumConnectionPoints lists the points: ITestEvents first,
  // then ITestOtherEvents.
  QZ_CONNECTION_POINT_MAP(&events_, &other_)
  qz::ConnectionPoint<ITestEvents> events_{this};
  qz::ConnectionPoint<ITestOtherEvents> other_{this};
};

class NoPoints : public qz::ComClass<NoPoints, IConnectionPointContainer> {
 public:
  QZ_CONNECTION_POINT_MAP()
};

class Sink : public qz::ComClass<Sink, ITestEvents> {
 public:
  Sink() { ++g_sinks_alive; }
  ~Sink() override { --g_sinks_alive; }
  HRESULT OnPing(LONG value) override {
    received.push_back(value);
    // The event is recorded first, so the one that makes the sink leave still counts. The pointer
    // holds no reference, since the point already holds the sink and a counted pointer back would
    // form a cycle; the test has to keep the point alive meanwhile.
    if (point_to_leave) point_to_leave->Unadvise(cookie_to_leave);
    return S_OK;
  }
  std::vector<LONG> received;
  IConnectionPoint* point_to_leave = nullptr;  // when set, the sink unadvises itself from inside the event
  DWORD cookie_to_leave = 0;
};

// A sink whose query fails with a code of its own, as a peer that has gone away does.
class DeadSink : public qz::ComClass<DeadSink, IUnknown> {
 public:
  // The class lists nothing beyond IUnknown, so the query for ITestEvents made by Advise ends up
  // here and gets this code in place of E_NOINTERFACE.
  HRESULT QueryInterfaceExtra(REFIID, void**) { return RPC_E_DISCONNECTED; }
};

// An object that is not a sink for ITestEvents at all.
class NotASink : public qz::ComClass<NotASink, ITestOtherEvents> {
 public:
  HRESULT OnOther() override { return S_OK; }
};

template <class T>
qz::ComPtr<T> Make() {
  // Returns the concrete class and not an interface, so tests can reach members such as received
  // and events_ directly.
  qz::ComPtr<T> p;
  EXPECT_EQ(S_OK, T::CreateObject(&p));
  return p;
}

// The container reference is dropped on return. The caller is left with the point, which keeps its
// container alive by itself.
qz::ComPtr<IConnectionPoint> PointOf(IUnknown* source, REFIID iid) {
  qz::ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(S_OK, source->QueryInterface(IID_IConnectionPointContainer, container.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(S_OK, container->FindConnectionPoint(iid, &point));
  return point;
}

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared before the Source is made, so that g_sources_alive is 1 when the test body starts.
    g_sources_alive = g_sinks_alive = 0;
    source_ = Make<Source>();
    point_ = PointOf(source_->GetUnknown(), IID_ITestEvents);
    ASSERT_TRUE(point_);
  }
  DWORD Advise(IUnknown* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(S_OK, point_->Advise(sink, &cookie));
    return cookie;
  }
  qz::ComPtr<Source> source_;
  qz::ComPtr<IConnectionPoint> point_;
};

TEST_F(ConnectionPointTest, CookiesStartAtOneAndFreedSlotsAreReused) {
  auto a = Make<Sink>(), b = Make<Sink>(), c = Make<Sink>(), d = Make<Sink>();
  EXPECT_EQ(1u, Advise(a->GetUnknown()));
  EXPECT_EQ(2u, Advise(b->GetUnknown()));
  EXPECT_EQ(3u, Advise(c->GetUnknown()));

  // Slot 2 is freed and d takes it, although slot 4 would be next in line. Then 3 and 1 are freed,
  // and the next two sinks get 1 and 3, the lowest free slot each time.
  EXPECT_EQ(S_OK, point_->Unadvise(2));
  EXPECT_EQ(2u, Advise(d->GetUnknown())) << "the first free slot is taken again";
  EXPECT_EQ(S_OK, point_->Unadvise(3));
  EXPECT_EQ(S_OK, point_->Unadvise(1));
  EXPECT_EQ(1u, Advise(c->GetUnknown()));
  EXPECT_EQ(3u, Advise(a->GetUnknown()));
}

TEST_F(ConnectionPointTest, UnadviseOfACookieThatNamesNoSinkFails) {
  auto a = Make<Sink>();
  DWORD cookie = Advise(a->GetUnknown());
  // With one sink connected the cookie is 1, so this tries 0, which is not handed out, 2, which is
  // not in use, and the largest DWORD.
  for (DWORD bad : {0u, cookie + 1, 0xFFFFFFFFu}) EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(bad)) << bad;
  EXPECT_EQ(S_OK, point_->Unadvise(cookie));
  EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(cookie)) << "a cookie works once";
}

TEST_F(ConnectionPointTest, AdviseChecksTheSinkAnswersTheOutgoingInterface) {
  auto not_a_sink = Make<NotASink>();
  // Starts at a value other than 0, so the check below shows that a refused Advise clears the
  // cookie.
  DWORD cookie = 99;
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, point_->Advise(not_a_sink->GetUnknown(), &cookie));
  EXPECT_EQ(0u, cookie);

  auto dead = Make<DeadSink>();
  EXPECT_EQ(RPC_E_DISCONNECTED, point_->Advise(dead->GetUnknown(), &cookie)) << "other failures pass through";
  EXPECT_EQ(E_POINTER, point_->Advise(nullptr, &cookie));

  // The refused ones took no slot.
  auto sink = Make<Sink>();
  EXPECT_EQ(1u, Advise(sink->GetUnknown()));
}

TEST_F(ConnectionPointTest, FiringCallsEverySinkInConnectionOrderOutsideTheLock) {
  auto a = Make<Sink>(), b = Make<Sink>();
  DWORD ca = Advise(a->GetUnknown());
  Advise(b->GetUnknown());
  // a leaves from inside its own event: the firing must not hold the sink list while it calls out.
  a->point_to_leave = point_.Get();
  a->cookie_to_leave = ca;
  // The first firing reaches a, which disconnects itself, and still goes on to b. The second finds
  // b alone, so a ends with 5 and b with 5 and 6.
  source_->Ping(5);
  source_->Ping(6);
  EXPECT_EQ((std::vector<LONG>{5}), a->received);
  EXPECT_EQ((std::vector<LONG>{5, 6}), b->received);
}

TEST_F(ConnectionPointTest, SinksLiveWhileConnectedAndTheContainerWhilePointsAreHeld) {
  {
    auto a = Make<Sink>();
    Advise(a->GetUnknown());
  }
  EXPECT_EQ(1, g_sinks_alive) << "the point holds the sink";
  EXPECT_EQ(S_OK, point_->Unadvise(1));
  EXPECT_EQ(0, g_sinks_alive);

  {
    auto b = Make<Sink>();
    Advise(b->GetUnknown());
  }
  source_.Reset();
  EXPECT_EQ(1, g_sources_alive) << "a held connection point keeps its container";
  qz::ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(S_OK, point_->GetConnectionPointContainer(&back));
  // back holds the Source as well, so both it and point_ have to go before the count can reach 0.
  // Dropping point_ then destroys the Source, and with it the connection to b.
  back.Reset();
  point_.Reset();
  EXPECT_EQ(0, g_sources_alive);
  EXPECT_EQ(0, g_sinks_alive) << "the container's end releases the sinks still connected";
}

TEST_F(ConnectionPointTest, EnumConnectionsListsSinksWithCookiesInSlotOrder) {
  auto a = Make<Sink>(), b = Make<Sink>(), c = Make<Sink>();
  Advise(a->GetUnknown());
  Advise(b->GetUnknown());
  Advise(c->GetUnknown());
  point_->Unadvise(1);
  Advise(c->GetUnknown());  // back into slot 1

  qz::ComPtr<IEnumConnections> e;
  ASSERT_EQ(S_OK, point_->EnumConnections(&e));
  // Room for four while three are connected, so the call comes up short. The sinks in slots 1, 2
  // and 3 are c, b and c again: one object may be connected twice under different cookies.
  CONNECTDATA got[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, e->Next(4, got, &fetched)) << "fewer than asked";
  ASSERT_EQ(3u, fetched);
  EXPECT_EQ(1u, got[0].dwCookie);
  EXPECT_TRUE(qz::IsSameObject(got[0].pUnk, c->GetUnknown()));
  EXPECT_EQ(2u, got[1].dwCookie);
  EXPECT_TRUE(qz::IsSameObject(got[1].pUnk, b->GetUnknown()));
  EXPECT_EQ(3u, got[2].dwCookie);
  for (ULONG i = 0; i < fetched; ++i) got[i].pUnk->Release();  // the receiver owns the references

  // Later changes are not seen by an enumeration already made; clones start where their original is.
  point_->Unadvise(2);
  // The enumeration still has its three entries although slot 2 is now empty. Skipping two leaves
  // the one with cookie 3, which the clone returns. Over the live list of two, the same skip would
  // have left nothing.
  EXPECT_EQ(S_OK, e->Reset());
  EXPECT_EQ(S_OK, e->Skip(2));
  qz::ComPtr<IEnumConnections> clone;
  ASSERT_EQ(S_OK, e->Clone(&clone));
  EXPECT_EQ(S_OK, clone->Next(1, got, nullptr));
  EXPECT_EQ(3u, got[0].dwCookie);
  got[0].pUnk->Release();
  EXPECT_EQ(S_FALSE, clone->Skip(1));
  // The clone ran to its end without moving the original. Back at the start the original has three
  // entries, fewer than the five to be skipped.
  e->Reset();
  EXPECT_EQ(S_FALSE, e->Skip(5));
}

// A subscription belongs to whoever made it. Calls another process makes on the point (as the call layer marks
// them: the caller's account and process, the point as the object called) end and list only their own, whichever
// account calls, root's included; the process that holds the point ends any, also while it serves another process's
// call on some other object of its own (a relay dropping a subscriber whose process is gone while it sends).
TEST_F(ConnectionPointTest, AnotherProcessEndsAndSeesOnlyItsOwnSubscriptions) {
  // Takes the identity by value and fills in the object being called, so one identity can serve
  // for calls on the point and on the container.
  const auto on = [](qz::CallerIdentity id, const void* callee) {
    id.callee = callee;
    return id;
  };
  const qz::CallerIdentity automation{4100, 47402, 47400, true};  // a site account's subscriber
  // The last row shares its second and third values with automation and differs in the first, the
  // process. It shows that belonging to the same account is not enough to end a subscription.
  struct Account {
    const char* who;
    qz::CallerIdentity id;
  } accounts[] = {
      {"root", {4101, 0, 0, true}},
      {"the service account", {4102, 47401, 47400, true}},
      {"another site account", {4103, 47403, 47400, true}},
      {"an operator", {4104, 47500, 47400, true}},
      {"a local user", {4105, 47600, 47600, true}},
      {"another process of the subscriber's account", {4106, 47402, 47400, true}},
  };
  auto sink = Make<Sink>(), kept = Make<Sink>();
  DWORD cookie = 0, kept_cookie = 0;
  {
    // Both subscriptions are made inside this scope and so belong to automation. The scope has to
    // end before the loop sets up the other callers.
    const qz::CallerScope scope(on(automation, point_.Get()));
    cookie = Advise(sink->GetUnknown());
    kept_cookie = Advise(kept->GetUnknown());
  }
  for (const Account& a : accounts) {
    SCOPED_TRACE(a.who);
    const qz::CallerScope scope(on(a.id, point_.Get()));
    // A cookie of someone else's gives the same answer as one that names no sink, so the caller
    // cannot tell the two apart.
    EXPECT_EQ(CONNECT_E_NOCONNECTION, point_->Unadvise(cookie));
    auto own = Make<Sink>();
    const DWORD mine = Advise(own->GetUnknown());
    qz::ComPtr<IEnumConnections> e;
    ASSERT_EQ(S_OK, point_->EnumConnections(&e));
    // Large enough for all three subscriptions that exist here, so a count of 1 comes from the
    // filtering and not from lack of room.
    CONNECTDATA got[4] = {};
    ULONG fetched = 0;
    e->Next(4, got, &fetched);
    ASSERT_EQ(1u, fetched) << "its own subscription alone";
    EXPECT_EQ(mine, got[0].dwCookie);
    got[0].pUnk->Release();
    // Frees slot 3 for the next caller in the list, and leaves automation's two subscriptions as
    // the only ones after the loop.
    EXPECT_EQ(S_OK, point_->Unadvise(mine));
  }
  source_->Ping(5);
  EXPECT_EQ((std::vector<LONG>{5}), sink->received) << "nobody else ended the subscription";
  {
    const qz::CallerScope scope(on(automation, point_.Get()));
    EXPECT_EQ(S_OK, point_->Unadvise(cookie)) << "its subscriber ends it";
  }
  {
    // The caller is again a foreign process, but the object it called is the Source and not the
    // point. Unadvise therefore counts as the container's own act and may end automation's
    // subscription.
    const qz::CallerScope scope(on(accounts[3].id, source_.Get()));  // an operator's call on the container
    EXPECT_EQ(S_OK, point_->Unadvise(kept_cookie)) << "the container's own code ends any";
  }
  EXPECT_EQ(0u, source_->events_.ConnectionCount());
}

TEST(ConnectionPointContainer, FindsItsPointsByInterfaceAndListsThemInMapOrder) {
  auto source = Make<Source>();
  qz::ComPtr<IConnectionPointContainer> container = source.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);

  for (const IID* iid : {&IID_ITestEvents, &IID_ITestOtherEvents}) {
    qz::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(S_OK, container->FindConnectionPoint(*iid, &point));
    IID answered{};
    EXPECT_EQ(S_OK, point->GetConnectionInterface(&answered));
    EXPECT_EQ(*iid, answered);
    qz::ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(S_OK, point->GetConnectionPointContainer(&back));
    EXPECT_TRUE(qz::IsSameObject(back, container));
    EXPECT_TRUE(point.As<IConnectionPoint>());
    EXPECT_FALSE(point.As<IConnectionPointContainer>()) << "a point is an object of its own";
  }

  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
  // Source implements ITestSource itself but has no connection point for it, so the lookup has to
  // go by the map and not by the object's own interfaces.
  EXPECT_EQ(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_ITestSource, &none));
  EXPECT_EQ(nullptr, none);

  qz::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, container->EnumConnectionPoints(&points));
  // One place more than there are points, so Next reports S_FALSE with two fetched. Both pointers
  // carry references, which are released at the end.
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  EXPECT_EQ(S_FALSE, points->Next(3, got, &fetched));
  ASSERT_EQ(2u, fetched);
  IID first{}, second{};
  got[0]->GetConnectionInterface(&first);
  got[1]->GetConnectionInterface(&second);
  EXPECT_EQ(IID_ITestEvents, first);
  EXPECT_EQ(IID_ITestOtherEvents, second);
  got[0]->Release();
  got[1]->Release();
}

TEST(ConnectionPointContainer, AContainerWithoutPointsFindsNothing) {
  auto empty = Make<NoPoints>();
  IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(CONNECT_E_NOCONNECTION, empty->FindConnectionPoint(IID_ITestEvents, &none));
  EXPECT_EQ(nullptr, none);
  qz::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(S_OK, empty->EnumConnectionPoints(&points));
  IConnectionPoint* got = nullptr;
  // Starts at 7 so that the 0 expected below must have been written by Next.
  ULONG fetched = 7;
  EXPECT_EQ(S_FALSE, points->Next(1, &got, &fetched));
  EXPECT_EQ(0u, fetched);
}

}  // namespace
