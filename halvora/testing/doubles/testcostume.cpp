/*
 * The attribute map is taken by value and moved in, so a caller that moves its map pays for no
 * copy.
 */
#include "halvora/testing/testcostume.h"

namespace qz::testing {

TestCostume::TestCostume() = default;
TestCostume::TestCostume(std::map<std::u16string, std::u16string> attributes) : attributes_(std::move(attributes)) {}
TestCostume::~TestCostume() = default;

}  // namespace qz::testing
