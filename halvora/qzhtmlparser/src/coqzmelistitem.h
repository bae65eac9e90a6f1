// CoQZMEListItem: the opening element of a list item, with what of it must yield output: all, any or the
// first of its content, or all, any or the first of its fields.
#pragma once

#include "qzmarkupelementimpl.h"

class CoQZMEListItem : public QZMarkupElementImpl<CoQZMEListItem, IQZMEListItem> {
 public:
  static constexpr qz::ClassInfo kClassInfo =
      MarkupElementClassInfo(CLSID_QZMEListItem, u"Halvora.QZMEListItem", u"QZMEListItem Class");
  static constexpr tagQZMarkupElementType kElementType = QZMET_ListItem_e;

  // "ALL", "ANY", "FIRST", "ALLFIELDS", "ANYFIELD", "FIRSTFIELD" in any ASCII letter case; a null or empty
  // text gives QZLIRS_All_e, other text leaves the status. A new item has QZLIRS_AnyField_e, which an item
  // without a required attribute keeps.
  HRESULT SetRequiredStatus(BSTR bstrRequired) override;
  HRESULT GetRequiredStatus(tagQZListItemRequiredStatus* peRequired) override;

 private:
  tagQZListItemRequiredStatus required_ = QZLIRS_AnyField_e;
};
