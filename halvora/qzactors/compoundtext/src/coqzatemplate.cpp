// CoQZATemplate; see coqzatemplate.h.
#include "coqzatemplate.h"

#include "base/asciicase.h"
#include "base/paths.h"
#include "base/utf.h"
#include "framework/qzlogiffailed.h"
#include "actorframework/qzbitmapcreate.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzmediapath.h"
#include "actorframework/qzobjectinfo.h"
#include "qzmarkupsteps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

constexpr DWORD kMsgFixedWithoutKey = 0xC0002102;
constexpr DWORD kMsgNotATemplateAttribute = 0x80002113;
constexpr DWORD kMsgMapItem = 0xC0002101;
constexpr DWORD kMsgOverrideMissing = 0x800021CE;

// A present file: a regular file that can be opened for reading (a named pipe or a link there is not one).
bool FileExists(const std::string& path) {
  int fd = -1;
  if (FAILED(qz::OpenDataFile(path, O_RDONLY, 0, &fd))) return false;
  ::close(fd);
  return true;
}

// What tells one state of a file from another: the file (device, inode), its length and its last change.
struct FileIdentity {
  // Device and inode change when another file is moved into place under the same name. Length and
  // the two times change when the file is rewritten in place, and the change time still moves if
  // the modification time is set back by hand.
  dev_t device = 0;
  ino_t inode = 0;
  off_t bytes = 0;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && bytes == o.bytes && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Returns false and leaves the output untouched when the file can't be examined. ImageSize then
// decodes without looking in the kept set or adding to it.
bool IdentityOf(const std::string& path, FileIdentity* id) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

// The sizes of the images decoded for their size (arrows, fixed bitmaps: several a page, the same few files),
// each kept with the identity its file had before the decode: a file replaced or rewritten is decoded again.
class ImageSizes {
 public:
  static constexpr size_t kMaxKept = 256;  // files; more are decoded, and the set kept starts over

  // A path that is known but whose file has changed counts as not found. The stale entry stays
  // until Keep overwrites it, and the outputs are written only on a match.
  bool Find(const std::string& path, const FileIdentity& id, LONG* width, LONG* height) {
    std::lock_guard hold(lock_);
    auto found = sizes_.find(path);
    if (found == sizes_.end() || !(found->second.id == id)) return false;
    *width = found->second.width;
    *height = found->second.height;
    return true;
  }
  void Keep(const std::string& path, const FileIdentity& id, LONG width, LONG height) {
    std::lock_guard hold(lock_);
    // Emptying everything keeps the bound simple, with no record of use. With 256 paths held, a
    // 257th new path clears the map and is then stored alone, while a fresh size for a path
    // already held replaces its entry and clears nothing.
    if (sizes_.size() >= kMaxKept && !sizes_.contains(path)) sizes_.clear();
    sizes_.insert_or_assign(path, Kept{id, width, height});
  }

 private:
  struct Kept {
    FileIdentity id;
    LONG width, height;
  };
  // Held only for a lookup or a store, never during a decode. Two threads that miss on the same
  // file may both decode it, and the later Keep wins.
  std::mutex lock_;
  std::unordered_map<std::string, Kept> sizes_;  // guarded by lock_: by path
};

// The object is allocated once and not deleted, so no destructor runs at process exit under a
// thread that is still asking for sizes.
ImageSizes& KeptImageSizes() {
  static ImageSizes* sizes = new ImageSizes;  // used by drawing threads until the process ends
  return *sizes;
}

}  // namespace

// The strings serve twice: SetCostume matches the template-type value against them, and
// GetFixedFilename puts them into file names. TT_None_e has no entry, so no file name can be built
// for it. Entries already present are kept, so filling the map again on a later Create does no
// harm.
void CoQZATemplate::LoadTypeKeyMap() {
  static constexpr std::pair<tagQZATemplateType, const char16_t*> kKeys[] = {
      {TT_HeaderTimeBoxes_e, u"header_timebox"}, {TT_GridProgram_e, u"grid_program"},
      {TT_ExpandedProgram_e, u"expanded_program"}, {TT_ChannelBox_e, u"channel_box"},
      {TT_HeaderSummary_e, u"header_summary"},   {TT_HeaderLogo_e, u"header_logo"},
      {TT_HeaderText_e, u"header_text"},         {TT_FooterText_e, u"footer_text"},
      {TT_MessageChannel_e, u"message_channel"}, {TT_Summary_e, u"summary"},
      {TT_Dateline_e, u"dateline"}};
  for (const auto& [type, key] : kKeys) type_keys_.emplace(type, key);
}

