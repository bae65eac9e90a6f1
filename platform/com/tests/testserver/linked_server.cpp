// qzcom_testlinked: a deliverable with one class that the test program links, so the class is in the
// process from the start.
#include "com/exports.h"
#include "com/objectmap.h"
#include "testserver.h"

namespace {

class CoTestLinkedThing : public qz::ComClass<CoTestLinkedThing, ITestServerThing> {
 public:
  static constexpr qz::ClassInfo kClassInfo{.clsid = CLSID_TestLinkedThing, .description = u"LinkedThing Class"};
  HRESULT LiveObjects(LONG* count) override {
    *count = qz::ThisModule().GetLockCount();
    return S_OK;
  }
};

}  // namespace

QZ_OBJECT_ENTRY(CoTestLinkedThing)
QZ_IMPLEMENT_DLL_EXPORTS()
