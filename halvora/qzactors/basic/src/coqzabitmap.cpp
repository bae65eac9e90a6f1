// CoQZABitmap; see coqzabitmap.h.
#include "coqzabitmap.h"

#include "base/rect.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzstringutil.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzbitmapcreate.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzmediapath.h"
#include "actorframework/qzobjectinfo.h"

#include <algorithm>
#include <cstdlib>

namespace {


// Only the ASCII letters change.
void UpperAscii(std::u16string& text) {
  // Letters move by the fixed distance between the cases: u'q' is 0x71, and 0x71 - 0x61 + 0x41
  // gives 0x51, u'Q'. An accented letter stays as it is. InitPaths relies on this to compare
  // directories by plain equality.
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

// The leading decimal number of text as the C library's wide conversion reads it (0 without digits).
LONG LeadingNumber(std::u16string_view text) { return CostumeNumber(text); }

}  // namespace

CoQZABitmap::CoQZABitmap() { ResetMembers(); }

// Cleans up an actor that was not brought back to AS_None_e before its last release. The result is
// dropped because a destructor has no caller to report to.
CoQZABitmap::~CoQZABitmap() {
  if (m_dwStatus != AS_None_e) (void)Reset();
}

// The defaults of an actor without a costume: an empty crop, which makes Render set no crop
// rectangle, the plain copy filter, and placement at the top left. SetCostume starts from the same
// flags and alignments.
HRESULT CoQZABitmap::ResetMembers() {
  try {
    m_rcCrop = RECT{};
    m_bStretch = false;
    m_bTile = false;
    m_baVertAlignment = BA_VertAlignTop_e;
    m_baHorzAlignment = BA_HorzAlignLeft_e;
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CoQZABitmap::Reset() {
  // Releasing the objects below may disturb the current error information; the keeper holds on to
  // it, so a Reset during failure handling does not hide the first error.
  CQZErrorInfoKeeper keep;
  // GetDisplayExtents loads only while m_pBitmap is null, so an image left here would be shown
  // again after the next Create.
  m_pBitmap = nullptr;
  m_pFilter = nullptr;
  m_wsFileName.clear();
  m_wsImageSource.clear();
  // InitPaths only appends. Without this, directories from an earlier scene would stay in front of
  // those of the next one.
  m_vecImagePaths.clear();
  return ResetMembers();
}

// ---- creation, destruction and cloning ---------------------------------------------------------------------------

HRESULT CoQZABitmap::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                            tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZABitmap, IID_IQZActor, u"Create");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID, eCoordSys, pRect,
                                          lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"IQZActorImpl::Create");
    // Must follow the base call, because InitPaths starts from m_pIQZSParentScene.
    qz::ChainedStep(ctx, u"Initialize file paths", [&] { InitPaths(ctx); });
  });
}

HRESULT CoQZABitmap::CreateProxy(IQZScene* pIQZSParentScene, LONG lActorInstanceID, LONG lStyleID,
                                 tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  CQZMethodContext ctx(CLSID_QZABitmap, IID_IQZActor, u"CreateProxy");
  return CreateFrame(ctx, pIQZSParentScene, pRect, [&] {
    qz::ChainIfFailed(QZActorImpl::CreateProxy(pIQZSParentScene, lActorInstanceID, lStyleID, eCoordSys, pRect,
                                               lSeqOrder, lpwsName),
                      static_cast<IQZActor*>(this), ctx, u"IQZActorImpl::CreateProxy");
    // A proxy gets its search directories here, as an actor made by Create does; LoadBitmap has no
    // other source for them.
    qz::ChainedStep(ctx, u"Initialize file paths", [&] { InitPaths(ctx); });
  });
}

HRESULT CoQZABitmap::Destroy() {
  CQZMethodContext ctx(CLSID_QZABitmap, IID_IQZActor, u"Destroy");
  // Reset is the class's own share of the teardown; the frame decides when it runs.
  return DestroyFrame(ctx, [&] { return Reset(); });
}

HRESULT CoQZABitmap::Clone(REFIID riid, void** ppInterface) {
  return MethodOf<IQZCloneableObject>(u"Clone", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, u"Actor not Created");
    qz::ChainIfFailed(QZCloneableObjectImpl<CoQZABitmap>::Clone(riid, ppInterface), ctx, u"Call base class Clone");
  });
}

