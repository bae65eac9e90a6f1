// The QZSTBCard component server: the Rurer card device and its overlay surface, the MPEG decoder device, the
// video windows, the clip queue with its clips and the decoder event source, and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzstbcard.h"
#include "coqzmpegclipstb.h"
#include "coqzprojectioniststb.h"
#include "coqzstbgraphic.h"
#include "coqzstbgraphicview.h"
#include "coqzstbmpegdecoder.h"
#include "coqzstbvideowindow.h"

QZ_OBJECT_ENTRY(CoQZSTBCard)
QZ_OBJECT_ENTRY(CoQZSTBGraphic)
QZ_OBJECT_ENTRY(CoQZSTBGraphicView)
QZ_OBJECT_ENTRY(CoQZSTBMpegDecoder)
QZ_OBJECT_ENTRY(CoQZSTBVideoWindow)
QZ_OBJECT_ENTRY(CoQZProjectionistSTB)
QZ_OBJECT_ENTRY(CoQZMPEGClipSTB)
QZ_OBJECT_ENTRY(CoQZMPEGDecoder2)

QZ_IMPLEMENT_DLL_EXPORTS()
