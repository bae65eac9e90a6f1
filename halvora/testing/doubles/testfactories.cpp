/*
 * Emits the enumerator over factory objects and builds the costume and actor factories, the latter
 * around a caller's maker function.
 */
#include "halvora/testing/testfactories.h"

// Stands outside qz::testing because an explicit instantiation has to appear in a namespace that
// encloses its template.
template class QZEnumXXXXImpl<IQZEnumFactoryObjects, qz::testing::CLSID_TestEnumFactoryObjects, IUnknown*,
                              QZEnumInterfacePolicy<IUnknown>>;

namespace qz::testing {

TestCostumeFactory::TestCostumeFactory() = default;
TestCostumeFactory::~TestCostumeFactory() = default;

// Whatever the maker captures must outlive its calls: Stage in basictesting.h passes a lambda that
// captures this to look up a row's CLSID.
TestActorFactory::TestActorFactory(Maker maker) : maker_(std::move(maker)) {}
TestActorFactory::~TestActorFactory() = default;

}  // namespace qz::testing
