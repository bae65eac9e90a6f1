/*
 * Takes the act as a plain IUnknown and stores it without querying for an act interface.
 */
#include "halvora/testing/testgridscene.h"

namespace qz::testing {

TestGridScene::TestGridScene(IUnknown* act) : act_(act) {}
TestGridScene::~TestGridScene() = default;

}  // namespace qz::testing
