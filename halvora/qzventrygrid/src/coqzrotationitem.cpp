// CoQZRotationItem: see coqzrotationitem.h.
#include "coqzrotationitem.h"

#include "framework/qzerrors.h"

// Sets the identity alone. Item number, type, rows and query window keep their values, which on a
// new item are 0, ST_None_e, none and zero times.
HRESULT CoQZRotationItem::Create(LONG lSceneInstanceID, LONG lSeqOrder) {
  return Method(u"Create", [&](const CQZMethodContext&) {
    scene_instance_id_ = lSceneInstanceID;
    sequence_ = lSeqOrder;
  });
}

HRESULT CoQZRotationItem::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {});
}

// The pointer is checked inside the frame, so a null one comes back as a failed call instead of
// being written through. The other getters work the same way.
HRESULT CoQZRotationItem::GetSceneInstanceID(LONG* pID) {
  return Method(u"GetSceneInstanceID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pID, u"pID");
    *pID = scene_instance_id_;
  });
}

// The rotation builder calls this after Create, once the item's place in the list is known.
HRESULT CoQZRotationItem::SetItemNumber(LONG lItemNumber) {
  return Method(u"SetItemNumber", [&](const CQZMethodContext&) { item_number_ = lItemNumber; });
}

HRESULT CoQZRotationItem::GetItemNumber(LONG* pItemNumber) {
  return Method(u"GetItemNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pItemNumber, u"pItemNumber");
    *pItemNumber = item_number_;
  });
}

HRESULT CoQZRotationItem::GetSequence(LONG* pSequence) {
  return Method(u"GetSequence", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSequence, u"pSequence");
    *pSequence = sequence_;
  });
}

HRESULT CoQZRotationItem::SetSceneType(tagQZSceneType eType) {
  return Method(u"SetSceneType", [&](const CQZMethodContext&) { scene_type_ = eType; });
}

HRESULT CoQZRotationItem::GetSceneType(tagQZSceneType* peType) {
  return Method(u"GetSceneType", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, peType, u"peType");
    *peType = scene_type_;
  });
}

// Null is refused, so rows once set can be replaced but not taken away again.
HRESULT CoQZRotationItem::SetTelePrompter(IQZTelePrompter* pIQZTelePrompter) {
  // Method reports under IQZRotationItem; the members of the second interface have to name theirs.
  return MethodOf<IQZRotationItem2>(u"SetTelePrompter", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pIQZTelePrompter != nullptr, u"pIQZTelePrompter");
    teleprompter_ = pIQZTelePrompter;
  });
}

HRESULT CoQZRotationItem::GetTelePrompter(IQZTelePrompter** ppIQZTelePrompter) {
  return MethodOf<IQZRotationItem2>(u"GetTelePrompter", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppIQZTelePrompter, u"ppIQZTelePrompter");
    *ppIQZTelePrompter = nullptr;
    // Runs after the caller's pointer has been cleared, so an item without rows leaves null behind
    // along with the error.
    qz::CheckPointer(ctx, teleprompter_.Get(), u"m_pIQZTelePrompter");
    // The caller gets a reference of its own and must release it.
    teleprompter_.CopyTo(ppIQZTelePrompter);
  });
}

// Stored as given: begin and end are not compared with each other, and a time never set reads back
// as zero.
HRESULT CoQZRotationItem::SetQueryBegin(FILETIME ftQueryBegin) {
  return MethodOf<IQZRotationItem2>(u"SetQueryBegin", [&](const CQZMethodContext&) { query_begin_ = ftQueryBegin; });
}

HRESULT CoQZRotationItem::GetQueryBegin(FILETIME* pftQueryBegin) {
  return MethodOf<IQZRotationItem2>(u"GetQueryBegin", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftQueryBegin, u"pftQueryBegin");
    *pftQueryBegin = query_begin_;
  });
}

HRESULT CoQZRotationItem::SetQueryEnd(FILETIME ftQueryEnd) {
  return MethodOf<IQZRotationItem2>(u"SetQueryEnd", [&](const CQZMethodContext&) { query_end_ = ftQueryEnd; });
}

HRESULT CoQZRotationItem::GetQueryEnd(FILETIME* pftQueryEnd) {
  return MethodOf<IQZRotationItem2>(u"GetQueryEnd", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pftQueryEnd, u"pftQueryEnd");
    *pftQueryEnd = query_end_;
  });
}
