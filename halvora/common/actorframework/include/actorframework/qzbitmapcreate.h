// Image-file objects for actors that show a picture from a file. The image-file objects (QZPNGFile, QZTargaFile)
// register themselves in the process's running object table under their file's moniker, so every actor showing
// one file shares one loaded object; a registration older than the file on disk is withdrawn first, so a changed
// file loads again (holders of the old object keep drawing it).
//
// Only the two image-file classes are ever created, whatever class the registry or a caller names, and only
// files under a configured drive root are opened. A file's class comes from its extension alone.
#pragma once

#include "com/rot.h"
#include "halvora/qzmessagecodes.h"
#include "idl/halvora.h"

#include <string>
#include <string_view>

// Message codes of the image-file look-ups.
using qz::halvora::kMsgBitmapClass;
using qz::halvora::kMsgCreateMoniker;
using qz::halvora::kMsgMonikerTimestamp;
using qz::halvora::kMsgRunningFileObject;
using qz::halvora::kMsgRunningTable;

// The image-file class of a file name, by its extension (the text after the last '.', compared as written),
// cached per extension for the life of the process. A class other than the two image-file classes is refused
// (MK_E_INVALIDEXTENSION) and not cached.
HRESULT GetBitmapCLSID(LPCWSTR name, CLSID* pclsid);

// The image-file object of a file (arguments as CoGetInstanceFromFile; a null class is found by
// GetBitmapCLSID). The name is a Windows-form path (mapped to its drive root) or a path already under a drive
// root; anything else is refused with E_ACCESSDENIED.
HRESULT QZCoGetInstanceFromFile(COSERVERINFO* pServerInfo, CLSID* pClsid, IUnknown* punkOuter, DWORD dwClsCtx,
                                DWORD grfMode, OLECHAR* pwszName, DWORD dwCount, MULTI_QI* pResults);

// Forgets the cached classes (for tests).
void ClearBitmapClassCache();
