// The process-wide state of calls between processes (see runtime.h).
#include "runtime.h"

#include <memory>

namespace qz::rpc {

Runtime& Runtime::Get() {
  static Runtime* runtime = new Runtime;
  return *runtime;
}

void ReleaseLater(ExportTable::Dropped dropped) {
  if (dropped.Empty()) return;
  auto held = std::make_shared<ExportTable::Dropped>(std::move(dropped));
  Runtime::Get().workers.Post([held]() mutable { held.reset(); });
}

}  // namespace qz::rpc
