// Interface references in messages (the RefKind forms of protocol.h), shared by WireWriter/WireReader and
// by the activator, which hands out class objects (references that do not keep a local server running).
#pragma once

#include "rpc/wire.h"

namespace qz::rpc {

HRESULT MarshalInterface(WireWriter& w, IUnknown* p, REFIID iid, bool class_object);

}  // namespace qz::rpc
