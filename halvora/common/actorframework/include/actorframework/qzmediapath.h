// The file a picture of the storyboard names: a directory from the configuration (the media path, in Windows
// form as the property manager holds it, or a POSIX path) and a file name from a costume or a data row.
#pragma once

#include "base/types.h"

#include <string>
#include <string_view>

// The path of name under directory: the directory mapped through the drive roots and required to lie under one,
// the name joined under it without leaving it (links followed). E_ACCESSDENIED when either is refused.
HRESULT QZMediaPath(std::u16string_view directory, std::u16string_view name, std::string* path);