// ---- IQZActor -----------------------------------------------------------------------------------------------------

HRESULT CoQZATemplate::Create(IQZScene* pIQZSParentScene, IQZActor* pIQZAParentActor, LONG lActorInstanceID,
                              tagQZCoordinateSystem eCoordSys, RECT* pRect, LONG lSeqOrder, LPWSTR lpwsName) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    // A refused Create changes nothing: the template stays as it is.
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Created_e, kNotInvalid);
    // The status check stands before this block on purpose: its failure must not reach the handler
    // below, which would destroy a template that is already created and in use.
    try {
      qz::CheckParameter(ctx, pIQZSParentScene != nullptr, u"pIQZSParentScene");
      qz::CheckParameter(ctx, pRect != nullptr, u"pRect");
      // SetCostume accepts calls from this status on, so a costume can already be applied while
      // creation is still under way.
      m_dwStatus = AS_Invalid_e;
      qz::ComPtr<IQZAct> act;
      // The producer is reached from the scene through its act and is held until Destroy, because
      // SetImagesDirectory asks it for the media path much later.
      qz::ChainIfFailed(pIQZSParentScene->GetParentAct(QZ_IID_PPV_ARGS(&act)), pIQZSParentScene,
                        ctx, u"Getting act from parent scene.");
      qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer_)), act, ctx,
                        u"Getting producer from act.");
      // Must come before any costume is read, since SetCostume finds the template type by
      // searching this map.
      LoadTypeKeyMap();
      qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Create(pIQZSParentScene, pIQZAParentActor, lActorInstanceID,
                                                          eCoordSys, pRect, lSeqOrder, lpwsName),
                        static_cast<IQZActor*>(this), ctx, u"Calling base class Create");
    } catch (...) {
      // Undoes a half-finished creation. Destroy has no status check of its own, so it can be
      // called here whatever stage was reached.
      m_dwStatus = AS_None_e;
      CQZErrorInfoKeeper keep;
      qz::LoggingFrame(ctx, [&] {
        qz::ChainIfFailed(Destroy(), static_cast<IQZActor*>(this), ctx, u"Call class Destroy");
      });
      // Passes on the exception that stopped the creation, so the caller learns of that failure
      // and not of one met during the cleanup.
      throw;
    }
    // Set last, so Build and InitContent are refused until every step above has succeeded.
    m_dwStatus = AS_Created_e;
  });
}

// The base class goes first; if it fails, the markup elements, the status and the producer are
// left as they were. Values read from the costume are not reset here.
HRESULT CoQZATemplate::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext& ctx) {
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Destroy(), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Destroy");
    m_pIQZEnumMarkupElements = nullptr;
    m_dwStatus = AS_None_e;
    producer_ = nullptr;
  });
}

// Content is accepted only between Create and Build. After a Build the template has to be
// destroyed and created again before it takes new content.
HRESULT CoQZATemplate::InitContent(IQZTelePrompter* pIQZTPDataSource, LONG lBaseRow, LONG lMaxRows,
                                   FILETIME ftPlayTime) {
  return Method(u"InitContent", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Created_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZTPDataSource != nullptr, u"pIQZTPDataSource");
    qz::CheckParameter(ctx, lBaseRow >= 0, u"lBaseRow");
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::InitContent(pIQZTPDataSource, lBaseRow, lMaxRows, ftPlayTime),
                      static_cast<IQZActor*>(this), ctx, u"Call base class InitContent");
  });
}

