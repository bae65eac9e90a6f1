// Shows board 0's external input (the test card) on the display on the real clock, then returns from main
// without stopping the presenting thread or resetting the kit, as a program that simply ends does.
// Exits 0 once three frames were presented; 2 when the kit could not be set up, 3 when no frames came.
#include "stbkit/kitcontrol.h"
#include "stbkit/stbkit.h"

#include "com/activation.h"
#include "com/object.h"
#include "ddraw/display.h"

#include <chrono>
#include <cstdlib>
#include <thread>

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
  if (argc > 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[1])));
    return 0;
  }
  if (!display.WaitForFlips(3, 60s)) return 3;
  return 0;
}
