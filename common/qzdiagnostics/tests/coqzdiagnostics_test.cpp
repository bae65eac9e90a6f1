// The diagnostics registry through its interfaces: entries and their references, names compared by code unit,
// nested names through registries that owners aggregate, snapshot enumerations (also while another thread adds
// and removes entries), the item container's results, argument errors, who may change a registry from another
// process, and registration.
#include "base/statefiles.h"
#include "base/utf.h"
#include "com/callcontext.h"
#include "com/activation.h"
#include "com/itemcontainer.h"
#include "com/marshal.h"
#include "idl/halvora.h"
#include "idl/qzcommon.h"
#include "testing/sitecallers.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "registry/classes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern "C" HRESULT DllRegisterServer();  // QZDiagnostics', which the test program links

namespace {

using qz::testing::ItemRecord;

// Checks with EXPECT because the ASSERT macros need a function that returns void. After a failed
// creation the result is therefore null and the calling test goes on with it.
qz::ComPtr<IQZDiagnostics> NewRegistry() {
  qz::ComPtr<IQZDiagnostics> registry;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZDiagnostics, &registry, CLSCTX_INPROC_SERVER));
  return registry;
}

// A plain object to enter: answers IQZObjectDescription with its label.
class Thing : public qz::ComClass<Thing, IQZObjectDescription> {
 public:
  // The label is what tells one object from another after it has been through a registry, since
  // the tests compare labels and not pointers.
  explicit Thing(std::u16string label) : label_(std::move(label)) {}
  HRESULT GetDescription(BSTR* out) override { return qz::Bstr(label_).CopyTo(out); }

 private:
  std::u16string label_;
};

// The returned pointer holds the one reference a new Thing has. The RefCount checks below start
// from that 1: after one AddObject the count is 2, and after a snapshot of that registry it is 3.
qz::ComPtr<Thing> NewThing(const char16_t* label) {
  qz::ComPtr<Thing> thing;
  EXPECT_EQ(S_OK, Thing::CreateObject(&thing, label));
  return thing;
}

// An owner that aggregates a registry and answers IQZDiagnostics as its own (with error info), as the stage
// manager does.
class Owner : public qz::ComClass<Owner, IQZObjectDescription, ISupportErrorInfo> {
 public:
  // Passing this object's controlling unknown makes the registry part of the owner. COM lets an
  // aggregated object be asked only for IID_IUnknown at creation, and what comes back is the
  // registry's own unknown, the one that does not delegate to the owner.
  HRESULT FinalConstruct() {
    return CoCreateInstance(CLSID_QZDiagnostics, GetControllingUnknown(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                            inner_.ReleaseAndGetVoidAddress());
  }
  // Gives up the reference the owner holds on the aggregated registry, and with it the registry's
  // hold on its entries.
  void FinalRelease() { inner_ = nullptr; }
  // Forwards this one interface only, so the registry's other interfaces cannot be reached through
  // the owner. The pointer handed out counts its references on the owner and answers IUnknown with
  // the owner's identity, which the nested-names test checks with IsSameObject.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    return iid == IID_IQZDiagnostics ? inner_->QueryInterface(iid, ppv) : E_NOINTERFACE;
  }
  HRESULT GetDescription(BSTR* out) override { return qz::Bstr(u"owner").CopyTo(out); }
  // Callers ask this before they read error information for an interface. Through an aggregate
  // they reach the owner's ISupportErrorInfo, not the registry's, so the owner has to answer for
  // the interface it forwards.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == IID_IQZDiagnostics ? S_OK : S_FALSE; }

 private:
  qz::ComPtr<IUnknown> inner_;  // the aggregated registry's own unknown
};

// A null pointer or an object without IQZObjectDescription gives "?", a label no test uses, so a
// wrong object shows up as a failed comparison instead of a crash.
std::u16string LabelOf(IUnknown* object) {
  qz::ComPtr<IQZObjectDescription> described;
  if (!object || FAILED(object->QueryInterface(&described))) return u"?";
  qz::Bstr text;
  described->GetDescription(&text);
  return text.ToU16();
}

