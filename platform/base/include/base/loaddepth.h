// The depth of nested object loads on the calling thread, one counter for the whole process: every library
// that rebuilds objects from the network (each keeps its own copy of the loader) counts on this one, so a
// limit on nesting holds across libraries.
#pragma once

namespace qz {

int& ObjectLoadDepth();

}  // namespace qz
