// CoQZGridScene: sorting the children into header, body and autonomous actors, the template catalogue, and the
// destroy walks. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

namespace {

// Raised by FindCorrectTemplate when the catalogue holds no template at all for the requested
// type.
constexpr DWORD kMsgFindTemplate = 0xC0001025;

// Removes the first entry holding this very pointer; true when one was found.
bool EraseFirst(std::vector<qz::ComPtr<IQZActor>>& list, IQZActor* actor) {
  // The lists may hold the same pointer more than once, and only the first entry goes, so one
  // removal undoes one filing. The loop must leave right after erase, since that call invalidates
  // the iterator.
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->Get() == actor) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

// Appends the actor to exactly one of the three lists; it never looks for an earlier entry, so
// filing the same actor twice lists it twice. Only the bottom edge decides between header and
// body: with a header bottom of 100, an actor ending at 100 is filed as header, and one that
// starts in the header but ends at 101 as body.
void CoQZGridScene::FileActor(const CQZMethodContext& ctx, IQZActor* actor, bool autonomous) {
  RECT rc{};
  qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &rc), actor, ctx, u"GetBoundsRect");
  // This test comes before the autonomous one, so an actor with zero width or height lands in the
  // body list even when the caller marked it autonomous.
  if (rc.top == rc.bottom || rc.left == rc.right) {
    m_vecBodyActors.emplace_back(actor);
  } else if (autonomous) {
    m_vecAutonomousActors.emplace_back(actor);
  } else if (rc.bottom > m_rcHeader.bottom) {
    m_vecBodyActors.emplace_back(actor);
  } else {
    m_vecHeaderActors.emplace_back(actor);
  }
}

// Sorts every child under the m_csActors lock and only adds to the lists and the catalogue. Before
// a second run they must be emptied, as DestroySelectedActorActors does in BuildGridScene, or each
// actor would be listed twice. A failing child ends the walk, and the children filed before it
// stay filed.
HRESULT CoQZGridScene::SeparateActors() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"SeparateActors");
  return qz::FunctionFrame(ctx, [&] {
    std::lock_guard lock(m_csActors);
    for (auto& [order, child] : m_setActors) {
      qz::ComPtr<IQZATemplate2> templ;
      // Templates serve as patterns for cells, so they go to the catalogue and skip the three
      // actor lists.
      if (SUCCEEDED(child->QueryInterface(&templ)) && templ) {
        tagQZATemplateType type = TT_None_e;
        qz::ChainIfFailed(templ->GetTemplateType(&type), templ, ctx, u"GetTemplateType");
        m_mapTemplates.emplace(type, templ);
        continue;
      }
      bool autonomous = false;
      qz::ComPtr<IQZMuppet> muppet;
      if (SUCCEEDED(child->QueryInterface(&muppet)) && muppet) {
        qz::ChainIfFailed(muppet->IsMuppet(), muppet, ctx, u"Check to see if actor is a muppet");
        qz::ComPtr<IQZAutonomousGridActor> grid_actor;
        // An actor counts as autonomous only if it offers both IQZMuppet and
        // IQZAutonomousGridActor; one with just the second interface is filed by its position.
        autonomous = SUCCEEDED(child->QueryInterface(&grid_actor)) &&
                     grid_actor;
      }
      FileActor(ctx, child, autonomous);
    }
  });
}

HRESULT CoQZGridScene::ProcessAddedActor(IQZActor* pIQZActor) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ProcessAddedActor");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    // An actor added through this entry is filed by its rectangle alone; ProcessAddedActorEx lets
    // the caller name it autonomous.
    FileActor(ctx, pIQZActor, false);
  });
}

HRESULT CoQZGridScene::ProcessAddedActorEx(IQZActor* pIQZActor, bool fAutonomous) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ProcessAddedActorEx");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    FileActor(ctx, pIQZActor, fAutonomous);
  });
}

// Takes the actor out of the first list that holds it and leaves the others alone, which is enough
// because FileActor puts an actor in one list only. An actor found in no list is not an error. The
// template catalogue is not touched, and the actor itself is not destroyed.
HRESULT CoQZGridScene::ProcessRemovedActor(IQZActor* pIQZActor) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ProcessRemovedActor");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZActor != nullptr, u"pIQZActor");
    if (EraseFirst(m_vecAutonomousActors, pIQZActor)) return;
    if (EraseFirst(m_vecHeaderActors, pIQZActor)) return;
    EraseFirst(m_vecBodyActors, pIQZActor);
  });
}