// Holds copies of the name and label, so an entry stays valid after its element has been freed.
struct Entry {
  std::u16string name;
  std::u16string label;
};

// Every entry an enumeration gives, one at a time, releasing each element.
std::vector<Entry> Enumerate(IQZEnumObjects* e) {
  std::vector<Entry> entries;
  for (;;) {
    tagQZOBJECTDATA data{};
    // Starts at a value other than zero, so the check after the last element proves that Next
    // wrote the zero itself.
    ULONG fetched = 7;
    HRESULT hr = e->Next(1, &data, &fetched);
    // Any result but S_OK ends the loop, so a failing enumeration cannot run on forever; the
    // EXPECT then tells a plain end (S_FALSE) from an error.
    if (hr != S_OK) {
      EXPECT_EQ(S_FALSE, hr);
      EXPECT_EQ(0u, fetched);
      return entries;
    }
    // The label has to be read before FreeElems, which releases the element's reference on the
    // object and may be the last one to do so.
    entries.push_back({data.wszName, LabelOf(data.pIUnknown)});
    e->FreeElems(1, &data);
  }
}

// Takes a new snapshot for each call. If none can be made, the list is empty and the failed EXPECT
// has already marked the test.
std::vector<Entry> Enumerate(IQZDiagnostics* registry) {
  qz::ComPtr<IQZEnumObjects> e;
  EXPECT_EQ(S_OK, registry->EnumObjects(&e));
  return e ? Enumerate(e) : std::vector<Entry>{};
}

