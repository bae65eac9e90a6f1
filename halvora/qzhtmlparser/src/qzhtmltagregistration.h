// The tag table's registry keys: registering the library writes, for each of its tag classes, the key
// HKLM\SOFTWARE\Ventry Networks\HTML Parser\Tags\<tag> (replaced whole) with the ProgID as its default value
// and the class identifier, braced, as its string value CLSID; unregistering removes those keys. The parent
// keys stay.
#pragma once

#include "base/types.h"

namespace qz::markup {

HRESULT RegisterTagKeys();
HRESULT UnregisterTagKeys();

}  // namespace qz::markup
