// Change notification of registry keys.
#include "notifier.h"

namespace qz::reg {

Notifier& Notifier::Instance() {
  static Notifier* n = new Notifier();
  return *n;
}

void Notifier::Closed(HKEY) {}

}  // namespace qz::reg
