/*
 * Defines TestProducer's defaulted constructor and destructor; factories are set afterwards, as
 * Stage in basictesting.h does.
 */
#include "halvora/testing/testproducer.h"

namespace qz::testing {

TestProducer::TestProducer() = default;
TestProducer::~TestProducer() = default;

}  // namespace qz::testing
