/*
 * Stores the take and stage manager as given, without calling either during construction.
 */
#include "halvora/testing/testgridact.h"

namespace qz::testing {

TestGridAct::TestGridAct(IQZTake* take, IQZStageManager* stageManager) : take_(take), stage_manager_(stageManager) {}
TestGridAct::~TestGridAct() = default;

}  // namespace qz::testing