// Copies the settings but neither the loaded image nor the filter. GetDisplayExtents loads an
// image for the copy when its m_pBitmap is null, and Build creates the filter.
HRESULT CoQZABitmap::InitClone(CoQZABitmap* pOriginal) {
  CQZMethodContext ctx(CLSID_QZABitmap, u"InitClone");
  return InitCloneFrame(ctx, [&] {
    qz::CheckParameter(ctx, pOriginal != nullptr, u"pOriginal");
    qz::ChainIfFailed(QZActorImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    qz::ChainIfFailed(QZFailModeImpl::InitClone(pOriginal), ctx, u"Initialize base class members");
    m_wsImageSource = pOriginal->m_wsImageSource;
    // Copied apart from m_wsImageSource because the two can differ: the source may be "%LOGO%"
    // while the file name is what a teleprompter row held.
    m_wsFileName = pOriginal->m_wsFileName;
    // InitPaths runs only from Create and CreateProxy, so a clone has to take its directories from
    // the original.
    for (const auto& dir : pOriginal->m_vecImagePaths) m_vecImagePaths.push_back(dir);
    m_rcCrop = pOriginal->m_rcCrop;
    m_lImageWidth = pOriginal->m_lImageWidth;
    m_lImageHeight = pOriginal->m_lImageHeight;
    m_bStretch = pOriginal->m_bStretch;
    m_bTile = pOriginal->m_bTile;
    m_baVertAlignment = pOriginal->m_baVertAlignment;
    m_baHorzAlignment = pOriginal->m_baHorzAlignment;
  });
}

// The site's image directories from the producer's property manager, in search order, each once: trimmed of
// blanks and quotes, upper-cased (ASCII), ending in a backslash. A value empty after trimming is skipped.
void CoQZABitmap::InitPaths(const CQZMethodContext& ctx) {
  // Walks from scene to act to producer to property manager. Each getter is checked for a failure
  // code and then for a null result, and any gap in the chain fails the creation.
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(m_pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), m_pIQZSParentScene,
                    ctx, u"Getting act from parent scene.");
  qz::CheckPointer(ctx, act.Get(), u"pIQZAct");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Getting producer from act.");
  qz::CheckPointer(ctx, producer.Get(), u"pIQZProducer");
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ChainIfFailed(producer->GetPropertyManager(properties.ReleaseAndGetAddressOf()), producer, ctx,
                    u"Get PropertyManager from producer");
  qz::CheckPointer(ctx, properties.Get(), u"pIQZPropertyManager");
  // The order of the keys is the search order: a file found under the first key's directory hides
  // one of the same name under the second's.
  for (const char16_t* key : {u"umi_locpath", u"uga_locpath"}) {
    qz::Bstr value;
    HRESULT hr = properties->GetStringValue(key, &value);
    qz::ChainIfFailed(hr, properties, ctx, u"Get Image Path");
    // Failure codes have already thrown, so this covers success codes such as S_FALSE and null
    // strings. They mean that the site sets no such directory, and creation goes on. With no
    // directory at all, it is LoadBitmap that fails later.
    if (hr != S_OK || !value.Get()) continue;
    std::u16string dir = TrimString(value.Get(), u" \t'\"", u" \t'\"");
    if (dir.empty()) continue;
    UpperAscii(dir);
    if (dir.back() != u'\\') dir += u'\\';
    // Compared only after normalizing: "c:\img" and " 'C:\IMG\' " both become "C:\IMG\", so the
    // second is not added and LoadBitmap does not try the same path twice.
    if (std::find(m_vecImagePaths.begin(), m_vecImagePaths.end(), dir) == m_vecImagePaths.end())
      m_vecImagePaths.push_back(dir);
  }
}

// ---- costume and attributes ------------------------------------------------------------------------------------