// Hands the costume to the text actor first, then reads the template's own attributes. The type
// goes back to none and the genre to its default when the costume lacks them, while source type,
// prefixes, bitmap key and the fixed bitmap flag keep their earlier values.
HRESULT CoQZATemplate::SetCostume(IQZCostume* pIQZCostume) {
  return Method(u"SetCostume", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Invalid_e, kNotCreated);
    qz::CheckPrecondition(ctx, m_dwStatus < AS_Built_e, kAlreadyBuilt);
    qz::CheckParameter(ctx, pIQZCostume != nullptr, u"pIQZCostume");
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::SetCostume(pIQZCostume), static_cast<IQZActor*>(this), ctx,
                      u"Set aggregated Text Actor's costume");
    std::u16string text;
    // Reset before the search, so a costume with a missing or unknown template-type ends with no
    // type instead of the one from an earlier costume.
    type_ = TT_None_e;
    if (ReadCostumeString(pIQZCostume, u"template-type", &text)) {
      for (const auto& [type, key] : type_keys_) {
        if (qz::EqualsIgnoringAsciiCase(text, key)) {
          type_ = type;
          break;
        }
      }
    }
    // The last argument, 0, agrees with the default that EnumAttributes lists for this attribute;
    // change the two together.
    genre_ = GetCostumeLength(pIQZCostume, u"genre-type", 100, 0);
    if (ReadCostumeString(pIQZCostume, u"source-type", &text)) {
      // Letter case is ignored, and a text that is neither of the two words leaves the source type
      // as it was.
      if (qz::EqualsIgnoringAsciiCase(text, u"none")) source_type_ = ST_Normal_e;
      if (qz::EqualsIgnoringAsciiCase(text, u"PPV")) source_type_ = ST_PPV_e;
    }
    if (ReadCostumeString(pIQZCostume, u"filename-prefix", &text)) filename_prefix_ = text;
    if (ReadCostumeString(pIQZCostume, u"sized-bitmap-bkgnd", &text))
      fixed_bitmap_ = qz::EqualsIgnoringAsciiCase(text, u"true");
    if (ReadCostumeString(pIQZCostume, u"bkgnd-bitmap-key", &text)) bitmap_key_ = text;
    // This combination is only logged. The costume is still accepted and the rest of it is read.
    if (fixed_bitmap_ && bitmap_key_.empty()) {
      qz::ErrorItem(ctx, kMsgFixedWithoutKey, S_OK, u"", 4)
          .Param(u"Attribute One", LONG{1})
          .Param(u"Attribute Two", bitmap_key_)
          .Param(u"Expected condition", std::u16string(u"If flag for fixed bitmap backgrounds is true expected a key."))
          .Param(u"Suggested action", std::u16string(u"Turn flag off or provide a key."))
          .Log();
    }
    // An empty text-content is treated like a missing one and keeps the elements parsed earlier.
    // The parsing has its own context, so a failure is recorded under ProcessMarkupElements before
    // it is chained to SetCostume.
    if (ReadCostumeString(pIQZCostume, u"text-content", &text) && !text.empty()) {
      CQZMethodContext parse(CLSID_QZATemplate, u"ProcessMarkupElements");
      qz::ChainIfFailed(qz::FunctionFrame(parse, [&] {
                          auto parser = qz::markupsteps::Create<IQZParseEngine>(parse, CLSID_QZHTMLParser,
                                                                            u"Create the parse engine");
                          qz::ComPtr<IQZEnumMarkupElements> parsed;
                          qz::ChainIfFailed(parser->ParseText(text.data(), QZ_IID_PPV_ARGS(&parsed)),
                                            parser, parse, u"Parse markup text");
                          // Stored only once the parser has succeeded, so a text that fails to
                          // parse leaves the previous elements in place.
                          m_pIQZEnumMarkupElements = std::move(parsed);
                        }),
                        ctx, u"Processing markup elements from template");
    }
    // The current value is passed for both numbers, where the genre and max-lines calls pass
    // constants, so no fixed default is imposed on the spacing here.
    line_spacing_ = GetCostumeLength(pIQZCostume, u"line-spacing", line_spacing_, line_spacing_);
    // An empty arrow prefix is ignored and the earlier one stays, unlike filename-prefix and
    // bkgnd-bitmap-key, where an empty text that was read is stored.
    if (ReadCostumeString(pIQZCostume, u"arrow-prefix", &text) && !text.empty()) arrow_prefix_ = text;
    max_lines_ = GetCostumeLength(pIQZCostume, u"max-lines", 9, 3);
  });
}

// Requires exactly the created status, so a second Build without a Destroy between is refused.
// Once the status is built, SetCostume and InitContent are closed.
HRESULT CoQZATemplate::Build(IQZGraphic* pIQZGraphic, FILETIME ftPlayTime) {
  return Method(u"Build", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus == AS_Created_e, kNotCreatedLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::Build(pIQZGraphic, ftPlayTime), static_cast<IQZActor*>(this), ctx,
                      u"Call base class Build");
    m_dwStatus = AS_Built_e;
  });
}

// Draws nothing: a template only supplies attributes to other actors. The checks remain so that a
// call out of order is reported as it is for a visible actor.
HRESULT CoQZATemplate::Render(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Render", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
  });
}

