// QZEnumMarkupElements: the framework's enumerator over markup element references, the parser's result.
//
// The parser fills its own with QZEnumHandedMarkupElements, the same enumerator taking the parser's references
// as they are (Init leaves the parser's list empty) instead of adding one to each element and letting the
// parser's go: a large text's elements are then not visited twice more after the parse.
#pragma once

#include "framework/qzenumimpl.h"
#include "idl/halvora.h"

using QZEnumMarkupElements = QZEnumXXXXImpl<IQZEnumMarkupElements, CLSID_QZEnumMarkupElements, IQZMarkupElement*,
                                            QZEnumInterfacePolicy<IQZMarkupElement>>;

struct QZMarkupHandOverPolicy : QZEnumInterfacePolicy<IQZMarkupElement> {
  // Moves the reference source holds into *e.
  static void Take(IQZMarkupElement** e, qz::ComPtr<IQZMarkupElement>& source) { *e = source.Detach(); }
};

using QZEnumHandedMarkupElements = QZEnumXXXXImpl<IQZEnumMarkupElements, CLSID_QZEnumMarkupElements,
                                                  IQZMarkupElement*, QZMarkupHandOverPolicy>;