HRESULT CoQZABitmap::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    SetCostumeSteps(ctx, pIQZCostume);
    qz::ChainIfFailed(QZFailModeImpl::SetCostume(pIQZCostume), ctx, u"Set fail mode");
    const RECT none{};
    GetCostumeRect(pIQZCostume, u"bitmap-crop", &m_rcCrop, &none);
    // Cleared before reading, so that a property missing from this costume, or a word not known
    // here, gives the default and not the value of the costume before.
    m_bStretch = false;
    m_bTile = false;
    m_baHorzAlignment = BA_HorzAlignLeft_e;
    m_baVertAlignment = BA_VertAlignTop_e;
    qz::Bstr text;
    // Unlike the flags, the image source is not cleared first: a costume without bitmap-image
    // keeps the earlier one. m_wsFileName gets the raw text for now, and InitContent resolves it.
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"bitmap-image", &text)) && text.Get()) {
      m_wsImageSource = text.Get();
      m_wsFileName = m_wsImageSource;
    }
    qz::Bstr effects[2];
    // Goes in as the room in effects and comes back as the number of words; the loop checks
    // against 2 as well, so it cannot run past the array.
    LONG count = 2;
    if (SUCCEEDED(GetCostumeTokens(pIQZCostume, u"bitmap-effect", effects, &count))) {
      for (LONG i = 0; i < count && i < 2; ++i) {
        const std::u16string_view word = effects[i].Get() ? effects[i].Get() : u"";
        // Both words may be given, in either order. Both flags are then set, and Build lets
        // stretch win.
        if (CostumeWordIs(word, u"stretch")) m_bStretch = true;
        if (CostumeWordIs(word, u"tile")) m_bTile = true;
      }
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"bitmap-align", &text)) && text.Get()) {
      if (CostumeWordIs(text.Get(), u"left")) m_baHorzAlignment = BA_HorzAlignLeft_e;
      if (CostumeWordIs(text.Get(), u"center")) m_baHorzAlignment = BA_HorzAlignCenter_e;
      if (CostumeWordIs(text.Get(), u"right")) m_baHorzAlignment = BA_HorzAlignRight_e;
    }
    if (SUCCEEDED(GetCostumeString(pIQZCostume, u"bitmap-vertalign", &text)) && text.Get()) {
      if (CostumeWordIs(text.Get(), u"top")) m_baVertAlignment = BA_VertAlignTop_e;
      if (CostumeWordIs(text.Get(), u"middle")) m_baVertAlignment = BA_VertAlignCenter_e;
      if (CostumeWordIs(text.Get(), u"bottom")) m_baVertAlignment = BA_VertAlignBottom_e;
    }
  });
}

HRESULT CoQZABitmap::GetAttributes(tagQZABitmapStruct* psAttrib) {
  return Method(u"GetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    // The caller's mask selects the fields to fill; fields whose bit is clear are left untouched.
    const DWORD f = psAttrib->dwValidFields;
    if (f & 0x01) {
      // The copy belongs to the caller, who frees it with SysFreeString. An empty source gives an
      // allocated empty string, so null can only mean that memory ran out.
      BSTR copy = SysAllocStringLen(m_wsImageSource.data(), static_cast<UINT>(m_wsImageSource.size()));
      if (!copy) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
      psAttrib->bstrImageSource = copy;
    }
    if (f & 0x02) psAttrib->rcCrop = m_rcCrop;
    // Stretch is 0x2 and tile is 0x1, so an actor with both flags reports 0x3.
    if (f & 0x04) psAttrib->dwEffects = (m_bStretch ? 0x2u : 0u) | (m_bTile ? 0x1u : 0u);
    if (f & 0x08) psAttrib->baVertAlignment = m_baVertAlignment;
    if (f & 0x10) psAttrib->baHorzAlignment = m_baHorzAlignment;
  });
}

