// Change notification: the armed RegNotifyChangeKeyValue requests of this process and the watcher thread
// that signals them when a matching change is committed by any process.
#pragma once

#include "registry/registry.h"

namespace qz::reg {

class Notifier {
 public:
  static Notifier& Instance();
  // A key handle was closed: its armed requests are signalled and dropped.
  void Closed(HKEY key);
};

}  // namespace qz::reg
