// The stage manager's table entries and the element policies of its three enumerators.
//
// Global surfaces and device sources are keyed by (track, index), ordered by track, then index, both signed;
// the entries of one track lie together, in index order.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "framework/qzenumimpl.h"
#include "idl/halvora.h"

#include <compare>
#include <cstring>
#include <optional>
#include <string>

struct QZTrackIndex {
  LONG track = 0;
  LONG index = 0;
  auto operator<=>(const QZTrackIndex&) const = default;
};

// A track's global surface with its clean-up settings.
struct QZSurfaceEntry {
  LONG fillScope = CFS_Act_e;
  LONG fillType = CFT_Stock_e;
  DWORD fillColor = 0;
  std::optional<std::u16string> fillPath;  // none: no path
  bool hideable = false;
  bool resizeable = false;
  bool buffered = false;
  bool blended = false;
  qz::ComPtr<IUnknown> surface;
};

// A track's device source with the clean-up settings of its device.
struct QZDeviceSourceEntry {
  LONG sizePosType = 0;
  RECT sizePos{};
  LONG cropType = 0;
  RECT crop{};
  LONG showHide = 0;
  LONG videoSource = 0;
  LONG audioSource = 0;
  qz::ComPtr<IUnknown> source;
};

// ---- the enumerators' element policies ------------------------------------------------------------------------

struct QZGlobalSurfaceInfoPolicy {
  static void Zero(tagQZGlobalSurfaceInfo* e) { std::memset(static_cast<void*>(e), 0, sizeof(*e)); }
  // From a table entry (a pair of key and QZSurfaceEntry).
  template <class Entry>
  static void Take(tagQZGlobalSurfaceInfo* e, const Entry& entry) {
    Fill(e, entry.first, entry.second);
  }
  static void Fill(tagQZGlobalSurfaceInfo* e, const QZTrackIndex& key, const QZSurfaceEntry& s) {
    Zero(e);
    e->lTrack = key.track;
    e->lIndex = key.index;
    e->eCleanupFillScope = static_cast<tagQZCleanupFillScope>(s.fillScope);
    e->eCleanupFillType = static_cast<tagQZCleanupFillType>(s.fillType);
    e->dwCleanupFillColor = s.fillColor;
    e->bstrCleanupFillPath = s.fillPath ? qz::Bstr(*s.fillPath).Detach() : nullptr;
    e->fIsHideable = s.hideable ? 1 : 0;
    e->fIsResizeable = s.resizeable ? 1 : 0;
    e->fIsBuffered = s.buffered ? 1 : 0;
    e->fIsBlended = s.blended ? 1 : 0;
    e->pIUnknown = s.surface.Get();
    if (e->pIUnknown) e->pIUnknown->AddRef();
  }
  static void Copy(tagQZGlobalSurfaceInfo* dst, const tagQZGlobalSurfaceInfo& src) {
    *dst = src;
    dst->bstrCleanupFillPath =
        src.bstrCleanupFillPath ? SysAllocStringLen(src.bstrCleanupFillPath, SysStringLen(src.bstrCleanupFillPath))
                                : nullptr;
    if (dst->pIUnknown) dst->pIUnknown->AddRef();
  }
  static void Free(tagQZGlobalSurfaceInfo* e) {
    qz::ClearBstr(&e->bstrCleanupFillPath);
    if (e->pIUnknown) e->pIUnknown->Release();
    Zero(e);
  }
};

struct QZDeviceSourceInfoPolicy {
  static void Zero(tagQZDeviceSourceInfo* e) { std::memset(static_cast<void*>(e), 0, sizeof(*e)); }
  template <class Entry>
  static void Take(tagQZDeviceSourceInfo* e, const Entry& entry) {
    Fill(e, entry.first, entry.second);
  }
  static void Fill(tagQZDeviceSourceInfo* e, const QZTrackIndex& key, const QZDeviceSourceEntry& d) {
    Zero(e);
    e->lTrack = key.track;
    e->lIndex = key.index;
    e->lSizePosType = d.sizePosType;
    e->rcSizePos = d.sizePos;
    e->lCropType = d.cropType;
    e->rcCrop = d.crop;
    e->lShowHide = d.showHide;
    e->lVideoSource = d.videoSource;
    e->lAudioSource = d.audioSource;
    e->pIUnknown = d.source.Get();
    if (e->pIUnknown) e->pIUnknown->AddRef();
  }
  static void Copy(tagQZDeviceSourceInfo* dst, const tagQZDeviceSourceInfo& src) {
    *dst = src;
    if (dst->pIUnknown) dst->pIUnknown->AddRef();
  }
  static void Free(tagQZDeviceSourceInfo* e) {
    if (e->pIUnknown) e->pIUnknown->Release();
    Zero(e);
  }
};

// Local surfaces are taken from the table's (track, surface) pairs.
struct QZLocalSurfacePolicy : QZEnumInterfacePolicy<IQZGraphic> {
  template <class Entry>
  static void Take(IQZGraphic** e, const Entry& entry) {
    *e = entry.second.Get();
    if (*e) (*e)->AddRef();
  }
};

using QZEnumLocalSurfaces =
    QZEnumXXXXImpl<IQZEnumLocalSurfaces, CLSID_QZEnumLocalSurfaces, IQZGraphic*, QZLocalSurfacePolicy>;
using QZEnumGlobalSurfaces = QZEnumXXXXImpl<IQZEnumGlobalSurfaces, CLSID_QZEnumGlobalSurfaces,
                                            tagQZGlobalSurfaceInfo, QZGlobalSurfaceInfoPolicy>;
using QZEnumDeviceSources = QZEnumXXXXImpl<IQZEnumDeviceSources, CLSID_QZEnumDeviceSources, tagQZDeviceSourceInfo,
                                           QZDeviceSourceInfoPolicy>;
