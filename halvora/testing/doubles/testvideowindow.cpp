/*
 * Defines TestVideoWindow's defaulted constructor and destructor out of line.
 */
#include "halvora/testing/testvideowindow.h"

namespace qz::testing {

TestVideoWindow::TestVideoWindow() = default;
TestVideoWindow::~TestVideoWindow() = default;

}  // namespace qz::testing