std::vector<std::u16string> Names(const std::vector<Entry>& entries) {
  std::vector<std::u16string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

// ---- entries --------------------------------------------------------------------------------------------------

TEST(Diagnostics, EntriesHoldOneReferenceAndNamesAreCaseSensitive) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  qz::ComPtr<Thing> upper = NewThing(u"upper"), lower = NewThing(u"lower"), other = NewThing(u"other");
  ASSERT_EQ(S_OK, registry->AddObject(u"alpha", lower));
  ASSERT_EQ(S_OK, registry->AddObject(u"Alpha", upper));
  // One reference is the test's own and one is the entry's.
  EXPECT_EQ(2u, upper->RefCount());

  // A name already entered keeps its object; the refused one gains no reference.
  EXPECT_EQ(E_FAIL, registry->AddObject(u"Alpha", other));
  // The failed call leaves its error item on this thread, and it is taken at once so that a later
  // check cannot read it by mistake. The first context is where the error arose.
  ItemRecord refused = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001023u, refused.code);
  EXPECT_EQ(u"Inserting", refused.contexts.at(0).description);
  EXPECT_EQ(u"Alpha", refused.Param(u"NAME"));
  EXPECT_EQ(1u, other->RefCount());

  qz::ComPtr<IQZObjectDescription> got;
  ASSERT_EQ(S_OK, registry->GetObject(u"Alpha", IID_IQZObjectDescription, got.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"upper", LabelOf(got));
  // Reusing the pointer releases the object it held, so from here on it counts towards "lower" and
  // no longer towards "upper".
  ASSERT_EQ(S_OK, registry->GetObject(u"alpha", IID_IQZObjectDescription, got.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"lower", LabelOf(got));
  // Without this the pointer would still hold "lower", and the count checked after
  // ReleaseAllObjects would be 2 instead of 1.
  got = nullptr;

  // Upper-case letters have the lower code units, so Alpha comes first.
  EXPECT_EQ((std::vector<std::u16string>{u"Alpha", u"alpha"}), Names(Enumerate(registry)));

  ASSERT_EQ(S_OK, registry->ReleaseObject(u"Alpha"));
  EXPECT_EQ(1u, upper->RefCount());
  EXPECT_EQ(E_FAIL, registry->ReleaseObject(u"Alpha"));
  EXPECT_EQ(0xC0001024u, qz::testing::TakeThreadItem().code);

  ASSERT_EQ(S_OK, registry->ReleaseAllObjects());
  EXPECT_EQ(1u, lower->RefCount());
  EXPECT_EQ(S_OK, registry->ReleaseAllObjects()) << "on an empty registry too";
  EXPECT_EQ(E_FAIL, registry->GetObject(u"alpha", IID_IUnknown, got.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(0xC0001025u, qz::testing::TakeThreadItem().code);

  // The registry's end gives back what it still holds.
  ASSERT_EQ(S_OK, registry->AddObject(u"last", other));
  EXPECT_EQ(2u, other->RefCount());
  // This is the last reference on the registry, so it is destroyed with "last" still entered, and
  // the count of "other" falls from 2 to 1.
  registry = nullptr;
  EXPECT_EQ(1u, other->RefCount());
}

// ---- nested names ---------------------------------------------------------------------------------------------

TEST(Diagnostics, NestedNamesReachIntoTheRegistriesOfEntries) {
  // root: "Stage" (an owner aggregating a registry) holding "Green Room" (an owner) holding "Track 1";
  // root: "Pool", a plain object; "Stage/Green Room" also entered literally under that name.
  qz::ComPtr<IQZDiagnostics> root = NewRegistry();
  qz::ComPtr<Owner> stage, green_room;
  ASSERT_EQ(S_OK, Owner::CreateObject(&stage));
  ASSERT_EQ(S_OK, Owner::CreateObject(&green_room));
  qz::ComPtr<IQZDiagnostics> stage_registry = stage.As<IQZDiagnostics>();
  qz::ComPtr<IQZDiagnostics> green_room_registry = green_room.As<IQZDiagnostics>();
  ASSERT_TRUE(stage_registry && green_room_registry);
  // Entering either pointer therefore enters the same object. This is why looking up "Stage" can
  // answer IQZObjectDescription, which the owner implements, while a nested name can go on through
  // IQZDiagnostics.
  EXPECT_TRUE(qz::IsSameObject(stage_registry, stage.Get()->GetUnknown())) << "owner and registry are one object";
  ASSERT_EQ(S_OK, root->AddObject(u"Stage", stage_registry));
  ASSERT_EQ(S_OK, root->AddObject(u"Pool", NewThing(u"pool")));
  // Enters a name that contains the separator. The lookup of "Stage/Green Room" below still
  // expects "owner" and not "literal", so the nested path goes before an entry with the same whole
  // name.
  ASSERT_EQ(S_OK, root->AddObject(u"Stage/Green Room", NewThing(u"literal")));
  ASSERT_EQ(S_OK, stage_registry->AddObject(u"Green Room", green_room_registry));
  ASSERT_EQ(S_OK, green_room_registry->AddObject(u"Track 1", NewThing(u"track 1")));

  // Successful cases stop after the label, and the remaining members are then zero or empty. Among
  // the failures, "Stage/" hands an empty rest to the second registry, which refuses it as a
  // parameter, while "/Track 1" is not split at its leading slash and is looked up whole in the
  // root.
  struct Case {
    const char16_t* name;
    IID iid;
    HRESULT hr;
    std::u16string label;         // on success
    DWORD code;                   // on failure: the item's code
    std::u16string origin;        // its first context's description
    size_t contexts;              // how many contexts the chain has
    std::u16string param_name;    // a parameter that must be there
    std::u16string param_value;
  } cases[] = {
      {u"Stage/Green Room/Track 1", IID_IQZObjectDescription, S_OK, u"track 1"},
      {u"Stage/Green Room", IID_IQZObjectDescription, S_OK, u"owner"},
      {u"Stage", IID_IQZObjectDescription, S_OK, u"owner"},
      {u"Stage/", IID_IUnknown, E_INVALIDARG, {}, 0xC000100D, u"Checking Parameter", 2, u"PARAM", u"pwszName"},
      {u"/Track 1", IID_IUnknown, E_FAIL, {}, 0xC0001025, u"Finding Object", 1, u"NAME", u"/Track 1"},
      {u"Stage/Nobody", IID_IUnknown, E_FAIL, {}, 0xC0001025, u"Finding Object", 2, u"NAME", u"Nobody"},
      {u"Stage/Green Room/Track 2", IID_IUnknown, E_FAIL, {}, 0xC0001025, u"Finding Object", 3, u"NAME", u"Track 2"},
      {u"Pool/Anything", IID_IUnknown, E_NOINTERFACE, {}, 0xC0001005, u"Get Nested Object IQZDiagnostics", 1, u"IID",
       u"{DABA8004-1998-11D1-B9E5-00805FCD9693}"},
      {u"Pool", IID_IQZDiagnostics, E_NOINTERFACE, {}, 0xC0001005, u"Get User Interface Pointer", 1, u"IID",
       u"{DABA8004-1998-11D1-B9E5-00805FCD9693}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.name));
    qz::ComPtr<IUnknown> got;
    EXPECT_EQ(c.hr, root->GetObject(c.name, c.iid, got.ReleaseAndGetVoidAddress()));
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(c.label, LabelOf(got));
      continue;
    }
    // A failed lookup must leave the out pointer null.
    EXPECT_FALSE(got);
    ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    // Each registry that a nested lookup passed through adds one context to the error.
    // "Stage/Green Room/Track 2" fails in the third registry, which gives "Finding Object"
    // followed by two "Get Next Object" contexts, three in all. This is an ASSERT because the next
    // lines index the list.
    ASSERT_EQ(c.contexts, item.contexts.size());
    EXPECT_EQ(c.origin, item.contexts[0].description);
    for (size_t i = 1; i < item.contexts.size(); ++i) EXPECT_EQ(u"Get Next Object", item.contexts[i].description);
    EXPECT_EQ(c.param_value, item.Param(c.param_name));
  }

  // ReleaseObject takes the whole name: it removes the literal entry and leaves the nested one.
  ASSERT_EQ(S_OK, root->ReleaseObject(u"Stage/Green Room"));
  // The second release finds no entry with the whole name and fails, although the nested object of
  // that path still exists.
  EXPECT_EQ(E_FAIL, root->ReleaseObject(u"Stage/Green Room"));
  // Clears the item left by the expected failure.
  qz::testing::TakeThreadItem();
  qz::ComPtr<IUnknown> still;
  EXPECT_EQ(S_OK, root->GetObject(u"Stage/Green Room/Track 1", IID_IUnknown, still.ReleaseAndGetVoidAddress()));

  // Owners drop what they entered (the entries hold them).
  stage_registry->ReleaseAllObjects();
  green_room_registry->ReleaseAllObjects();
}

// ---- enumeration ----------------------------------------------------------------------------------------------

TEST(Diagnostics, EnumerationsAreSnapshotsHoldingTheirObjects) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  qz::ComPtr<IQZEnumObjects> empty;
  ASSERT_EQ(S_OK, registry->EnumObjects(&empty));
  tagQZOBJECTDATA data{};
  ULONG fetched = 9;
  EXPECT_EQ(S_FALSE, empty->Next(1, &data, &fetched));
  EXPECT_EQ(0u, fetched);

  qz::ComPtr<Thing> first = NewThing(u"first"), second = NewThing(u"second");
  ASSERT_EQ(S_OK, registry->AddObject(u"Director1", first));
  qz::ComPtr<IQZEnumObjects> before;
  ASSERT_EQ(S_OK, registry->EnumObjects(&before));
  EXPECT_EQ(3u, first->RefCount()) << "the test, the registry and the snapshot";
  ASSERT_EQ(S_OK, registry->AddObject(u"Director2", second));
  ASSERT_EQ(S_OK, registry->ReleaseObject(u"Director1"));

  // The snapshot neither sees the new entry nor loses the removed one, whose object it keeps alive.
  qz::ComPtr<IQZEnumObjects> clone;
  // Cloned before the original is read, so both begin at the first element. Reading the original
  // to its end must not move the clone, which still gives its one entry.
  ASSERT_EQ(S_OK, before->Clone(&clone));
  std::vector<Entry> seen = Enumerate(before);
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(u"Director1", seen[0].name);
  EXPECT_EQ(u"first", seen[0].label);
  EXPECT_EQ(1u, Enumerate(clone).size());
  before = nullptr;
  // The registry dropped its reference with ReleaseObject, so the two left are the test's and the
  // snapshot's. The original and its clone share that one snapshot reference and do not hold one
  // each.
  EXPECT_EQ(2u, first->RefCount()) << "the clone keeps the snapshot";
  clone = nullptr;
  EXPECT_EQ(1u, first->RefCount());

  // Several at once; the caller owns one reference per element until FreeElems.
  ASSERT_EQ(S_OK, registry->AddObject(u"Director3", first));
  qz::ComPtr<IQZEnumObjects> e;
  ASSERT_EQ(S_OK, registry->EnumObjects(&e));
  tagQZOBJECTDATA three[3];
  // The array starts uninitialised. InitElems sets each object pointer to null, so FreeElems can
  // be given all three elements although only two get filled.
  ASSERT_EQ(S_OK, e->InitElems(3, three));
  // Fewer elements than asked for is S_FALSE, not an error, and the fetched count says how many
  // are valid.
  EXPECT_EQ(S_FALSE, e->Next(3, three, &fetched));
  ASSERT_EQ(2u, fetched);
  EXPECT_EQ(std::u16string(u"Director2"), three[0].wszName);
  EXPECT_EQ(std::u16string(u"Director3"), three[1].wszName);
  EXPECT_EQ(nullptr, three[2].pIUnknown);
  // The four are the test, the registry, the snapshot and the element in the array. FreeElems
  // gives back the last of these, which leaves three.
  EXPECT_EQ(4u, first->RefCount());
  ASSERT_EQ(S_OK, e->FreeElems(3, three));
  EXPECT_EQ(3u, first->RefCount());
}

TEST(Diagnostics, LongNamesAreCutToSixtyThreeUnits) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  std::u16string name;
  // Seventy units are longer than the field. The letters repeat after 26, so the text varies along
  // its length and a cut in the wrong place would show.
  for (int i = 0; i < 70; ++i) name += static_cast<char16_t>(u'a' + i % 26);
  ASSERT_EQ(S_OK, registry->AddObject(name.c_str(), NewThing(u"long")));
  qz::ComPtr<IQZEnumObjects> e;
  ASSERT_EQ(S_OK, registry->EnumObjects(&e));
  tagQZOBJECTDATA data;
  // The filler proves that the enumeration writes the whole field: unit 63 must turn from # into
  // the terminator.
  std::fill(std::begin(data.wszName), std::end(data.wszName), u'#');
  // The COM enumerator rules allow a null fetched pointer when exactly one element is asked for.
  ASSERT_EQ(S_OK, e->Next(1, &data, nullptr));
  EXPECT_EQ(name.substr(0, 63), std::u16string(data.wszName));
  EXPECT_EQ(u'\0', data.wszName[63]);

  tagQZOBJECTDATA copy;
  std::fill(std::begin(copy.wszName), std::end(copy.wszName), u'#');
  ASSERT_EQ(S_OK, e->CopyElems(1, &data, &copy));
  // Compares all 64 units, terminator included, where a comparison of strings would stop at the
  // first zero.
  EXPECT_EQ(0, std::char_traits<char16_t>::compare(data.wszName, copy.wszName, 64));
  // The copy took its own reference on the object, so both elements have to be freed.
  e->FreeElems(1, &data);
  e->FreeElems(1, &copy);
}

TEST(Diagnostics, EnumeratingWhileAnotherThreadAddsAndRemoves) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  std::vector<std::u16string> names;
  std::vector<qz::ComPtr<Thing>> things;
  for (int i = 0; i < 16; ++i) {
    names.push_back(u"Device " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
    // Each object's label is the name it is entered under, so a reader can tell from a single
    // entry whether name and object belong together.
    things.push_back(NewThing(names.back().c_str()));
  }
  std::atomic<bool> done{false};
  // Round r enters name r mod 16 and releases the name five places on. "Device A" is entered in
  // round 0 and released in round 11, since (11 + 5) mod 16 is 0, so the table keeps changing
  // while it is read. The results are ignored because the first releases, such as that of "Device
  // F" in round 0, find nothing to remove.
  std::thread writer([&] {
    for (int round = 0; !done; ++round) {
      const size_t i = static_cast<size_t>(round) % names.size();
      registry->AddObject(names[i].c_str(), things[i]);
      registry->ReleaseObject(names[(i + 5) % names.size()].c_str());
    }
  });
  for (int pass = 0; pass < 500; ++pass) {
    std::vector<Entry> seen = Enumerate(registry);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].name, seen[i].label) << "an entry carries the object entered under its name";
      if (i > 0) {
        // Strictly less checks two things at once: the order, and that no name comes twice.
        EXPECT_LT(seen[i - 1].name, seen[i].name) << "in name order, each once";
      }
    }
  }
  // The writer's loop ends only on this flag, so it must be set before the join. The join in turn
  // must come before ReleaseAllObjects, or the writer could enter an object again after the table
  // was emptied.
  done = true;
  writer.join();
  ASSERT_EQ(S_OK, registry->ReleaseAllObjects());
  // Only the vector's own reference may be left; a higher count would mean that an entry or a
  // snapshot had leaked one.
  for (const auto& thing : things) EXPECT_EQ(1u, thing->RefCount()) << "every reference given back";
}