// Picks the best template of one type. The order is: same genre and source, then genre 0 with the
// same source, then same genre with ST_Normal_e, then genre 0 with ST_Normal_e, then the first
// entry of the type. Asked for genre 5 and source S, with entries (5, normal), (0, S) and (0,
// normal), it returns (0, S). The caller owns a reference to the result. lpwsName appears only in
// the error record.
HRESULT CoQZGridScene::FindCorrectTemplate(tagQZATemplateType eType, LONG lProgramType, tagQZSourceType eSourceType,
                                           LPCWSTR lpwsName, IQZATemplate2** pIQZATemplate) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"FindCorrectTemplate");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZATemplate != nullptr, u"pIQZATemplate");
    *pIQZATemplate = nullptr;
    auto [first, last] = m_mapTemplates.equal_range(eType);
    // Only a type without any entry is an error; a type whose entries all mismatch still yields
    // the fallback.
    if (first == last) {
      qz::ErrorItem(ctx, kMsgFindTemplate, E_FAIL, FormatLogMessage(u"Finding Template Actor"))
          .Param(u"NAME", std::u16string_view(lpwsName ? lpwsName : u""))
          .Throw();
    }
    // Starting from the first entry keeps the fallback non-null, which the AddRef at the end
    // relies on.
    IQZATemplate2* fallback = first->second.Get();
    IQZATemplate2* genre_normal = nullptr;
    IQZATemplate2* any_source = nullptr;
    IQZATemplate2* exact = nullptr;
    // An exact match ends the walk. For the weaker ranks a later entry replaces an earlier one, so
    // the last of several equal candidates wins.
    for (auto it = first; it != last && !exact; ++it) {
      IQZATemplate2* t = it->second.Get();
      LONG genre = 0;
      tagQZSourceType source = ST_Normal_e;
      qz::ChainIfFailed(t->GetGenre(&genre), t, ctx, u"Getting program type");
      qz::ChainIfFailed(t->GetSourceType(&source), t, ctx, u"Getting source type");
      if (genre == lProgramType && source == eSourceType) {
        exact = t;
      } else if (genre == lProgramType && source == ST_Normal_e) {
        genre_normal = t;
      } else if (genre == 0 && source == eSourceType) {
        any_source = t;
      } else if (genre == 0 && source == ST_Normal_e) {
        fallback = t;
      }
    }
    IQZATemplate2* chosen = exact ? exact : any_source ? any_source : genre_normal ? genre_normal : fallback;
    // The candidates are raw pointers borrowed from the catalogue. The extra reference keeps the
    // result alive for the caller even if the catalogue is cleared later.
    chosen->AddRef();
    *pIQZATemplate = chosen;
  });
}

HRESULT CoQZGridScene::SetFlagIfTemplateAvailable(bool* pFlag, tagQZATemplateType eType) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"SetFlagIfTemplateAvailable");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pFlag, u"pFlag");
    *pFlag = m_mapTemplates.count(eType) > 0;
  });
}

// A source that fails to be destroyed is logged and dropped like the rest, so the method returns
// S_OK in every case.
HRESULT CoQZGridScene::DestroySources() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"Destroy Sources");
  for (auto& source : m_vecSources) {
    if (source) qz::LogIfFailed(source->Destroy(), source, ctx, u"Destroy Sources");
  }
  m_vecSources.clear();
  // The index must go back with the list, because BuildSceneSet compares it with the list's size
  // to see whether a source is left.
  m_itCurrentSource = 0;
  return S_OK;
}

// Destroys the built sets that RefreshSet has not yet taken from the two queues. Failures are only
// logged, and both queues end up empty.
HRESULT CoQZGridScene::DestroySets() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"DestroySets");
  for (auto* list : {&m_vecBodySetActors, &m_vecHeaderSetActors}) {
    for (auto& set : *list) qz::LogIfFailed(set->Destroy(), set, ctx, u"Destroy Set Actor Containers");
    list->clear();
  }
  return S_OK;
}

// Drops the catalogue's references without calling Destroy; the templates are also children of the
// scene, and DestroyActors destroys them there.
HRESULT CoQZGridScene::DestroyTemplates() {
  m_mapTemplates.clear();
  return S_OK;
}

// The three lists are emptied first so that none of them still points at a destroyed child. The
// template catalogue is left as it is; DestroyTemplates clears it.
HRESULT CoQZGridScene::DestroyActors() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"DestroyActors");
  m_vecAutonomousActors.clear();
  m_vecHeaderActors.clear();
  m_vecBodyActors.clear();
  for (const auto& child : Snapshot()) {
    qz::LogIfFailed(child->Destroy(), child, ctx, u"IQZActorContainerImpl::Destroy");
  }
  qz::LogIfFailed(QZActorContainerImpl::RemoveAll(), static_cast<IQZActorContainer*>(this), ctx,
                  u"IQZActorContainerImpl::RemoveAll");
  return S_OK;
}

// Destroys the children except muppets and the filler background template. The survivors stay in
// the container but are no longer in any list or in the catalogue, so SeparateActors has to run
// afterwards to file them again, as BuildGridScene does for ST_Other_e and ST_Logo_e.
HRESULT CoQZGridScene::DestroySelectedActorActors() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"DestroySelectedActorActors");
  m_mapTemplates.clear();
  m_vecAutonomousActors.clear();
  m_vecHeaderActors.clear();
  m_vecBodyActors.clear();
  // The loop walks a snapshot because RemoveActor below changes the container while the loop is
  // running.
  for (const auto& child : Snapshot()) {
    qz::ComPtr<IQZMuppet> muppet;
    if (SUCCEEDED(child->QueryInterface(&muppet)) && muppet) {
      const HRESULT is = muppet->IsMuppet();
      qz::LogIfFailed(is, muppet, ctx, u"Check to see if actor is a muppet");
      // Only a plain S_OK spares the actor. Any other success code, or a failure, lets the walk go
      // on to the template test.
      if (is == S_OK) continue;
    }
    qz::ComPtr<IQZATemplate> templ;
    if (SUCCEEDED(child->QueryInterface(&templ)) && templ) {
      tagQZATemplateType type = TT_None_e;
      const HRESULT got = templ->GetTemplateType(&type);
      qz::LogIfFailed(got, templ, ctx, u"Check to see if actor is the filler background.");
      // If the type cannot be read, the template is treated as an ordinary one and destroyed.
      if (got == S_OK && type == TT_FillerBackground_e) continue;
    }
    qz::LogIfFailed(child->Destroy(), child, ctx, u"IQZActorContainerImpl::Destroy");
    QZActorContainerImpl::RemoveActor(child);
  }
  return S_OK;
}
