/*
 * Defines RecordingScene's defaulted constructor and destructor out of line, so both are emitted
 * here.
 */
#include "halvora/testing/recordingscene.h"

namespace qz::testing {

RecordingScene::RecordingScene() = default;
RecordingScene::~RecordingScene() = default;

}  // namespace qz::testing
