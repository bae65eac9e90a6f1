// CoQZGridScene: the filler images of paged sets: the list from the database and the filling of a set's blank
// bottom. See coqzgridscene.h.
#include "coqzgridscene.h"

#include "base/paths.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzmediapath.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

// These three conditions are logged and not thrown, so a set without fitting fillers can still be
// built.
constexpr DWORD kMsgNoFillers = 0x800020A3;
constexpr DWORD kMsgNoImage = 0x800020A4;
constexpr DWORD kMsgFillerRefused = 0x800020A5;

// Strips blanks, tabs and both kinds of quotes from the two ends and leaves those inside alone.
// Text made up of nothing else becomes empty.
std::u16string Trimmed(std::u16string text) {
  const std::u16string_view set = u" \t'\"";
  const size_t first = text.find_first_not_of(set);
  if (first == std::u16string::npos) return {};
  const size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// Converts into a copy, so the table's value keeps its type. Text "60" gives 60; a value that
// can't be converted, such as a database null, gives 0.
LONG AsLong(const VARIANT& v) {
  qz::Variant copy;
  if (FAILED(VariantChangeType(&copy, &v, 0, VT_I4))) return 0;
  return copy.lVal;
}

}  // namespace

// Loads the filler list once and keys it by image height for BlankFillPaging. A map that already
// has entries ends the call at once, which also keeps m_itNextFiller valid and in place. An empty
// result is not remembered, so the next call asks the database again. The arguments are sent in
// reverse: first 1 and second 2 are passed to the procedure as 2, 1.
HRESULT CoQZGridScene::GetFillerImages(LONG first, LONG second) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"GetFillerImages");
  return qz::FunctionFrame(ctx, [&] {
    if (!m_mapFillerImages.empty()) return;
    // Stays false through every early exit and error, and is set only when at least one image has
    // been accepted.
    m_boFillBlankSpace = false;
    qz::ComPtr<IQZTelePrompter> table;
    qz::CreateInstanceOrRaise(ctx, CLSID_QZTelePrompter, &table, u"CoCreate CLSID_QZTelePrompter Object", CLSCTX_ALL);
    qz::CheckPointer(ctx, m_pIQZDBConnectionPool.Get(), u"m_pIQZDBConnectionPool");
    qz::ComPtr<IUnknown> connection;
    LONG id = -1;
    qz::ChainIfFailed(m_pIQZDBConnectionPool->RequestConnection(m_wsDSN.c_str(), m_wsUserID.c_str(),
                                                                m_wsPassword.c_str(), &connection, &id),
                      m_pIQZDBConnectionPool, ctx, u"RequestConnection");
    if (id > 0) {
      // The two values are whole numbers, written as such: nothing else reaches the text.
      const std::string call = "exec usp_get_filler_images " + std::to_string(second) + ", " + std::to_string(first);
      const HRESULT loaded = table->LoadDBWithConn(connection, qz::ToUtf16(call).c_str());
      // The connection goes back to the pool before either result is checked; a failed load would
      // otherwise throw past the release and keep the connection.
      const HRESULT released = m_pIQZDBConnectionPool->ReleaseConnection(id);
      qz::ChainIfFailed(loaded, table, ctx, u"LoadDBWithConnection");
      qz::ChainIfFailed(released, m_pIQZDBConnectionPool, ctx, u"Release DBConnection");
    }
    LONG rows = 0;
    qz::ChainIfFailed(table->GetRowCount(&rows), table, ctx, u"GetRowCount");
    if (rows <= 0) {
      qz::ErrorItem(ctx, kMsgNoFillers, S_OK, u"No filler images in table.", qz::halvora::kCategoryGrid)
          .Param(u"Scene name", m_wsName)
          .Param(u"Scene ID", m_lSceneInstanceID)
          .Log();
      return;
    }
    qz::ComPtr<IQZPropertyManager> pm;
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    qz::ChainIfFailed(m_pIQZProducer->GetPropertyManager(&pm), m_pIQZProducer, ctx,
                      u"Getting PropertyManager from producer");
    qz::Bstr path;
    const HRESULT got = pm->GetStringValue(u"umi_locpath", &path);
    // A success code other than S_OK passes this check but counts as no setting, which leaves the
    // directory empty.
    qz::ChainIfFailed(got, pm, ctx, u"Get Image Path");
    std::u16string directory = got == S_OK ? path.ToU16() : std::u16string();
    if (directory.size() >= 2) directory = Trimmed(directory);
    m_wsMediaPath = directory;
    for (LONG row = 0; row < rows; ++row) {
      qz::Variant name, width, height;
      qz::ChainIfFailed(table->GetValue(u"filename", row, &name), table, ctx, u"Get filename");
      qz::ChainIfFailed(table->GetValue(u"width", row, &width), table, ctx, u"Get width");
      qz::ChainIfFailed(table->GetValue(u"height", row, &height), table, ctx, u"Get height");
      qz::Variant text;
      std::u16string file;
      // A name that is null or can't be turned into text leaves the file empty, and the next test
      // then refuses the row.
      if (SUCCEEDED(VariantChangeType(&text, &name, 0, VT_BSTR)) && text.bstrVal) file = text.bstrVal;
      std::string resolved;
      // The name must resolve through the media path. A refused row is logged and skipped, so one
      // bad entry doesn't cost the others.
      if (file.empty() || FAILED(QZMediaPath(directory, file, &resolved))) {
        qz::ErrorItem(ctx, kMsgFillerRefused, S_OK, u"Filler image outside the media path: left out.",
                      qz::halvora::kCategoryGrid)
            .Param(u"File", file)
            .Log();
        continue;
      }
      int fd = -1;
      std::u16string why;
      // Opened only to learn whether the file can be read; the descriptor is closed again without
      // reading anything.
      const HRESULT opened = qz::OpenDataFile(resolved, O_RDONLY, 0, &fd, &why);
      if (FAILED(opened)) {
        // Missing: left out. A named pipe, device or link there is left out with a record.
        if (opened == E_ACCESSDENIED || opened == qz::kNotARegularFile) {
          qz::ErrorItem(ctx, kMsgFillerRefused, S_OK, u"Filler image not a plain file: left out.",
                        qz::halvora::kCategoryGrid)
              .Param(u"File", file)
              .Param(u"REASON", why)
              .Log();
        }
        continue;
      }
      ::close(fd);
      QZFillerImage image;
      // The name as the table gives it: the bitmap actor finds it under the same media path (an absolute path
      // would be refused there, as a name that leaves its directory).
      image.m_wsFileName = file;
      image.m_lWidth = AsLong(width);
      image.m_lHeight = AsLong(height);
      // Images of equal height are kept side by side under one key, in table order, and that order
      // is the rotation BlankFillPaging follows.
      m_mapFillerImages.emplace(image.m_lHeight, image);
    }
    // The end iterator stands for "no place to resume", so the first fill begins with the first
    // image of its height.
    m_itNextFiller = m_mapFillerImages.end();
    if (!m_mapFillerImages.empty()) m_boFillBlankSpace = true;
  });
}