HRESULT CoQZATemplate::Refresh(IQZGraphic* pIQZGraphic, FILETIME) {
  return Method(u"Refresh", [&](const CQZMethodContext& ctx) {
    qz::CheckPrecondition(ctx, m_dwStatus >= AS_Built_e, kNotBuiltLower);
    qz::CheckParameter(ctx, pIQZGraphic != nullptr, u"pIQZGraphic");
  });
}

// ---- IQZATemplate -------------------------------------------------------------------------------------------------

#define TEMPLATE_METHOD(name) CQZMethodContext ctx(CLSID_QZATemplate, IID_IQZATemplate, name)

// Replaces the type read from the costume until the next SetCostume, which sets it anew. The value
// isn't checked here; one without an entry in the key map shows up later, when GetFixedFilename
// throws.
HRESULT CoQZATemplate::SetTemplateType(tagQZATemplateType eType) {
  type_ = eType;
  return S_OK;
}

HRESULT CoQZATemplate::GetTemplateType(tagQZATemplateType* pType) {
  TEMPLATE_METHOD(u"GetTemplateType");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pType, u"pType");
    *pType = type_;
  });
}

// The text interface is requested through the controlling unknown, so the query is answered by the
// whole aggregate and not by this class alone. The smart pointer releases that reference on every
// way out.
HRESULT CoQZATemplate::GetTextAttributes(tagQZATextStruct* psAttrib) {
  TEMPLATE_METHOD(u"GetTextAttributes");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    qz::ComPtr<IQZAText> text;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&text);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"Query for aggregated object's IQZAText interface")
          .Param(u"IID", IID_IQZAText)
          .Throw();
    }
    qz::ChainIfFailed(text->GetAttributes(psAttrib), text, ctx, u"Calling IQZAText GetAttributes");
  });
}

// Fills only the fields whose bits the caller has set, and of those only the markup elements and
// the line spacing. Any other requested bit up to 0x1000 is logged by name and its field is left
// untouched, without failing the call. For example, 0x0024 logs pIQZPFont_e and lMinCharSpacing_e
// and writes nothing. Higher bits are ignored.
HRESULT CoQZATemplate::GetCompoundTextAttributes(tagQZACompoundTextStruct* psAttrib) {
  TEMPLATE_METHOD(u"GetCompoundTextAttributes");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    static constexpr std::pair<DWORD, const char16_t*> kNotGiven[] = {
        {0x0001, u"bstrContent_e"},      {0x0004, u"pIQZPFont_e"},         {0x0008, u"pIQZPCText_e"},
        {0x0020, u"lMinCharSpacing_e"},  {0x0040, u"taVertAlignment_e"},   {0x0080, u"taHorzAlignment_e"},
        {0x0100, u"pIQZPCOutline_e"},    {0x0200, u"lOutlineDepth_e"},     {0x0400, u"pIQZPCExtrusion_e"},
        {0x0800, u"ptExtrusionOffset_e"}, {0x1000, u"dwEffects_e"}};
    const DWORD v = psAttrib->dwValidFields;
    for (DWORD bit = 1; bit <= 0x1000; bit <<= 1) {
      if (!(v & bit)) continue;
      if (bit == QZACT_MarkupElements) {
        // Asking for the elements is an error when no costume has given a text-content, because
        // there is then nothing parsed to hand out.
        qz::CheckPointer(ctx, m_pIQZEnumMarkupElements.Get(), u"m_pIQZEnumMarkupElements");
        // Copying the pointer adds a reference and Detach gives it to the caller, who must release
        // it. Each caller receives the same enumerator object, not a clone, so they share whatever
        // state it holds.
        psAttrib->pIQZEnumMarkupElements = qz::ComPtr(m_pIQZEnumMarkupElements).Detach();
      } else if (bit == QZACT_MinLineSpacing) {
        psAttrib->lMinLineSpacing = line_spacing_;
      } else {
        for (const auto& [b, name] : kNotGiven) {
          if (b == bit) qz::ErrorItem(ctx, kMsgNotATemplateAttribute, S_OK, u"").Param(u"Attribute", std::u16string(name)).Log();
        }
      }
    }
  });
}

HRESULT CoQZATemplate::GetBackgroundAttributes(tagQZPBackgroundStruct* psAttrib) {
  TEMPLATE_METHOD(u"GetBackgroundAttributes");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, psAttrib, u"psAttrib");
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::GetBackground(QZ_IID_PPV_ARGS(&background)),
                      static_cast<IQZActor*>(this), ctx, u"Call base class GetBackground");
    // Checked apart from the result above, so a call that succeeds without giving a background is
    // still reported before the pointer is used.
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    qz::ChainIfFailed(background->GetAttributes(psAttrib), background, ctx, u"Get attributes");
  });
}

