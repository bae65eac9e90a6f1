// The second process of the reader's wake-up test, as an operator's tool would act: sets the named event
// "x52_reload" that wakes every screenplay reader of the site.
//
//   qzscreenplay_reload
//
// Exit status: 0 done, 3 the event could not be opened or set.
#include "idl/halvora.h"
#include "kernel/event.h"
#include "kernel/handle.h"

#include <cstdio>

int main() {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, kQZScreenPlayReloadEventName);
  if (!event) {
    std::fprintf(stderr, "cannot open the reload event\n");
    return 3;
  }
  const BOOL set = SetEvent(event);
  CloseHandle(event);
  return set ? 0 : 3;
}
