// Frames of the display as PNG files: what the card writes when QZ_DISPLAY_FRAMES names a directory, and
// what tests use to keep a frame for a person to look at.
#pragma once

#include "com/module.h"
#include "ddraw/display.h"

#include <string>

// Writes the frame to path as an 8-bit RGBA PNG (opaque: the pixels' top byte is not shown, so it is written
// as 0xFF) through the PNG image-file class (Halvora.QZPNGFile), which must be registered or loaded in the
// process. E_INVALIDARG for a frame without pixels; otherwise the image class's result, with its error info
// left on the thread.
QZ_EXPORT HRESULT WriteFramePng(const qz::ddraw::Frame& frame, const std::u16string& path);
