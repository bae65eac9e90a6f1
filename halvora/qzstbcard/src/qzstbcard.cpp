// The QZSTBCard component server: the Rurer card device and its overlay surface, and the four library
// exports. The MPEG playback classes of the same deliverable join the map as they are built.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzstbcard.h"
#include "coqzstbgraphic.h"
#include "coqzstbmpegdecoder.h"
#include "coqzstbvideowindow.h"

QZ_OBJECT_ENTRY(CoQZSTBCard)
QZ_OBJECT_ENTRY(CoQZSTBGraphic)
QZ_OBJECT_ENTRY(CoQZSTBMpegDecoder)
QZ_OBJECT_ENTRY(CoQZSTBVideoWindow)

QZ_IMPLEMENT_DLL_EXPORTS()
