// CoQZGridScene: the summary and banner set builders and the summary header row, refused until they join the
// class.
#include "coqzgridscene.h"

#include "framework/qzerrors.h"

namespace {

// Makes five set-building methods fail the same way. Each one passes its own name to Pending,
// which opens a method frame for the scene's class and throws an E_NOTIMPL error item inside it.
// The arguments are unnamed and unread, so null pointers are accepted and change nothing, and no
// graphic, header field list or row rectangle is touched.
HRESULT Pending(LPCWSTR method) {
  CQZMethodContext ctx(CLSID_QZGridScene, method);
  return qz::FunctionFrame(ctx, [&] {
    qz::ErrorItem(ctx, qz::kMsgNotImplemented, E_NOTIMPL, u"Not implemented in this build").Throw();
  });
}

}  // namespace

HRESULT CoQZGridScene::BuildSummary(IQZGraphic*, std::vector<QZHeaderFieldInfo>*, LONG) {
  return Pending(u"BuildSummary");
}
HRESULT CoQZGridScene::BuildSummaryPaging(IQZGraphic*, std::vector<QZHeaderFieldInfo>*, LONG) {
  return Pending(u"BuildSummaryPaging");
}
HRESULT CoQZGridScene::BuildBanner(IQZGraphic*, std::vector<QZHeaderFieldInfo>*, LONG) {
  return Pending(u"BuildBanner");
}
HRESULT CoQZGridScene::BuildBannerPaging(IQZGraphic*, std::vector<QZHeaderFieldInfo>*, LONG) {
  return Pending(u"BuildBannerPaging");
}
HRESULT CoQZGridScene::CreateRowForSummaryHeader(IQZGridScene*, IQZActor*, IQZActorContainer*, LONG,
                                                 tagQZATemplateType, RECT*) {
  return Pending(u"CreateRowForSummaryHeader");
}
