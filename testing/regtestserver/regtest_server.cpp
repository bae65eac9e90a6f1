// qzregistry_testserver: one class with a versioned ProgID, a version-independent ProgID and a category.
#include "com/exports.h"
#include "com/objectmap.h"
#include "regtest_server.h"

namespace {

// Builds a small COM component whose one class carries its registration details in kClassInfo and
// whose one method gives a fixed result.
constexpr qz::CategoryInfo kCategories[] = {{CATID_RegTestObjects, u"Registry Test Objects"}};

class CoRegTestThing : public qz::ComClass<CoRegTestThing, IRegTestThing> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_RegTestThing,
      .progid = u"QZRegTest.Thing.1",
      .version_independent_progid = u"QZRegTest.Thing",
      .description = u"RegTestThing Class",
      .threading_model = qz::ThreadingModel::kBoth,
      .categories = kCategories,
  };
  // Depends on no state, so every object gives the same result; value must point to a LONG.
  HRESULT Answer(LONG* value) override {
    *value = 42;
    return S_OK;
  }
};

}  // namespace

QZ_OBJECT_ENTRY(CoRegTestThing)
QZ_IMPLEMENT_DLL_EXPORTS()