HRESULT CoQZATemplate::GetGenre(LONG* pGenre) {
  TEMPLATE_METHOD(u"GetGenre");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pGenre != nullptr, u"ppGenre");
    *pGenre = genre_;
  });
}

HRESULT CoQZATemplate::GetSourceType(tagQZSourceType* pSourceType) {
  TEMPLATE_METHOD(u"GetSourceType");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pSourceType != nullptr, u"ppSourceType");
    *pSourceType = source_type_;
  });
}

HRESULT CoQZATemplate::GetFixedBitmapOption(LONG* pFixed) {
  TEMPLATE_METHOD(u"GetFixedBitmapOption");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pFixed != nullptr, u"pFixed");
    *pFixed = fixed_bitmap_ ? 1 : 0;
  });
}

HRESULT CoQZATemplate::GetBkgndBitmapKey(BSTR* pKey) {
  TEMPLATE_METHOD(u"GetBkgndBitmapKey");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pKey != nullptr, u"pKey");
    *pKey = SysAllocStringLen(bitmap_key_.data(), static_cast<UINT>(bitmap_key_.size()));
    // An empty key still gives a valid string of length zero, so null here can only mean that
    // memory ran out. The caller owns the string and frees it.
    if (!*pKey) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
  });
}

// ---- fixed bitmaps and arrows -----------------------------------------------------------------------------------

void CoQZATemplate::SetImagesDirectory(const CQZMethodContext& ctx) {
  // The path is read from the producer once and then kept, so a later change of the property isn't
  // noticed. While it is empty, each call asks again.
  if (!media_path_.empty()) return;
  CQZMethodContext own(CLSID_QZATemplate, u"SetImagesDirectory");
  qz::ChainIfFailed(qz::FunctionFrame(own, [&] {
                      // The producer exists only between a successful Create and Destroy, so a
                      // first lookup outside that span fails here.
                      qz::CheckPrecondition(own, producer_ != nullptr, u"m_pIQZProducer");
                      qz::ComPtr<IQZPropertyManager> properties;
                      qz::ChainIfFailed(producer_->GetPropertyManager(properties.ReleaseAndGetAddressOf()), producer_,
                                        own, u"Get PropertyManager from producer");
                      qz::Bstr value;
                      HRESULT hr = properties->GetStringValue(const_cast<LPWSTR>(u"umi_locpath"), &value);
                      qz::ChainIfFailed(hr, properties, own, u"Getting media path.");
                      // A missing or empty property is no failure. The path stays empty, and
                      // MediaFile then refuses every name.
                      if (hr != S_OK || value.Empty()) return;
                      media_path_ = value.ToU16();
                      // The closing backslash lets the error items join path and name directly:
                      // "D:\media" becomes "D:\media\", and with "a.png" gives "D:\media\a.png".
                      if (media_path_.back() != u'\\') media_path_ += u'\\';
                    }),
                    ctx, u"Setting media path in member variable.");
}

// Names reach the disk only confined under the media path; an empty media path opens nothing.
bool CoQZATemplate::MediaFile(std::u16string_view name, std::string* path) const {
  // True means only that a path could be formed, not that the file exists. GetFixedFilename tests
  // for that itself, and the size methods find out when they decode.
  if (media_path_.empty() || name.empty()) return false;
  return SUCCEEDED(QZMediaPath(qz::markupsteps::Trim(media_path_), name, path));
}

std::u16string CoQZATemplate::GetFixedFilename(const CQZMethodContext& ctx, LPCWSTR suffix) {
  qz::CheckParameter(ctx, suffix != nullptr, u"lpwsSuffix");
  // An override is used only if its file is present. With "gold" and the suffix "top" the name
  // tried is "gold_top.png"; if that is missing, the fact is logged and the name is built from the
  // costume as usual.
  if (!file_override_.empty()) {
    const std::u16string name = file_override_ + u"_" + suffix + u".png";
    SetImagesDirectory(ctx);
    std::string path;
    if (MediaFile(name, &path) && FileExists(path)) return name;
    qz::ErrorItem(ctx, kMsgOverrideMissing, S_OK, u"Override file was not Found", 5).Param(u"FILENAME", name).Log();
  }
  // Joins key, optional prefix, type and suffix with underscores. Key "blue", prefix "hd", type
  // TT_Summary_e and suffix "top" give "blue_hd_summary_top.png"; without a prefix it is
  // "blue_summary_top.png". The result is a bare name, without the media path.
  std::u16string name = bitmap_key_;
  if (!filename_prefix_.empty()) name += u"_" + filename_prefix_;
  auto it = type_keys_.find(type_);
  if (it == type_keys_.end()) {
    qz::ErrorItem(ctx, kMsgMapItem, E_FAIL, u"Unable to find the map item.")
        .Param(u"Map", std::u16string(u"Map of template types and bitmap file keys."))
        .Param(u"Key", static_cast<LONG>(type_))
        .Throw();
  }
  return name + u"_" + it->second + u"_" + suffix + u".png";
}

