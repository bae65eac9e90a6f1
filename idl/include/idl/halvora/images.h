// Image files (part of idl/halvora.h).
#pragma once

#include "com/unknown.h"

// The image-file objects (deliverable QZBitmap) are memory surfaces filled from a PNG or Targa file through
// IPersistFile::Load. A loaded object registers itself in the running object table under the file moniker of
// the path it was loaded from, with the file's last-write time; a client that finds it there with an older time
// calls RevokeMoniker and loads the file again. The object leaves the table by itself when its last client
// releases it. Only these two classes are created from a file path: HKCR\.png and HKCR\.tga name their ProgIDs.

inline constexpr CLSID CLSID_QZPNGFile = QZ_GUID("DABAC033-1998-11D1-B9E5-00805FCD9693");
inline constexpr CLSID CLSID_QZTargaFile = QZ_GUID("DABAC029-1998-11D1-B9E5-00805FCD9693");
inline constexpr CATID CATID_HalvoraGraphicFormatObjects = QZ_GUID("DABA100A-1998-11D1-B9E5-00805FCD9693");

struct IMoniker;  // com/rot.h

// The registration of an object in the running object table.
QZ_INTERFACE(IQZROTObject, IUnknown, "DABA809D-1998-11D1-B9E5-00805FCD9693") {
  // Registers the object under pFileMoniker and notes the named file's last-write time for the entry; E_FAIL
  // (registration kept, no time noted) when no file answers the moniker's display name.
  virtual HRESULT RegisterMoniker(IMoniker * pFileMoniker) = 0;
  // Withdraws the registration; S_OK at once when the object is not registered.
  virtual HRESULT RevokeMoniker() = 0;
};
