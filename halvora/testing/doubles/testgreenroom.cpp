/*
 * Shares its state through a shared_ptr, so a test that keeps its own copy can still read the
 * state after the green room is gone.
 */
#include "halvora/testing/testgreenroom.h"

namespace qz::testing {

TestGreenRoom::TestGreenRoom(std::shared_ptr<TestGreenRoomState> state) : state_(std::move(state)) {}
TestGreenRoom::~TestGreenRoom() = default;

}  // namespace qz::testing