void CoQZATemplate::ImageSize(const CQZMethodContext& ctx, const std::string& path, LONG* width, LONG* height) {
  FileIdentity id;
  // Taken before the decode on purpose. If the file changes while it is being decoded, the size is
  // kept under the old identity, so the next lookup doesn't match and decodes again.
  const bool identified = IdentityOf(path, &id);
  if (identified && KeptImageSizes().Find(path, id, width, height)) return;
  std::u16string wide = qz::ToUtf16(path);
  // Success has to be checked twice: the call returns an overall result, and this structure
  // carries a separate one for the interface requested.
  MULTI_QI qi{&IID_IQZGraphic, nullptr, S_OK};
  HRESULT hr = QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, CLSCTX_SERVER, 0, wide.data(), 1, &qi);
  if (FAILED(hr)) {
    qz::ErrorItem(ctx, qz::kMsgLoadFromFile, hr, u"CoGetInstanceFromFile for Bitmap failed").Param(u"File Name", wide).Throw();
  }
  qz::ComPtr<IQZGraphic> image;
  // Takes over the reference the call returned without adding another. Doing it before the check
  // means a pointer that did arrive is released even if the next lines throw.
  image.Attach(static_cast<IQZGraphic*>(qi.pItf));
  if (FAILED(qi.hr) || !image) {
    // A null pointer can come with a success code, which would make no sense as an error, so
    // E_NOINTERFACE stands in for it.
    qz::ErrorItem(ctx, qz::kMsgQueryInterface, FAILED(qi.hr) ? qi.hr : E_NOINTERFACE, u"Get IQZGraphic")
        .Param(u"IID", IID_IQZGraphic)
        .Throw();
  }
  qz::ChainIfFailed(image->GetSize(width, height), image, ctx, u"Get Bitmap Size");
  if (identified) KeptImageSizes().Keep(path, id, *width, *height);
}

HRESULT CoQZATemplate::GetFixedBitmapSize(LONG* pWidth, LONG* pHeight, LPWSTR lpwsSuffix) {
  TEMPLATE_METHOD(u"GetFixedBitmapWidth");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckParameter(ctx, pWidth != nullptr, u"pWidth");
    qz::CheckParameter(ctx, pHeight != nullptr, u"pHeight");
    qz::CheckParameter(ctx, lpwsSuffix != nullptr, u"lpwsSuffix");
    qz::CheckPrecondition(ctx, fixed_bitmap_, u"Fixed bitmaps");
    // Needed here although GetFixedFilename also loads the path, because that method does so only
    // when an override is set, and MediaFile below needs it in either case.
    SetImagesDirectory(ctx);
    const std::u16string name = GetFixedFilename(ctx, lpwsSuffix);
    std::string path;
    // A name that can't be placed under the media path, or an empty media path, is reported as
    // access denied before anything is opened.
    if (!MediaFile(name, &path)) {
      qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_ACCESSDENIED, u"CoGetInstanceFromFile for Bitmap failed")
          .Param(u"File Name", media_path_ + name)
          .Throw();
    }
    ImageSize(ctx, path, pWidth, pHeight);
  });
}

