/*
 * Defines TestMpegDecoder's defaulted constructor and destructor; neither runs code of its own.
 */
#include "halvora/testing/testdevices.h"

namespace qz::testing {

TestMpegDecoder::TestMpegDecoder() = default;
TestMpegDecoder::~TestMpegDecoder() = default;

}  // namespace qz::testing
