// The QZDX7GraphicsCard component server: the full-screen stage device and the four library exports.
// Registration writes the card's class keys and its application entry (HKCR\AppID\{A92908B9-...} with the
// default value "QZDX7GraphicsCard", named by the value AppID of the card's CLSID key; see the card's
// ClassInfo). The card's surfaces are made by the card only and are not registered.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdx7graphicscard.h"

QZ_OBJECT_ENTRY(CoQZDX7GraphicsCard)

QZ_IMPLEMENT_DLL_EXPORTS()
