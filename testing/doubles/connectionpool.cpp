#include "testing/connectionpool.h"

namespace qz::testing {

TestConnectionPool::TestConnectionPool() = default;
TestConnectionPool::~TestConnectionPool() = default;

}  // namespace qz::testing