HRESULT CoQZABitmap::SetAttributes(tagQZABitmapStruct* psAttrib) {
  return Method(u"SetAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    // Build measures the image and picks the filter from these values, so a change after it would
    // not reach either.
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, psAttrib != nullptr, u"psAttrib");
    // A refusal is remembered and raised at the end, so the other fields still take effect. With
    // dwValidFields 0x09 and an empty image source, the mask becomes 0x08, the vertical alignment
    // is stored, and then the call fails. The cleared bit tells the caller which field was
    // refused.
    bool refused = false;
    const DWORD f = psAttrib->dwValidFields;
    if (f & 0x01) {
      if (psAttrib->bstrImageSource && psAttrib->bstrImageSource[0]) {
        m_wsImageSource = psAttrib->bstrImageSource;
        m_wsFileName = m_wsImageSource;
      } else {
        psAttrib->dwValidFields &= ~DWORD{0x01};
        refused = true;
      }
    }
    if (f & 0x02) m_rcCrop = psAttrib->rcCrop;
    if (f & 0x04) {
      // Stretch is tested first: 0x3 sets m_bStretch and leaves m_bTile alone.
      if (psAttrib->dwEffects & 0x2) {
        m_bStretch = true;
      } else if (psAttrib->dwEffects & 0x1) {
        m_bTile = true;
      }
    }
    if (f & 0x08) m_baVertAlignment = psAttrib->baVertAlignment;
    if (f & 0x10) m_baHorzAlignment = psAttrib->baHorzAlignment;
    qz::CheckParameter(ctx, !refused, u"psAttrib");
  });
}

// ---- content ---------------------------------------------------------------------------------------------------

void CoQZABitmap::ReadColumn(const CQZMethodContext& ctx, IQZTelePrompter* table, const std::u16string& column,
                             LONG row) {
  qz::Variant value;
  qz::ChainIfFailed(table->GetValue(column.c_str(), row, &value), table, ctx, u"Get filename from database");
  // Only a string can name a file. A database null or a number is an error that carries the
  // column's name.
  if (value.vt != VT_BSTR) {
    qz::ErrorItem(ctx, qz::halvora::kMsgFilenameValue, E_FAIL, u"Get filename from teleprompter")
        .Param(u"FIELD", std::u16string_view(column))
        .Throw();
  }
  // A null BSTR counts as an empty string. Quotes survive this trim; LoadBitmap removes them.
  m_wsFileName = TrimString(value.bstrVal ? value.bstrVal : u"", u" \t", u" \t");
}

HRESULT CoQZABitmap::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows, FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) -> HRESULT {
    InitContentSteps(ctx, pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime);
    // The source takes one of three forms: empty reads the column File_Name at the base row, text
    // without a leading percent sign is the file name itself, and a text like "%LOGO%" names the
    // column to read.
    const std::u16string& source = m_wsImageSource;
    if (source.empty()) {
      // Without rows there is nothing to read, so the teleprompter is not asked.
      if (lMaxRows == 0) return E_FAIL;
      ReadColumn(ctx, pIQZTPDataSource, u"File_Name", lBaseRow);
      return S_OK;
    }
    if (source[0] != u'%') {
      m_wsFileName = source;
      return S_OK;
    }
    const size_t second = source.find(u'%', 1);
    // A percent sign with no partner is neither a column nor accepted as a file name.
    if (second == std::u16string::npos) return E_FAIL;
    size_t end = second;
    LONG offset = 0;
    const size_t open = source.find(u'[', 1);
    if (open != std::u16string::npos) {
      // A bracket ends the column name and holds a row offset. For "%LOGO[2]%" open is 5 and close
      // is 7, so the column is "LOGO" and the offset 2; with lBaseRow 10 the value comes from row
      // 12.
      end = open;
      const size_t close = source.find(u']', open + 1);
      // Empty brackets, or an opening one that is never closed, keep the offset at 0.
      if (close != std::u16string::npos && close > open + 1) offset = LeadingNumber(source.substr(open + 1, close - open - 1));
    }
    const std::u16string column = source.substr(1, end - 1);
    // "%%" leaves an empty column name and fails here, as does a table without rows.
    if (lMaxRows == 0 || column.empty()) return E_FAIL;
    ReadColumn(ctx, pIQZTPDataSource, column, static_cast<LONG>(int64_t{lBaseRow} + offset));
    return S_OK;
  });
}

// ---- loading, measuring and drawing ----------------------------------------------------------------------------

