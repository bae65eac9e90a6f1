// qzcom_testserver: a deliverable with three classes (ordinary, singleton, not aggregatable) that the tests
// load at run time, as activation loads a component library.
#include "com/exports.h"
#include "com/objectmap.h"
#include "testserver.h"

#include <atomic>

namespace {

// Lives outside the template so that the three classes share one count; a static member of Thing
// would give each class its own. It is atomic, so objects may come and go on several threads.
std::atomic<LONG> g_live{0};

// Passes the final class on to ComClass, while the constructor and destructor keep the count for
// whichever class derives from it.
template <class Derived>
class Thing : public qz::ComClass<Derived, ITestServerThing> {
 public:
  Thing() { ++g_live; }
  ~Thing() override { --g_live; }
  HRESULT LiveObjects(LONG* count) override {
    *count = g_live.load();
    return S_OK;
  }
};

constexpr qz::CategoryInfo kCategories[] = {{CATID_TestServerObjects, u"Test Server Objects"}};

class CoTestServerThing : public Thing<CoTestServerThing> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_TestServerThing,
      .progid = u"QZTest.ServerThing.1",
      .version_independent_progid = u"QZTest.ServerThing",
      .description = u"ServerThing Class",
      .categories = kCategories,
  };
};

class CoTestServerSingleton : public Thing<CoTestServerSingleton> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_TestServerSingleton,
      .progid = u"QZTest.ServerSingleton",
      .description = u"ServerSingleton Class",
      .threading_model = qz::ThreadingModel::kBoth,
      .factory = qz::FactoryKind::kSingletonKeepsFailure,
      .aggregatable = false,
  };
};

// Has no progid, so its class information offers only the clsid to find it by.
class CoTestServerSolo : public Thing<CoTestServerSolo> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_TestServerSolo,
      .description = u"ServerSolo Class",
      .aggregatable = false,
  };
};

}  // namespace

// The entries stand in the same order as the class identifiers in testserver.h, which calls it the
// map order; keep the two in step.
QZ_OBJECT_ENTRY(CoTestServerThing)
QZ_OBJECT_ENTRY(CoTestServerSingleton)
QZ_OBJECT_ENTRY(CoTestServerSolo)
QZ_IMPLEMENT_DLL_EXPORTS()