// Stacks banners of one height from lTop down while they fit. On entry plHeight holds the wanted
// height, which is raised to at least a grid box; on return it holds the total filled. The caller
// must therefore set it before each call.
HRESULT CoQZGridScene::BlankFillPaging(IQZScene* pIQZParentScene, IQZActor* pIQZSetActor,
                                       IQZActorContainer* pIQZSetContainer, LONG lRemaining, LONG, LONG lTop,
                                       LONG* plHeight) {
  CQZMethodContext ctx(CLSID_QZGridScene, u"BlankFillPaging");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckParameter(ctx, pIQZParentScene != nullptr, u"pIQZParentScene");
    qz::CheckParameter(ctx, pIQZSetActor != nullptr, u"pIQZSetActor");
    qz::CheckParameter(ctx, pIQZSetContainer != nullptr, u"pIQZSetContainer");
    qz::CheckPointer(ctx, plHeight, u"plHeight");
    const LONG k = std::max(*plHeight, m_lGridBoxHeight);
    *plHeight = 0;
    auto [begin, end] = m_mapFillerImages.equal_range(k);
    // The height has to match exactly. Without a match the call still succeeds, with 0 filled.
    if (begin == end) {
      qz::ErrorItem(ctx, kMsgNoImage, S_OK, u"No image found", qz::halvora::kCategoryGrid)
          .Param(u"Specified Height", k)
          .Log();
      return;
    }
    auto start = begin;
    bool resumed = false;
    // Carries on from the previous call only when there is a choice of images and the stored place
    // belongs to this height. The end test must come before the iterator is read.
    if (std::next(begin) != end && m_itNextFiller != m_mapFillerImages.end() && m_itNextFiller->first == k) {
      start = m_itNextFiller;
      resumed = true;
    }
    auto it = start;
    bool finished = false;
    // Take A, B and C, all 60 high, with 130 to fill. The first call places A and B, stops with 10
    // left and reports 120; the next resumes at C, wraps round to A and leaves B as the place to
    // resume. A first call with 200 places all three, reports 180 and ends there.
    while (lRemaining >= k && !finished) {
      const QZFillerImage& image = it->second;
      qz::ComPtr<IQZActor> banner;
      qz::CreateInstanceOrRaise(ctx, CLSID_QZABitmap, &banner, u"CoCreate bitmap actor failed");
      // The map key is the image's own height, so the banner is exactly k high and the next one
      // starts at its lower edge.
      RECT rc{0, lTop, image.m_lWidth, lTop + image.m_lHeight};
      qz::ChainIfFailed(banner->Create(pIQZParentScene, pIQZSetActor, 0, CS_ParentRelative_e, &rc, 0,
                                       const_cast<LPWSTR>(u"Banner")),
                        banner, ctx, u"Create banner actor");
      qz::ComPtr<IQZABitmap> bitmap;
      HRESULT hr = banner->QueryInterface(&bitmap);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for IQZABitmap").Param(u"IID", IID_IQZABitmap).Throw();
      qz::Bstr source(image.m_wsFileName);
      tagQZABitmapStruct attributes{};
      attributes.dwValidFields = 5;
      // The structure only borrows the string; source owns it and has to outlive the SetAttributes
      // call.
      attributes.bstrImageSource = source;
      qz::ChainIfFailed(bitmap->SetAttributes(&attributes), bitmap, ctx, FormatLogMessage(u"Setting attributes"));
      qz::ChainIfFailed(pIQZSetContainer->AddActor(banner), pIQZSetContainer, ctx, u"Adding bitmap actor");
      lRemaining -= k;
      *plHeight += k;
      lTop += k;
      ++it;
      if (it == end) {
        it = begin;
        // A pass that began at the first image ends after one round, so a lone image is placed
        // once per call however much room is left.
        if (!resumed) finished = true;
      }
      if (!finished && resumed && it == start && start != begin) finished = true;
    }
    // Stored only after the loop ends without an error; a throw leaves the earlier resume point
    // unchanged.
    m_itNextFiller = it;
  });
}