// The first directory that holds the file gives the image. Each name is joined under its directory without
// leaving it; a directory that refuses the name, or has no such image, passes on to the next.
void CoQZABitmap::LoadBitmap(const CQZMethodContext& ctx) {
  // Names from a costume, from SetAttributes and from a teleprompter all pass here, so this trim
  // covers each of them. The trimmed name is kept and is the one the error below reports.
  m_wsFileName = TrimString(m_wsFileName, u" \t'\"", u" \t'\"");
  for (const std::u16string& dir : m_vecImagePaths) {
    std::string path;
    if (FAILED(QZMediaPath(dir, m_wsFileName, &path))) continue;
    // A local, writable copy, because the COM call takes the file name as a non-const pointer.
    std::u16string wide = qz::ToUtf16(path);
    MULTI_QI qi{&IID_IQZGraphic, nullptr, S_OK};
    HRESULT hr = QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, 0, wide.data(), 1, &qi);
    // The call reports twice, once as a whole and once for the interface asked for. Both must
    // succeed and the pointer must be set before the image is taken.
    if (FAILED(hr) || FAILED(qi.hr) || !qi.pItf) {
      if (qi.pItf) qi.pItf->Release();
      // A miss in one directory is expected. Its error information is dropped so that it does not
      // linger when a later directory succeeds.
      qz::DiscardErrorInfo();
      continue;
    }
    // Attach takes over the reference that the call returned, so there is no extra AddRef and no
    // Release here.
    m_pBitmap.Attach(static_cast<IQZGraphic*>(qi.pItf));
    return;
  }
  // Also reached when m_vecImagePaths is empty, since the loop then does not run.
  qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_FAIL, u"All Loads Failed")
      .Param(u"FILENAME", std::u16string_view(m_wsFileName))
      .Throw();
}

HRESULT CoQZABitmap::GetDisplayExtents(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime, tagQZDisplayExtents* pdeExtents) {
  return Method(u"GetDisplayExtents", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::CheckPointer(ctx, pdeExtents, u"pdeExtents");
    // The image is loaded on first demand and kept until Reset. The file name must be settled by
    // then, because later calls find m_pBitmap set and do not look at the name.
    if (!m_pBitmap) qz::ChainedStep(ctx, u"Load a bitmap from a file", [&] { LoadBitmap(ctx); });
    qz::ChainIfFailed(m_pBitmap->GetSize(&pdeExtents->lContentWidth, &pdeExtents->lContentHeight), m_pBitmap, ctx,
                      u"Get the size of the loaded bitmap");
    pdeExtents->lContentHeightSegments = 1;
    pdeExtents->lContentWidthSegments = 1;
    // Called last, so that the base receives the structure with the image's size and its single
    // segment already filled in.
    qz::ChainIfFailed(QZActorImpl::GetDisplayExtents(pIQZGraphic, ftPlayTime, pdeExtents),
                      static_cast<IQZActor*>(this), ctx, u"Call base GetDisplayExtents");
  });
}

HRESULT CoQZABitmap::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    tagQZDisplayExtents ext{};
    // This also loads the image, so a file that cannot be found fails Build and the status stays
    // AS_Created_e.
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->GetDisplayExtents(pIQZGraphic, ftPlayTime, &ext),
                      static_cast<IQZABitmap*>(this), ctx, u"Get native size of image");
    // Kept for Render, which places an unstretched, untiled image by this size.
    m_lImageWidth = ext.lContentWidth;
    m_lImageHeight = ext.lContentHeight;
    // The flags choose the filter once, stretch before tile, with copy when neither is set. Render
    // reads the same flags to decide on placement, so they must not change between the two.
    const CLSID& clsid = m_bStretch ? CLSID_QZGfxFltStretch : m_bTile ? CLSID_QZGfxFltTile : CLSID_QZGfxFltCopy;
    qz::ComPtr<IQZGraphicFilter> filter;
    qz::CreateInstanceOrRaise(ctx, clsid, &filter, u"Create Graphic Filter", CLSCTX_SERVER);
    m_pFilter = filter;
    // Set only when the image, its size and the filter are all in place, since Render's status
    // check relies on it.
    SetStatus(AS_Built_e);
  });
}

