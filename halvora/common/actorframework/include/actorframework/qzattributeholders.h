// Holders of the attribute records that GetAttributes hands out: construction zero-fills the record, destruction
// frees the strings and releases the references it owns. Used by value on the reading code's stack:
//
//   QZATextStructHolder text;
//   text.dwValidFields = 0x1;
//   inner->GetAttributes(&text);   // text.bstrContent is freed when text goes
#pragma once

#include "com/bstr.h"
#include "idl/halvora.h"

struct QZATextStructHolder : tagQZATextStruct {
  QZATextStructHolder() : tagQZATextStruct{} {}
  ~QZATextStructHolder() {
    qz::ClearBstr(&bstrContent);
    for (IUnknown* p : {static_cast<IUnknown*>(pIQZPFont), static_cast<IUnknown*>(pIQZPCText),
                        static_cast<IUnknown*>(pIQZPCOutline), static_cast<IUnknown*>(pIQZPCExtrusion)})
      if (p) p->Release();
  }
  QZATextStructHolder(const QZATextStructHolder&) = delete;
  QZATextStructHolder& operator=(const QZATextStructHolder&) = delete;
};

struct QZABitmapStructHolder : tagQZABitmapStruct {
  QZABitmapStructHolder() : tagQZABitmapStruct{} {}
  ~QZABitmapStructHolder() { qz::ClearBstr(&bstrImageSource); }
  QZABitmapStructHolder(const QZABitmapStructHolder&) = delete;
  QZABitmapStructHolder& operator=(const QZABitmapStructHolder&) = delete;
};

struct QZPBackgroundStructHolder : tagQZPBackgroundStruct {
  QZPBackgroundStructHolder() : tagQZPBackgroundStruct{} {}
  ~QZPBackgroundStructHolder() { qz::ClearBstr(&bstrImageFilename); }
  QZPBackgroundStructHolder(const QZPBackgroundStructHolder&) = delete;
  QZPBackgroundStructHolder& operator=(const QZPBackgroundStructHolder&) = delete;
};