// ---- the item container ---------------------------------------------------------------------------------------

TEST(Diagnostics, ItemContainerFindsEntriesByName) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  ASSERT_EQ(S_OK, registry->AddObject(u"Producer", NewThing(u"producer")));
  qz::ComPtr<IOleItemContainer> container = registry.As<IOleItemContainer>();
  ASSERT_TRUE(container);
  // IOleItemContainer takes its names as pointers to writable characters, so string literals
  // cannot be passed directly.
  char16_t present[] = u"Producer";
  char16_t missing[] = u"Nobody";

  qz::ComPtr<IQZObjectDescription> got;
  EXPECT_EQ(S_OK, container->GetObject(present, BINDSPEED_INDEFINITE, nullptr, IID_IQZObjectDescription,
                                       got.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"producer", LabelOf(got));
  void* out = nullptr;
  // A missing name is MK_E_NOOBJECT here, the moniker result for it, whereas IQZDiagnostics
  // answers E_FAIL with an error item.
  EXPECT_EQ(MK_E_NOOBJECT, container->GetObject(missing, BINDSPEED_INDEFINITE, nullptr, IID_IUnknown, &out));
  EXPECT_EQ(E_NOINTERFACE, container->GetObject(present, BINDSPEED_INDEFINITE, nullptr, IID_IStream, &out));
  EXPECT_EQ(E_INVALIDARG, container->GetObject(nullptr, BINDSPEED_INDEFINITE, nullptr, IID_IUnknown, &out));
  EXPECT_EQ(E_INVALIDARG, container->GetObject(present, BINDSPEED_INDEFINITE, nullptr, IID_IUnknown, nullptr));
  // Borrows the address without taking a reference. The call has to be refused before it writes
  // the pointer.
  out = got.Get();
  EXPECT_EQ(E_INVALIDARG, container->GetObject(present, BINDSPEED_INDEFINITE, nullptr, IID_IUnknown, &out))
      << "the out pointer must come in empty";

  EXPECT_EQ(S_OK, container->IsRunning(present));
  EXPECT_EQ(MK_E_NOOBJECT, container->IsRunning(missing));
  EXPECT_EQ(E_INVALIDARG, container->IsRunning(nullptr));

  qz::ComPtr<IEnumUnknown> all;
  EXPECT_EQ(E_NOTIMPL, container->EnumObjects(OLECONTF_OTHERS, &all));
  EXPECT_EQ(E_NOTIMPL, container->LockContainer(TRUE));
  EXPECT_EQ(E_NOTIMPL, container->GetObjectStorage(present, nullptr, IID_IUnknown, &out));
  ULONG eaten = 0;
  qz::ComPtr<IMoniker> moniker;
  EXPECT_EQ(E_NOTIMPL, container->ParseDisplayName(nullptr, present, &eaten, &moniker));
}

