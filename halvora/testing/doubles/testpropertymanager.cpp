/*
 * Defines TestPropertyManager's constructor and destructor, both defaulted, out of line.
 */
#include "halvora/testing/testpropertymanager.h"

namespace qz::testing {

TestPropertyManager::TestPropertyManager() = default;
TestPropertyManager::~TestPropertyManager() = default;

}  // namespace qz::testing
