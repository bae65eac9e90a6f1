/*
 * Stores the scene, parent and sequence number as given; construction calls nothing on either
 * object.
 */
#include "halvora/testing/testactor.h"

namespace qz::testing {

TestActor::TestActor(IUnknown* scene, IUnknown* parent, LONG sequence)
    : scene_(scene), parent_(parent), sequence_(sequence) {}
TestActor::~TestActor() = default;

}  // namespace qz::testing