// ---- refused arguments, registration --------------------------------------------------------------------------

TEST(Diagnostics, RefusedArgumentsNameTheArgument) {
  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  qz::ComPtr<Thing> thing = NewThing(u"x");
  void* out = nullptr;
  struct Case {
    const char* name;
    // The calls are kept as functions so that each one runs inside the loop, directly before its
    // error item is taken.
    std::function<HRESULT()> call;
    const char16_t* param;
  } cases[] = {
      {"AddObject without a name", [&] { return registry->AddObject(nullptr, thing); }, u"pwszName"},
      {"AddObject with an empty name", [&] { return registry->AddObject(u"", thing); }, u"pwszName"},
      {"AddObject without an object", [&] { return registry->AddObject(u"x", nullptr); }, u"pUnknown"},
      {"ReleaseObject with an empty name", [&] { return registry->ReleaseObject(u""); }, u"pwszName"},
      {"GetObject without a name", [&] { return registry->GetObject(nullptr, IID_IUnknown, &out); }, u"pwszName"},
      {"GetObject without an out pointer", [&] { return registry->GetObject(u"x", IID_IUnknown, nullptr); },
       u"ppvObject"},
      {"EnumObjects without an out pointer", [&] { return registry->EnumObjects(nullptr); }, u"ppEnumObjects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name "x" is never entered, so E_INVALIDARG for the null out pointer also shows that the
    // arguments are checked before the lookup, which would have given E_FAIL.
    EXPECT_EQ(E_INVALIDARG, c.call());
    ItemRecord item = qz::testing::TakeThreadItem();
    EXPECT_EQ(0xC000100Du, item.code);
    EXPECT_EQ(u"Checking Parameter", item.contexts.at(0).description);
    EXPECT_EQ(c.param, item.Param(u"PARAM"));
  }
  // None of the refused calls kept a reference on the object.
  EXPECT_EQ(1u, thing->RefCount());
}

// ---- callers from other processes --------------------------------------------------------------------------

// Another process's call reaches the registry with its caller (set by the call layer, as here). Entering and
// releasing entries is for root and the site's accounts: a member of the site's group (or anyone else the
// process admitted) is refused with E_ACCESSDENIED, one record naming its uid and the method, and the table as
// it was; everyone reads.
TEST(Diagnostics, OnlyTheSitesAccountsEnterAndReleaseEntriesFromAnotherProcess) {
  const qz::testing::ScopedSiteAccounts site({.site_group = false, .site_account_group = false});
  for (const qz::testing::SiteCallerCase& a : qz::testing::kSiteCallers) {
    SCOPED_TRACE(a.who);
    // A new logger and a new registry for each caller keep one caller's records and entries out of
    // the next one's checks.
    qz::testing::ScopedFakeLogger logger;
    qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
    qz::ComPtr<Thing> receiver = NewThing(u"receiver");
    qz::ComPtr<Thing> planted = NewThing(u"planted");
    // Has to come before the CallerScope below. After it, calls on this thread count as the other
    // process's, and for a refused caller this entry could not be made.
    ASSERT_EQ(S_OK, registry->AddObject(u"cmd:239.9.8.1:8001:0", receiver));  // the owner's own, in-process
    const qz::CallerScope caller(qz::testing::SiteCaller(a.uid));

    // Read by everyone.
    qz::ComPtr<IQZEnumObjects> objects;
    EXPECT_EQ(S_OK, registry->EnumObjects(&objects));
    qz::ComPtr<IUnknown> found;
    EXPECT_EQ(S_OK, registry->GetObject(u"cmd:239.9.8.1:8001:0", IID_IUnknown, found.ReleaseAndGetVoidAddress()));
    // The snapshot and the looked-up pointer each hold a reference on the receiver. Both must go
    // before the changes, or its final count could not be 1.
    found = nullptr;
    objects = nullptr;

    // The order matters for the callers who are allowed: "planted" is entered first, the owner's
    // entry is then released by name, and ReleaseAllObjects takes out "planted", which is what is
    // left.
    struct Change {
      const char16_t* method;
      std::function<HRESULT()> call;
    } changes[] = {
        {u"AddObject", [&] { return registry->AddObject(u"planted", planted); }},
        {u"ReleaseObject", [&] { return registry->ReleaseObject(u"cmd:239.9.8.1:8001:0"); }},
        {u"ReleaseAllObjects", [&] { return registry->ReleaseAllObjects(); }},
    };
    for (const Change& c : changes) {
      SCOPED_TRACE(qz::ToUtf8(c.method));
      // Counted anew before each call, so the checks below concern the records of this one call:
      // none if it was allowed, exactly one if it was refused.
      const size_t logged = logger.Records().size();
      const HRESULT hr = c.call();
      if (a.site) {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(logged, logger.Records().size());
        continue;
      }
      const ItemRecord item = qz::testing::ExpectCallerRefused(hr, a.uid, c.method);
      EXPECT_EQ(u"Caller not allowed", item.contexts.at(0).description);
      EXPECT_EQ(u"4242", item.Param(u"PID"));
      const std::vector<ItemRecord> records = logger.Records();
      ASSERT_EQ(logged + 1, records.size()) << "one record for each refusal";
      EXPECT_EQ(qz::kMsgCallerRefused, records.back().code);
      // The error item given to the caller and the logged record must name the same uid.
      EXPECT_EQ(item.Param(u"UID"), records.back().Param(u"UID"));
      EXPECT_EQ(c.method, records.back().Param(u"Method"));
    }
    if (a.site) {
      EXPECT_EQ(1u, receiver->RefCount()) << "released";
      EXPECT_EQ(1u, planted->RefCount()) << "entered, then released with the rest";
    } else {
      // The caller is still in force here, so this also shows that a refused caller can go on
      // reading, and that the two refused releases left the owner's entry in place.
      EXPECT_EQ(std::vector<std::u16string>{u"cmd:239.9.8.1:8001:0"}, Names(Enumerate(registry.Get())));
      EXPECT_EQ(1u, planted->RefCount()) << "never entered";
    }
  }
}

TEST(Diagnostics, RegistrationAndInterfaces) {
  // Must run first, because the lookup of the class by its ProgID relies on what registration
  // wrote.
  ASSERT_EQ(S_OK, DllRegisterServer());
  CLSID clsid{};
  EXPECT_EQ(S_OK, CLSIDFromProgID(u"QZCommon.QZDiagnostics", &clsid));
  EXPECT_EQ(CLSID_QZDiagnostics, clsid);

  qz::ComPtr<IQZDiagnostics> registry = NewRegistry();
  EXPECT_TRUE(registry.As<IMarshal>());
  qz::ComPtr<ISupportErrorInfo> support = registry.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZDiagnostics));
  // The item container reports by result codes alone, so it must not promise error items.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IOleItemContainer));
}

}  // namespace
