// The TCP file receiver with its log reports kept for the test (in place of the logger), stopped when it goes.
#pragma once

#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"
#include "transvyn/testing/beamcasttesting.h"

namespace qz::testing {

using RecordingTcpReceiver = Recording<qz::beam::QZFileReceiverTCP>;

}  // namespace qz::testing
