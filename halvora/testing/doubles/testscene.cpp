/*
 * Stores the act it is given as an IUnknown; construction does not query it.
 */
#include "halvora/testing/testscene.h"

namespace qz::testing {

TestScene::TestScene(IUnknown* act) : act_(act) {}
TestScene::~TestScene() = default;

}  // namespace qz::testing
