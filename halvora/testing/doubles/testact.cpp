/*
 * Stores the take and stage manager without checking them; Stage in basictesting.h passes null for
 * both.
 */
#include "halvora/testing/testact.h"

namespace qz::testing {

TestAct::TestAct(IQZTake* take, IQZStageManager* stageManager) : take_(take), stage_manager_(stageManager) {}
TestAct::~TestAct() = default;

}  // namespace qz::testing