// Builds the file name for the suffix, sets it as the image of the text actor's background and
// remembers the bitmap's size. The caller gets the name only if every step succeeds; otherwise the
// output stays null.
HRESULT CoQZATemplate::SetProperBitmap(LPWSTR lpwsSuffix, BSTR* pFileName) {
  TEMPLATE_METHOD(u"SetProperBitmap");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pFileName, u"pFileName");
    qz::CheckPrecondition(ctx, fixed_bitmap_, u"Fixed bitmaps");
    *pFileName = nullptr;
    const std::u16string name = GetFixedFilename(ctx, lpwsSuffix);
    qz::Bstr bare(name);
    tagQZPBackgroundStruct s{};
    s.dwValidFields = 0x2000;
    // The structure only borrows this string. It stays owned by the local object until the Detach
    // at the end passes it to the caller.
    s.bstrImageFilename = bare.Get();
    qz::ComPtr<IQZPBackground> background;
    qz::ChainIfFailed(QZActorAggBase<CoQZAText>::GetBackground(QZ_IID_PPV_ARGS(&background)),
                      static_cast<IQZActor*>(this), ctx, u"Call base class GetBackground");
    qz::CheckPointer(ctx, background.Get(), u"pIQZPBackground");
    qz::ChainIfFailed(background->SetAttributes(&s), background, ctx, u"Set attributes");
    // Must follow SetAttributes, because the size wanted is that of the image just set.
    // GetCurrentFixedBitmapSize returns this stored value later.
    qz::ChainIfFailed(background->GetBitmapSize(&current_size_.cx, &current_size_.cy), background, ctx,
                      u"Set attributes");
    *pFileName = bare.Detach();
  });
}

// Reads no file: it repeats the size stored by the last SetProperBitmap, so that method has to be
// called first for the numbers to describe a bitmap.
HRESULT CoQZATemplate::GetCurrentFixedBitmapSize(LONG* pWidth, LONG* pHeight) {
  TEMPLATE_METHOD(u"GetCurrentFixedBitmapSize");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPrecondition(ctx, fixed_bitmap_, u"Fixed bitmaps");
    qz::CheckPointer(ctx, pWidth, u"pWidth");
    qz::CheckPointer(ctx, pHeight, u"pHeight");
    *pWidth = current_size_.cx;
    *pHeight = current_size_.cy;
  });
}

std::u16string CoQZATemplate::InternalGetArrowFilename(tagQZArrowType type) const {
  static constexpr const char16_t* kWords[] = {u"LeftArrow.png", u"LeftDouble.png", u"RightArrow.png",
                                               u"RightDouble.png"};
  // The type is used directly as an index, so the words must stay in the order of the enumeration.
  // A value outside the range gives an empty word instead of reading past the array.
  const std::u16string word = type >= AT_LeftSingle_e && type <= AT_RightDouble_e ? kWords[type] : u"";
  // Without an arrow prefix the plain word is the whole name and the bitmap key is not used. With
  // key "blue" and prefix "big", "LeftArrow.png" becomes "blue_big_LeftArrow.png"; without a key
  // it becomes "big_LeftArrow.png".
  if (arrow_prefix_.empty()) return word;
  std::u16string name = bitmap_key_.empty() ? u"" : bitmap_key_ + u"_";
  return name + arrow_prefix_ + u"_" + word;
}

HRESULT CoQZATemplate::GetArrowFilename(tagQZArrowType eType, BSTR* pFileName) {
  TEMPLATE_METHOD(u"GetArrowFilename");
  return qz::MethodFrame(ctx, [&]() -> HRESULT {
    qz::CheckPointer(ctx, pFileName, u"pFilename");
    *pFileName = nullptr;
    const std::u16string name = InternalGetArrowFilename(eType);
    // Returned as a plain failure code, with no error item and the output still null.
    if (name.empty()) return E_FAIL;
    *pFileName = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (!*pFileName) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_OUTOFMEMORY, u"Allocate String").Throw();
    return S_OK;
  });
}

// Gives a usable size even without an arrow image. The default of 25 by 52 is written first and
// replaced only when the image was decoded; a decoding failure is logged and the call still
// succeeds. A failure to read the media path, outside the inner frame, does fail the call.
HRESULT CoQZATemplate::GetArrowSize(tagQZArrowType eType, SIZE* pArrowSize) {
  TEMPLATE_METHOD(u"GetArrowSize");
  return qz::MethodFrame(ctx, [&] {
    qz::CheckPointer(ctx, pArrowSize, u"pArrowSize");
    *pArrowSize = SIZE{25, 52};
    SetImagesDirectory(ctx);
    const std::u16string name = InternalGetArrowFilename(eType);
    CQZMethodContext calc(CLSID_QZATemplate, u"CalcArrowSizes");
    HRESULT hr = qz::FunctionFrame(calc, [&] {
      std::string path;
      if (!MediaFile(name, &path)) {
        qz::ErrorItem(calc, qz::kMsgLoadFromFile, E_ACCESSDENIED, u"CoGetInstanceFromFile for Bitmap failed")
            .Param(u"File Name", media_path_ + name)
            .Throw();
      }
      // Decoded into a local, so a failure part way can't leave the caller with half of the
      // default overwritten.
      SIZE size{};
      ImageSize(calc, path, &size.cx, &size.cy);
      *pArrowSize = size;
    });
    qz::LogIfFailed(hr, ctx, u"Arrow size.");
  });
}

