// QZEnumMarkupElements: the framework's enumerator over markup element references, the parser's result.
#pragma once

#include "framework/qzenumimpl.h"
#include "idl/halvora.h"

using QZEnumMarkupElements = QZEnumXXXXImpl<IQZEnumMarkupElements, CLSID_QZEnumMarkupElements, IQZMarkupElement*,
                                            QZEnumInterfacePolicy<IQZMarkupElement>>;
