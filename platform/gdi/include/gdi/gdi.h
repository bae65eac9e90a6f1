// Device contexts and bitmap sections in place of GDI's. A device context is a handle that holds at most one
// selected bitmap; a DIB section is a 32-bit bitmap whose pixels are plain memory of this process, handed to
// its creator and written directly. No drawing call exists: GDI here only owns the pixel memory of the
// surfaces, so GdiFlush has nothing to flush.
//
// Handles are checked: a call with a handle that is not a live object of the expected kind fails (null or
// FALSE) with ERROR_INVALID_HANDLE as the thread's last error, and never touches memory. All calls may come
// from any thread; a device context or bitmap is used by one thread at a time (its owner's lock).
#pragma once

#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/types.h"

// Handle types. HDC is also declared by the interface header of the rendering family.
struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
struct HWND__;
using HWND = HWND__*;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD BI_RGB = 0;
constexpr int OBJ_BITMAP = 7;

struct BITMAPINFOHEADER {
  DWORD biSize;  // sizeof(BITMAPINFOHEADER), 40
  LONG biWidth;
  LONG biHeight;  // negative: rows run top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

// What GetObjectW reports of a bitmap.
struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;  // rows, always positive
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

// The screen's device context (hwnd must be null: there are no windows). Give it back with ReleaseDC.
HDC GetDC(HWND hwnd);
// 1 when hdc came from GetDC, else 0 with ERROR_INVALID_HANDLE.
int ReleaseDC(HWND hwnd, HDC hdc);

// A memory device context; hdc may be null or a screen or memory context. A new context holds a 1 x 1 stock
// bitmap, which SelectObject hands back when another bitmap is selected.
HDC CreateCompatibleDC(HDC hdc);
// Deletes a memory device context; its selected bitmap stays alive and becomes selectable elsewhere.
BOOL DeleteDC(HDC hdc);

// A bitmap section: only 32 bits per pixel, one plane, BI_RGB, no file mapping (section must be null, offset
// 0). *bits receives zero-filled pixel memory of |biWidth| x |biHeight| 32-bit values that lives until
// DeleteObject. Bad arguments or sizes fail with ERROR_INVALID_PARAMETER, memory exhaustion with
// ERROR_NOT_ENOUGH_MEMORY; *bits is null on failure. hdc is not used but, when given, must be valid.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, void* section, DWORD offset);

// Selects a bitmap into a memory device context and returns the bitmap it held. A bitmap lives in one device
// context at a time: selecting one that another context holds fails (null, ERROR_BUSY).
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// Deletes a bitmap or a region. A bitmap still selected into a device context is not deleted (FALSE, ERROR_BUSY); stock
// objects are never deleted (TRUE).
BOOL DeleteObject(HGDIOBJ object);

// The object of a kind (OBJ_BITMAP) currently selected into a device context.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
// Describes a bitmap: writes a BITMAP when size >= sizeof(BITMAP) and returns the bytes written; 0 on failure.
int GetObjectW(HGDIOBJ object, int size, LPVOID out);

// ---- regions ------------------------------------------------------------------------------------------------
// A region is a set of pixels made of rectangles (right and bottom exclusive), kept the way the region data
// hands them out: bands from top to bottom, rectangles from left to right within a band, touching rectangles
// of one band merged, equal neighbouring bands merged. Regions are GDI objects: DeleteObject frees them.
using HRGN = HGDIOBJ;
constexpr int OBJ_REGION = 8;

// CombineRgn modes.
constexpr int RGN_AND = 1;
constexpr int RGN_OR = 2;
constexpr int RGN_XOR = 3;
constexpr int RGN_DIFF = 4;  // src1 without src2
constexpr int RGN_COPY = 5;  // src1 (src2 unused)
// Region kinds returned by CombineRgn and GetRgnBox; RGN_ERROR on failure.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

constexpr DWORD RDH_RECTANGLES = 1;

// The header of region data; nCount RECTs follow it directly (RGNDATA::Buffer).
struct RGNDATAHEADER {
  DWORD dwSize;  // sizeof(RGNDATAHEADER)
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;  // rectangles that follow
  DWORD nRgnSize;  // bytes of the rectangles
  RECT rcBound;  // bounding box ((0,0,0,0) for an empty region)
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
};
// The rectangles of region data.
inline RECT* RegionRects(RGNDATA* data) { return reinterpret_cast<RECT*>(data->Buffer); }

// A region of one rectangle; an empty rectangle (right <= left or bottom <= top) gives an empty region. The
// edges are ordered first, as GDI does (left/right and top/bottom swapped when reversed).
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rc);
// dst = src1 <mode> src2; dst may be one of the sources. The kind of the result, or RGN_ERROR (bad handle or
// mode, ERROR_INVALID_HANDLE / ERROR_INVALID_PARAMETER) with dst unchanged.
int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode);
// Writes the region data when data is given and size (bytes) is large enough, and returns the bytes the data
// takes (header + rectangles); with a null data just that size. 0 for a bad handle, or for a size too small
// (ERROR_INSUFFICIENT_BUFFER).
DWORD GetRegionData(HRGN region, DWORD size, RGNDATA* data);
// The bounding box; the region's kind, or RGN_ERROR for a bad handle.
int GetRgnBox(HRGN region, RECT* rc);
BOOL EqualRgn(HRGN a, HRGN b);

// Completes the calling thread's batched drawing: nothing is ever batched here. TRUE.
BOOL GdiFlush();