// The value is the max-lines number from the costume, so it counts lines and is not a height in
// pixels.
HRESULT CoQZATemplate::GetMaxHeight(LONG* plMaxHeight) {
  return MethodOf<IQZATemplate2>(u"GetMaxHeight", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, plMaxHeight, u"plMaxHeight");
    *plMaxHeight = max_lines_;
  });
}

// Null or an empty text removes the override. The text is copied, so the caller keeps its own
// string, and whether a matching file exists is tested only when GetFixedFilename next runs.
HRESULT CoQZATemplate::SetFileOverride(LPWSTR lpwsOverride) {
  file_override_ = lpwsOverride ? std::u16string(lpwsOverride) : std::u16string();
  return S_OK;
}

// ---- IQZStoryBoardRegister ----------------------------------------------------------------------------------------

HRESULT CoQZATemplate::GetObjectInfo(tagQZObjectInfo* pInfo) {
  return MethodOf<IQZStoryBoardRegister>(u"GetObjectInfo", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pInfo, u"pInfo");
    FillObjectInfo(ctx, pInfo,
                   {u"QZATemplate", u"Template Actor",
                    u"Provides costume attributes for its parent actor or actors created on the fly by other actors.",
                    OT_Actor_e});
    // Comes after FillObjectInfo so that this version is the one that stands. The test that
    // follows catches a failed allocation, which would leave the field null.
    qz::ReplaceBstr(&pInfo->bstrVersion, qz::Bstr(u"1.5"));
    if (!pInfo->bstrVersion) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
  });
}

HRESULT CoQZATemplate::EnumAttributes(IQZEnumAttributes** ppEnum) {
  return MethodOf<IQZStoryBoardRegister>(u"EnumAttributes", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppEnum, u"ppEnum");
    *ppEnum = nullptr;
    QZAttributeListScope scope(m_attributes);
    // The default and the valid values are given without a name and belong to the attribute just
    // added, so the three steps must keep this order. A null default means that none is set.
    auto add = [&](const char16_t* name, tagQZAttributeType type, const char16_t* def,
                   std::initializer_list<const char16_t*> values) {
      m_attributes.AddAttribute(name, type);
      if (def) m_attributes.SetDefaultValue(def);
      for (const char16_t* v : values) m_attributes.AddValidValue(v);
    };
    // Except for "none", these words must match the keys in LoadTypeKeyMap. A word listed only
    // here would be offered as valid, yet SetCostume would turn it into TT_None_e.
    add(u"template-type", AT_Single_Enum_e, u"none",
        {u"none", u"header_timebox", u"grid_program", u"expanded_program", u"channel_box", u"header_summary",
         u"message_channel", u"header_logo", u"header_text", u"footer_text", u"summary", u"dateline"});
    add(u"bitmap-image", AT_FileName_e, nullptr, {});
    add(u"filename-prefix", AT_String_e, nullptr, {});
    add(u"bkgnd-bitmap-key", AT_String_e, nullptr, {});
    add(u"arrow-prefix", AT_String_e, nullptr, {});
    add(u"sized-bitmap-bkgnd", AT_Boolean_e, u"false", {u"false", u"true"});
    add(u"bitmap-effect", AT_Single_Enum_e, u"none", {u"none", u"tile", u"stretch"});
    add(u"genre-type", AT_Integer_e, u"0", {u"0", u"1000"});
    add(u"source-type", AT_Single_Enum_e, u"none", {u"none", u"PPV"});
    add(u"line-spacing", AT_Integer_e, u"0", {u"-100", u"100"});
    // The default repeats the 3 that SetCostume passes for max-lines, and the upper value repeats
    // its 9.
    add(u"max-lines", AT_Integer_e, u"3", {u"1", u"9"});
    // Adds the attributes of the aggregated text actor after the template's own, so one enumerator
    // covers both. It must be created last, when the list is complete.
    m_attributes.AddAttributesOfObject(m_pIUnkInner.Get());
    m_attributes.CreateEnumerator(ctx, ppEnum);
  });
}
