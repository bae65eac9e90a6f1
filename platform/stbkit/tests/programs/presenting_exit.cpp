// Shows board 0's external input (the test card) on the display on the real clock, then returns from main
// without stopping the presenting thread or resetting the kit, as a program that simply ends does.
// The argument: how many frames to wait for first (default 3; 0 ends at once, while the presenting thread starts).
// Exits 0; 2 when the kit could not be set up, 3 when the frames did not come.
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "com/activation.h"
#include "com/object.h"
#include "ddraw/display.h"

#include <chrono>
#include <cstdlib>

using namespace std::chrono_literals;
using namespace qz::stbkit;

int main(int argc, char** argv) {
  if (FAILED(ConfigureKit(1, 8u << 20))) return 2;
  qz::ComPtr<IBoardControl> control;
  if (FAILED(qz::CreateInstance(CLSID_STBRurerControl[0], &control, CLSCTX_INPROC_SERVER))) return 2;
  STBBoardInitRecord record{};
  record.words[0] = 4;
  record.words[1] = 524288;
  record.words[2] = 33;
  if (FAILED(control->InitBoard(&record)) || FAILED(control->EnableBypass(1))) return 2;
  qz::ddraw::Display& display = qz::ddraw::Display::Get();
  display.Reset();
  StartPresenting(0);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 3;
  if (frames > 0 && !display.WaitForFlips(static_cast<uint64_t>(frames), 60s)) return 3;
  return 0;
}