HRESULT CoQZABitmap::Render(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    // The background is drawn once, here; its failure does not keep the image from being drawn.
    qz::LogIfFailed(QZActorImpl::Render(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                    u"Call base Render");
    RECT R{};
    qz::ChainIfFailed(static_cast<IQZActor*>(this)->GetBoundsRect(RT_Bounding_e, CS_StageRelative_e, &R),
                      static_cast<IQZActor*>(this), ctx, u"Get Bounds Rect");
    qz::CheckPointer(ctx, m_pBitmap.Get(), u"m_pBitmap");
    if (!IsRectEmpty(&m_rcCrop)) {
      // SetFilterRect gets a copy, so the call cannot change m_rcCrop. Index 0 is the crop in the
      // image, and index 1 further down is the output area.
      RECT crop = m_rcCrop;
      qz::ChainIfFailed(m_pFilter->SetFilterRect(&crop, 0), m_pFilter, ctx, u"Set Graphic Rect");
    }
    // Stretch and tile skip this block and get the whole bounding rectangle as their output area.
    if (!m_bStretch && !m_bTile) {
      // The image's own size placed by the alignments; right and bottom are exclusive.
      const int64_t W = m_lImageWidth, H = m_lImageHeight;
      // Worked in 64 bits, because an edge plus an image size could overflow a LONG.
      int64_t top = R.top, bottom = R.bottom, left = R.left, right = R.right;
      switch (m_baVertAlignment) {
        case BA_VertAlignCenter_e: {
          // With top 100, bottom 300 and H 50, t is 100 + 100 - 25 = 175 and the bottom becomes
          // 225. With H 260 the middle would put t at 70; max holds it at 100 and min keeps the
          // bottom at 300, so the output stays inside the bounds.
          const int64_t t = std::max(top, top + (bottom - top) / 2 - H / 2);
          bottom = std::min(bottom, t + H);
          top = t;
          break;
        }
        // With top 100, bottom 300 and H 50 the top moves to 250; an image taller than the box
        // leaves it at 100.
        case BA_VertAlignBottom_e: top = std::max(top, bottom - H); break;
        default: bottom = std::min(bottom, top + H); break;
      }
      switch (m_baHorzAlignment) {
        case BA_HorzAlignCenter_e: {
          // Halves are rounded down one by one: for left 0, right 640 and W 201, l is 320 - 100 =
          // 220 and the right edge 421.
          const int64_t l = std::max(left, left + (right - left) / 2 - W / 2);
          right = std::min(right, l + W);
          left = l;
          break;
        }
        case BA_HorzAlignRight_e: left = std::max(left, right - W); break;
        default: right = std::min(right, left + W); break;
      }
      // For an ordered rectangle and a size that is not negative, each edge stays within the old
      // ones, so the casts lose nothing.
      R = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
    }
    qz::ChainIfFailed(m_pFilter->SetFilterRect(&R, 1), m_pFilter, ctx, u"Set Output Rect");
    // Runs last, after both rectangles are set, and draws from the loaded image into the caller's
    // graphic.
    qz::ChainIfFailed(m_pFilter->Filter(m_pBitmap.Get(), pIQZGraphic), m_pFilter, ctx, u"Filter");
  });
}

// ---- storyboard registration ---------------------------------------------------------------------------------------

HRESULT CoQZABitmap::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo, {u"QZABitmap", u"Bitmap Actor", u"Basic image element.", OT_Actor_e});
  });
}

HRESULT CoQZABitmap::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    // The names must match those SetCostume reads, and the defaults must match what ResetMembers
    // sets; a change in one place needs the other.
    m_attributes.Add(u"bitmap-crop", AT_Rect_e, u"0 0 0 0", {});
    m_attributes.Add(u"bitmap-image", AT_FileName_e, u"", {});
    // "none" matches neither word that SetCostume tests, so both flags stay false and Build takes
    // the copy filter.
    m_attributes.Add(u"bitmap-effect", AT_Single_Enum_e, u"none", {u"none", u"stretch", u"tile"});
    m_attributes.Add(u"bitmap-align", AT_Single_Enum_e, u"left", {u"left", u"center", u"right"});
    m_attributes.Add(u"bitmap-vertalign", AT_Single_Enum_e, u"top", {u"top", u"middle", u"bottom"});
    AddFailModeAttribute(m_attributes);
    // The background's attributes belong in the list because Render has the base draw a background
    // behind the image.
    m_attributes.AddAttributesOfClass(CLSID_QZPBackground, nullptr);
    // Comes after the last addition, so the enumerator is made from the complete list.
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
