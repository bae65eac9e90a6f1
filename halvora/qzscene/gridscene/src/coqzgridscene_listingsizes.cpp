// CoQZGridScene: the sizes of a listing row, from the templates' fixed bitmaps or measured from their text (62
// pixels when the site's metrics table cannot be read). See coqzgridscene.h.
#include "coqzgridscene.h"

#include "com/activation.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"

#include <algorithm>

// Works out the measures the listing rows are laid out with. CalcProgramListingSizes runs
// ChannelBoxWidth first, since the width left for the time slots depends on it, then takes the box
// heights from fixed bitmaps or from measured text, and finally derives the row's size.
// ChannelBoxWidth uses the first channel box template it meets; when there is none it succeeds and
// leaves m_lChannelBoxWidth as it was.
HRESULT CoQZGridScene::ChannelBoxWidth() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"ChannelBoxWidth");
  return qz::FunctionFrame(ctx, [&] {
    for (auto& [order, templ] : m_mapTemplates) {
      tagQZATemplateType type = TT_None_e;
      qz::ChainIfFailed(templ->GetTemplateType(&type), templ, ctx, u"GetTemplateType");
      if (type != TT_ChannelBox_e) continue;
      LONG fixed = 0;
      qz::ChainIfFailed(templ->GetFixedBitmapOption(&fixed), templ, ctx, u"GetFixedBitmapOption");
      if (fixed == 1) {
        // Only the width is kept here; the height is a local that the call needs and that is then
        // dropped.
        LONG height = 0;
        qz::ChainIfFailed(templ->GetFixedBitmapSize(&m_lChannelBoxWidth, &height, const_cast<LPWSTR>(u"fixed")), templ,
                          ctx, u"GetFixedBitmapSize");
        return;
      }
      // Without a fixed bitmap the template's own box gives the width.
      qz::ComPtr<IQZActor> actor;
      const HRESULT queried = templ->QueryInterface(&actor);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for IQZActor of template").Param(u"IID", IID_IQZActor).Throw();
      }
      RECT bounds{};
      qz::ChainIfFailed(actor->GetBoundsRect(RT_Bounding_e, CS_SelfRelative_e, &bounds), actor, ctx, u"GetBoundsRect");
      m_lChannelBoxWidth = bounds.right - bounds.left;
      return;
    }
  });
}

HRESULT CoQZGridScene::CalcProgramListingSizes() {
  CQZMethodContext ctx(CLSID_QZGridScene, u"CalcProgramListingSizes");
  // Kept outside the frame for the failure path. A value above 0 means that a pool connection is
  // still held and must be given back.
  LONG connection_id = -1;
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(ChannelBoxWidth(), ctx, u"GetFixedBitmapSize");
    bool fixed = false;
    qz::ChainIfFailed(GetFixedBitmapBkgndOption(&fixed), ctx, u"Fixed bitmaps?");
    if (fixed) {
      qz::ChainIfFailed(CalcPLGridBoxFixed(), ctx, u"Calculate grid box.");
      qz::ChainIfFailed(CalcPLChannelBoxFixed(), ctx, u"Calc Channel Box");
    } else {
      qz::CheckPointer(ctx, m_pIQZDBConnectionPool.Get(), u"m_pIQZDBConnectionPool");
      qz::ComPtr<IUnknown> connection;
      qz::ChainIfFailed(m_pIQZDBConnectionPool->RequestConnection(m_wsDSN.c_str(), m_wsUserID.c_str(),
                                                                  m_wsPassword.c_str(), &connection, &connection_id),
                        m_pIQZDBConnectionPool, ctx, u"RequestConnection");
      qz::ComPtr<IQZTelePrompter> table;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate TelePrompter failed");
      qz::ChainIfFailed(table->Create(), table, ctx, u"Create TelePrompter failed");
      LONG rows = -1;
      const HRESULT loaded = table->LoadDBWithConn(connection, u"Select * from temp_grid_metrics");
      qz::DiscardErrorInfo();  // no metrics table: the fixed row height below
      // Starts as a failure, so a table that did not load leads to the fixed height.
      HRESULT counted = E_FAIL;
      if (loaded == S_OK) {
        counted = table->GetRowCount(&rows);
        qz::DiscardErrorInfo();
      }
      // A table that reads is enough: the recordset table counts an empty result as -1 rows.
      if (loaded == S_OK && counted == S_OK && rows >= -1) {
        qz::ChainIfFailed(CalcPLChannelBox(m_pIQZMetricGraphic), ctx, u"Calc Channel Box");
        qz::ChainIfFailed(CalcPLGridBox(m_pIQZMetricGraphic), ctx, u"Calculate grid box.");
        // Both boxes stand side by side in one row, so both take the greater height: 55 and 61
        // give 61.
        m_lChannelBoxHeight = m_lGridBoxHeight = std::max(m_lChannelBoxHeight, m_lGridBoxHeight);
      } else {
        m_lChannelBoxHeight = m_lGridBoxHeight = 62;
      }
      // Guards the division below.
      qz::CheckPrecondition(ctx, m_lNumberTimeslots > 0, u"m_lNumberTimeslots");
      // The slots share what the channel box leaves. With a width of 720, a channel box of 120 and
      // 4 slots, each slot gets 150. A remainder is dropped, so the cells can end a few pixels
      // short of the row's edge.
      m_lGridBoxWidth = (m_lActWidth - m_lChannelBoxWidth) / m_lNumberTimeslots;
      qz::LogIfFailed(table->Destroy(), table, ctx, u"Destroy teleprompter.");
      table = nullptr;
      if (connection_id > 0) {
        // Our reference to the connection is let go before the pool gets it back.
        connection = nullptr;
        const LONG id = connection_id;
        // Cleared before the release, so that the cleanup after the frame cannot release the same
        // connection twice.
        connection_id = -1;
        qz::LogIfFailed(m_pIQZDBConnectionPool->ReleaseConnection(id), m_pIQZDBConnectionPool, ctx,
                        u"Release DBConnection after an exception in initialize sizes");
      }
    }
    // Odd heights are rounded up to even ones, so 61 becomes 62 and 62 stays. This applies to both
    // branches and has to come before the row height is copied below.
    if (m_lChannelBoxHeight % 2 != 0) ++m_lChannelBoxHeight;
    if (m_lGridBoxHeight % 2 != 0) ++m_lGridBoxHeight;
    m_lRowWidth = m_lActWidth;
    m_lRowHeight = m_lGridBoxHeight;
    m_rcRow = RECT{0, 0, m_lActWidth, m_lGridBoxHeight};
  });
  // Reached with the id still set only when the frame was left between the request and the
  // release. The connection pointer, local to the frame, is already gone by then.
  if (FAILED(hr) && connection_id > 0 && m_pIQZDBConnectionPool) {
    CQZErrorInfoKeeper keep;
    qz::LogIfFailed(m_pIQZDBConnectionPool->ReleaseConnection(connection_id), m_pIQZDBConnectionPool, ctx,
                    u"Release DBConnection after an exception in initialize sizes");
  }
  return hr;
}
