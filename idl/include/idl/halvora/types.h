// Types shared across the rendering family (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

// What a reader does when a field (or an actor) yields nothing. 32-bit.
enum tagQZFailMode : int32_t {
  FM_Throw_e = 0,
  FM_Ignore_e = 1,
  FM_Log_e = 2,
  FM_Alt_e = 15,
};
