// The QZBitmap component server: the PNG and Targa image-file classes and the four library exports.
// Registration writes the classes' keys and names them as the classes of the extensions .png and .tga
// (HKCR\.png and HKCR\.tga, default value the ProgID; see each class's ClassInfo), through which a file path
// finds its class.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzpngfile.h"
#include "coqztargafile.h"

QZ_OBJECT_ENTRY(CoQZPNGFile)
QZ_OBJECT_ENTRY(CoQZTargaFile)

QZ_IMPLEMENT_DLL_EXPORTS()
