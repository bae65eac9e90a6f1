/*
 * Groups attribute rows from the database into one costume object per actor instance id and one
 * per style id, and hands those objects out. One loader and one lookup serve both kinds, told
 * apart by a flag or by the map passed in. Costumes are filled during the load and then shared, so
 * callers asking for the same id between loads get interfaces on the same object.
 */
#include "coqzcostumefactory.h"

#include "framework/qzerrors.h"

void CQZCostumeFactory::LoadMapFromDB(Map& map, bool style) {
  CQZMethodContext ctx(CLSID_QZCostumeFactory, style ? u"CQZCostumeFactory::LoadStyleMapFromDB"
                                                     : u"CQZCostumeFactory::LoadMapFromDB");
  qz::ChainIfFailed(qz::FunctionFrame(ctx, [&] {
    const LONG count = RunLoad(ctx, style ? 5 : 4, u"CostumeFactory", style);
    IQZTelePrompter* rows = Rows();
    for (LONG row = 0; row < count; ++row) {
      qz::setworks::ReadLong(ctx, rows, u"AttributeID", row, u"GetLongValue on TelePrompter - AttributeID");
      const LONG id = style ? qz::setworks::ReadLong(ctx, rows, u"StyleID", row, u"GetLongValue on TelePrompter - StyleID")
                            : qz::setworks::ReadLong(ctx, rows, u"ActorInstanceID", row,
                                                 u"GetLongValue on TelePrompter - ActorInstanceID");
      const std::u16string name =
          qz::setworks::ReadText(ctx, rows, u"AttributeName", row, u"GetBSTRValue on TelePrompter - AttributeName");
      const std::u16string value = qz::setworks::ReadText(ctx, rows, u"Value", row, u"GetBSTRValue on TelePrompter - Value");
      // Indexing adds an empty entry for a new id, which the check below fills. Rows of one id
      // need not be adjacent: three rows for id 4, wherever they stand, end up in one costume.
      qz::ComPtr<CoQZCostume>& costume = map[id];
      if (!costume) {
        const HRESULT made = CoQZCostume::CreateObject(&costume);
        if (FAILED(made)) {
          // Removes the empty entry just added, since Answer uses a found entry without a null
          // check.
          map.erase(id);
          qz::ErrorItem(ctx, qz::kMsgCreateObject, made,
                        style ? u"CreateInstance Style QZCostume Object" : u"CreateInstance QZCostume Object",
                        qz::kCategoryDatabase)
              .Throw();
        }
      }
      const HRESULT inserted = style ? costume->InsertStyle(name, value) : costume->Insert(name, value);
      if (FAILED(inserted)) {
        qz::ErrorItem(ctx, qz::kMsgCreateObject, inserted,
                      style ? u"Attempt to insert a Style into the map" : u"Attempt to insert a Costume into the map",
                      qz::kCategoryDatabase)
            .Throw();
      }
    }
    ReportCount(ctx, style ? qz::setworks::kMsgStyleRowsLoaded : qz::setworks::kMsgCostumeRowsLoaded, count);
  }), ctx, u"");
}

void CQZCostumeFactory::LoadMaps(const CQZMethodContext& ctx, bool alternate) {
  Map& nodes = alternate ? m_mapCostumeDataAlt : m_mapCostumeData;
  Map& styles = alternate ? m_mapStyleDataAlt : m_mapStyleData;
  nodes.clear();
  qz::ChainedStep(ctx, alternate ? u"LoadMapFromDB - m_mapCostumeDataAlt" : u"LoadMapFromDB - m_mapCostumeData",
                  [&] { LoadMapFromDB(nodes, false); });
  styles.clear();
  qz::ChainedStep(ctx,
                  alternate ? u"LoadStyleMapFromDB - m_mapStyleDataAlt" : u"LoadStyleMapFromDB - m_mapStyleData",
                  [&] { LoadMapFromDB(styles, true); });
}

void CQZCostumeFactory::EmptyMaps(bool alternate) {
  (alternate ? m_mapCostumeDataAlt : m_mapCostumeData).clear();
  (alternate ? m_mapStyleDataAlt : m_mapStyleData).clear();
}

void CQZCostumeFactory::MoveAlternateIn() {
  // Nodes and styles move in together, so that both come from the same load. The replaced maps
  // give up their references, but a costume still held by a caller lives on.
  m_mapCostumeData = std::move(m_mapCostumeDataAlt);
  m_mapStyleData = std::move(m_mapStyleDataAlt);
  m_mapCostumeDataAlt.clear();
  m_mapStyleDataAlt.clear();
}

// The map comes in by reference and is searched only once the lock is held. The result is set to
// null first, so a failed lookup leaves no stale pointer with the caller.
HRESULT CQZCostumeFactory::Answer(LPCWSTR method, const Map& map, LONG id, const char16_t* missing,
                                  const char16_t* idName, REFIID riid, void** ppvObject) {
  return Method(method, [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppvObject, u"ppvObject");
    *ppvObject = nullptr;
    std::lock_guard lock(ObjectLock());
    auto it = map.find(id);
    if (it == map.end()) {
      qz::ErrorItem(ctx, qz::setworks::kMsgNotInMap, static_cast<HRESULT>(qz::setworks::kMsgNotInMap), missing)
          .Param(idName, qz::setworks::Decimal(id))
          .Param(u"Map Size", qz::setworks::Decimal(static_cast<LONG>(map.size())))
          .Throw();
    }
    // Gives the caller its own reference to the shared costume; no copy is made.
    const HRESULT hr = it->second->QueryInterface(riid, ppvObject);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Query for requested costume interface").Param(u"IID", riid).Throw();
    }
  });
}

HRESULT CQZCostumeFactory::CreateInstance(LONG lNodeID, REFIID riid, void** ppvObject) {
  return Answer(u"CQZCostumeFactory::CreateInstance", m_mapCostumeData, lNodeID, u"Can't find node ID in costume map.",
                u"NodeID", riid, ppvObject);
}

// The first argument is ignored and the style id alone picks the costume. Its text was filled
// through InsertStyle, so it is read with GetStyleAttribute, not GetAttribute.
HRESULT CQZCostumeFactory::CreateProxyCostumeInstance(LONG, LONG lStyleID, REFIID riid, void** ppvObject) {
  return Answer(u"CQZCostumeFactory::CreateProxyCostumeInstance", m_mapStyleData, lStyleID,
                u"Can't find Style ID in Style map.", u"StyleID", riid, ppvObject);
}
