// Test doubles for the scenes: an actor whose answers the test scripts and whose calls it records in a log
// shared by all actors of a test, in the roles a scene tells apart (fail mode, muppet, muppet master, resizable
// edge), and a recordset table of plain long columns.
#pragma once

#include "base/rect.h"
#include "com/bstr.h"
#include "com/object.h"
#include "idl/halvora.h"
#include "halvora/testing/actorstub.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scenetest {

// The calls of every actor of a test, in order, as "name.Operation" or "name.Operation(arguments)".
class CallLog {
 public:
  // Locked because actors that share this log may be built on different threads.
  void Add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Returns a copy made under the lock, so a caller can walk it while other threads keep adding.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The calls of one operation only, as the names of the actors that received them.
  std::string Of(const std::string& operation) const {
    // For "above.OffsetBoundsRect(-50,0)" the dot is at 5 and the parenthesis at 22, so the
    // operation is the 16 characters between them. The split is at the first dot, which means an
    // actor's name must contain neither a dot nor a parenthesis. Arguments are ignored: asking for
    // "SetParentActor" also finds "SetParentActor(null)".
    std::string names;
    for (const std::string& call : Calls()) {
      const size_t dot = call.find('.');
      const std::string op = call.substr(dot + 1, call.find('(') == std::string::npos ? std::string::npos
                                                                                        : call.find('(') - dot - 1);
      if (op == operation) names += (names.empty() ? "" : " ") + call.substr(0, dot);
    }
    return names;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Bits, so one actor can play several roles at once, such as muppet and master together. The class
// implements the interfaces in any case; the bits decide which ones QueryInterface admits to.
enum Role : unsigned {
  kPlain = 0,
  kFailModeRole = 1,  // answers IQZFailMode
  kMuppetRole = 2,    // answers IQZMuppet
  kMasterRole = 4,    // answers IQZMuppeteer
  kResizeRole = 8,    // answers IQZActorResize
  kTemplateRole = 16,  // answers IQZATemplate and IQZATemplate2
  kGridActorRole = 32, // answers IQZAutonomousGridActor
  kHeaderRole = 64,    // answers IQZAGridHeader (its rectangle, whatever the coordinate system)
  kBitmapRole = 128,   // answers IQZABitmap (the image source is kept)
  kClockRole = 256,    // answers IQZAClock
};

// The IQZActor operations a scene drives are scripted here; the rest answer E_NOTIMPL through the stub.
class ScriptedActor : public qz::ComClass<ScriptedActor, qz::testing::ActorStub<>>,
                      public IQZFailMode,
                      public IQZMuppet,
                      public IQZMuppeteer,
                      public IQZActorResize,
                      public IQZATemplate2,
                      public IQZAutonomousGridActor,
                      public IQZAGridHeader,
                      public IQZABitmap,
                      public IQZAClock {
  using Base = qz::ComClass<ScriptedActor, qz::testing::ActorStub<>>;

 public:
  ScriptedActor(std::string name, LONG sequence, unsigned roles, std::shared_ptr<CallLog> log)
      : name_(std::move(name)), sequence_(sequence), roles_(roles), log_(std::move(log)) {}

  // Each interface base brings its own IUnknown methods. These three overrides send them all to
  // the one implementation in the base, so the actor has a single reference count whichever
  // interface is used.
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return Base::QueryInterface(iid, ppv); }
  ULONG AddRef() override { return Base::AddRef(); }
  ULONG Release() override { return Base::Release(); }

  // Answers a role interface when its bit is set and otherwise refuses, just as an actor without
  // that interface would. This is how a test shows the scene a plain actor, for instance one with
  // no fail mode to ask for.
  HRESULT QueryInterfaceExtra(REFIID iid, void** ppv) {
    void* found = nullptr;
    if (iid == IID_IQZFailMode && (roles_ & kFailModeRole)) found = static_cast<IQZFailMode*>(this);
    if (iid == IID_IQZMuppet && (roles_ & kMuppetRole)) found = static_cast<IQZMuppet*>(this);
    if (iid == IID_IQZMuppeteer && (roles_ & kMasterRole)) found = static_cast<IQZMuppeteer*>(this);
    if (iid == IID_IQZActorResize && (roles_ & kResizeRole)) found = static_cast<IQZActorResize*>(this);
    // Both template interface ids get the same IQZATemplate2 pointer.
    if ((iid == IID_IQZATemplate || iid == IID_IQZATemplate2) && (roles_ & kTemplateRole)) {
      found = static_cast<IQZATemplate2*>(this);
    }
    if (iid == IID_IQZAutonomousGridActor && (roles_ & kGridActorRole)) found = static_cast<IQZAutonomousGridActor*>(this);
    if (iid == IID_IQZAGridHeader && (roles_ & kHeaderRole)) found = static_cast<IQZAGridHeader*>(this);
    if (iid == IID_IQZABitmap && (roles_ & kBitmapRole)) found = static_cast<IQZABitmap*>(this);
    if (iid == IID_IQZAClock && (roles_ & kClockRole)) found = static_cast<IQZAClock*>(this);
    if (!found) return E_NOINTERFACE;
    // The reference that belongs to the caller, as COM requires of a successful query.
    AddRef();
    *ppv = found;
    return S_OK;
  }

  // ---- script ------------------------------------------------------------------------------------------------
  const std::string& name() const { return name_; }
  // Build takes its failure from here. An entry made with FailCall("Build", ...) has no effect,
  // because Build discards the answer of its log call.
  void FailBuild(HRESULT hr) { build_hr_ = hr; }
  // Runs inside every Build, on the building thread (set before the actor is shared between threads).
  void OnBuild(std::function<void()> hook) { on_build_ = std::move(hook); }
  // The operation must be spelled as the method passes it to Log or Answer. Two names differ from
  // their methods: clearing the parent actor is "SetParentActor(null)", and the header's rectangle
  // is "HeaderBounds". Most scripted methods do their work before they answer, so a scripted
  // failure does not mean that nothing changed.
  void FailCall(const std::string& operation, HRESULT hr) { fail_[operation] = hr; }
  void SetMode(tagQZFailMode mode) { mode_ = mode; }
  // Returned as it is, so a test can also script success codes other than S_OK and S_FALSE.
  void SetMuppetAnswer(HRESULT hr) { muppet_answer_ = hr; }
  // For an actor made outside a scene. Create overwrites the id with the one it is given.
  void SetInstance(LONG id) { instance_ = id; }
  void AcceptInstance(LONG id) { accepts_ = id; }
  void SetRect(RECT rc) { rect_ = rc; }
  void SetTemplate(tagQZATemplateType type, LONG genre, tagQZSourceType source) {
    template_type_ = type;
    genre_ = genre;
    source_type_ = source;
  }
  // The parsed markup a template hands out (one new reference each time the caller asks for it).
  void SetMarkup(IQZEnumMarkupElements* markup) { markup_ = markup; }
  void SetBackgroundRecord(const tagQZPBackgroundStruct& record, std::u16string image) {
    background_record_ = record;
    // The string in the record is the caller's and may be freed after this call, so the pointer is
    // dropped and the name kept as a copy of its own.
    background_record_->bstrImageFilename = nullptr;
    background_image_ = std::move(image);
  }
  IUnknown* background() const { return background_.Get(); }
  DWORD status() const { return status_; }
  // Create and Build write the status directly and are not counted.
  int status_sets() const { return status_sets_; }  // calls of SetStatus
  RECT rect() const { return rect_; }
  IQZMuppet* held() const { return held_.Get(); }
  IUnknown* parent_actor() const { return parent_actor_.Get(); }
  IUnknown* parent_scene() const { return parent_scene_.Get(); }
  LONG base_row() const { return base_row_; }
  LONG max_rows() const { return max_rows_; }

  // ---- IQZActor ----------------------------------------------------------------------------------------------
  HRESULT Create(IQZScene* scene, IQZActor* parent, LONG id, tagQZCoordinateSystem, RECT* rc, LONG, LPWSTR) override {
    // The actor now holds a reference to its scene while the scene holds the actor. Destroy breaks
    // this circle, so a scene that is not destroyed stays alive together with its actors.
    parent_scene_ = scene;
    parent_actor_ = parent;
    instance_ = id;
    // Without a rectangle the one set earlier stays.
    if (rc) rect_ = *rc;
    status_ = AS_Created_e;
    return Log("Create");
  }
  // The references are released before the answer is looked up, so even an actor scripted to fail
  // here lets go of its scene, its parent and its muppet.
  HRESULT Destroy() override {
    parent_scene_ = nullptr;
    parent_actor_ = nullptr;
    held_ = nullptr;
    return Log("Destroy");
  }
  HRESULT InitContent(IQZTelePrompter*, LONG lBaseRow, LONG lMaxRows, FILETIME) override {
    base_row_ = lBaseRow;
    max_rows_ = lMaxRows;
    return Log("InitContent", std::to_string(lBaseRow) + "," + std::to_string(lMaxRows));
  }
  HRESULT SetParentScene(IQZScene* scene) override {
    parent_scene_ = scene;
    return Log("SetParentScene");
  }
  HRESULT GetParentScene(REFIID riid, void** pp) override {
    *pp = nullptr;
    // A missing scene is an error, while a missing parent actor below is S_FALSE. That is a
    // success code, so a caller of GetParentActor has to look at the pointer or compare with S_OK.
    return parent_scene_ ? parent_scene_->QueryInterface(riid, pp) : E_FAIL;
  }
  HRESULT SetParentActor(IQZActor* parent) override {
    parent_actor_ = parent;
    return Log(parent ? "SetParentActor" : "SetParentActor(null)");
  }
  HRESULT GetParentActor(REFIID riid, void** pp) override {
    *pp = nullptr;
    return parent_actor_ ? parent_actor_->QueryInterface(riid, pp) : S_FALSE;
  }
  HRESULT GetSeqOrder(LONG* p) override { return *p = sequence_, S_OK; }
  HRESULT GetInstanceID(LONG* p) override { return *p = instance_, S_OK; }
  // Plain queries such as this one go through Answer and leave no trace in the log. Tests that
  // compare the complete list of calls rely on that.
  HRESULT GetStatus(DWORD* p) override {
    *p = status_;
    return Answer("GetStatus");
  }
  HRESULT GetBoundsRect(tagQZBoundsRectType, tagQZCoordinateSystem, RECT* rc) override {
    *rc = rect_;
    return Answer("GetBoundsRect");
  }
  HRESULT OffsetBoundsRect(LONG x, LONG y) override {
    // Moves the whole rectangle and keeps its size: {100, 0, 150, 50} shifted by -50 becomes {50,
    // 0, 100, 50}.
    OffsetRect(&rect_, x, y);
    return Log("OffsetBoundsRect", std::to_string(x) + "," + std::to_string(y));
  }
  HRESULT Cue(IUnknown*, FILETIME) override { return Log("Cue"); }
  // The call is logged first, so a failed build shows in the log too. The hook runs before the
  // result is decided. Only success changes the status, so after a failure the actor still counts
  // as not built.
  HRESULT Build(IQZGraphic*, FILETIME) override {
    Log("Build");
    if (on_build_) on_build_();
    if (FAILED(build_hr_)) return build_hr_;
    status_ = AS_Built_e;
    return S_OK;
  }
  HRESULT Refresh(IQZGraphic*, FILETIME) override { return Log("Refresh"); }
  HRESULT OnStage() override { return Log("OnStage"); }
  HRESULT OffStage() override { return Log("OffStage"); }

  HRESULT SetBackground(IQZPBackground* background) override {
    background_ = background;
    return Log("SetBackground");
  }
  HRESULT GetBackground(REFIID riid, void** pp) override {
    *pp = nullptr;
    // Logged by name only; the result comes from whether a background is set, not from the failure
    // script.
    Log("GetBackground");
    return background_ ? background_->QueryInterface(riid, pp) : E_FAIL;
  }
  // Sets the background from any object and without a log entry, for tests that prepare an actor
  // before the calls they watch.
  void SetBackgroundObject(IUnknown* background) { background_ = background; }
  HRESULT SetStatus(DWORD status) override { return status_ = status, ++status_sets_, S_OK; }

  // ---- IQZFailMode -------------------------------------------------------------------------------------------
  HRESULT SetFailMode(tagQZFailMode mode) override { return mode_ = mode, S_OK; }
  HRESULT GetFailMode(tagQZFailMode* p) override { return *p = mode_, Answer("GetFailMode"); }

  // ---- IQZAClock and the grid cell: no stage surface of their own -----------------------------------------------
  HRESULT GetStageSurface(REFIID, void** pp) override {
    // One override serves the clock and the grid cell, since both interfaces declare the method
    // with the same signature.
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
  }

  // ---- IQZMuppet ---------------------------------------------------------------------------------------------
  HRESULT IsMuppet() override {
    // The answer comes from SetMuppetAnswer, not from the failure script.
    Log("IsMuppet");
    return muppet_answer_;
  }

  // ---- IQZMuppeteer: accepts the muppet of the instance id it was given ----------------------------------------
  HRESULT CanAcceptMuppet(IQZMuppet* muppet) override {
    // The muppet interface has no id, so the way to it leads back through the muppet's actor
    // interface. With AcceptInstance(77) a muppet of instance 77 gets S_OK and one of 55 gets
    // S_FALSE, which is a refusal and not an error.
    qz::ComPtr<IQZActor> actor;
    if (FAILED(muppet->QueryInterface(IID_IQZActor, actor.ReleaseAndGetVoidAddress()))) return E_NOINTERFACE;
    LONG id = 0;
    actor->GetInstanceID(&id);
    Log("CanAcceptMuppet");
    return id == accepts_ ? S_OK : S_FALSE;
  }
  HRESULT AcceptMuppet(IQZMuppet* muppet) override {
    // Holds one muppet at a time; a second replaces the first. The muppet's parent actor is not
    // set here, so that is left to whoever hands the muppet over.
    held_ = muppet;
    return Log("AcceptMuppet");
  }
  HRESULT TransferMuppet(IQZMuppetStage* destination) override {
    Log("TransferMuppet");
    if (!held_) return E_POINTER;  // a master without a muppet
    const HRESULT hr = destination->AddMuppet(held_);
    // Released only when the destination took it. With S_FALSE or an error the master keeps its
    // muppet, and the code goes back to the caller unchanged.
    if (hr == S_OK) held_ = nullptr;
    return hr;
  }

  // ---- IQZActorResize: the edges move the rectangle --------------------------------------------------------------
  HRESULT MoveLeftBoundary(LONG d) override { return rect_.left += d, Log("MoveLeftBoundary", std::to_string(d)); }
  // The deltas are signed screen distances, not growth: a positive value widens the actor at the
  // right or bottom edge and narrows it at the left or top.
  HRESULT MoveRightBoundary(LONG d) override { return rect_.right += d, Log("MoveRightBoundary", std::to_string(d)); }
  HRESULT MoveTopBoundary(LONG d) override { return rect_.top += d, Log("MoveTopBoundary", std::to_string(d)); }
  HRESULT MoveBottomBoundary(LONG d) override { return rect_.bottom += d, Log("MoveBottomBoundary", std::to_string(d)); }
  // The scene, as resize site, is what the tests ask for limits and resizes, so the actor's own
  // versions stay unimplemented.
  HRESULT GetLeftResizeLimit(LONG*) override { return E_NOTIMPL; }
  HRESULT GetRightResizeLimit(LONG*) override { return E_NOTIMPL; }
  HRESULT GetTopResizeLimit(LONG*) override { return E_NOTIMPL; }
  HRESULT GetBottomResizeLimit(LONG*) override { return E_NOTIMPL; }
  HRESULT ResizeLeft(LONG) override { return E_NOTIMPL; }
  HRESULT ResizeRight(LONG) override { return E_NOTIMPL; }
  HRESULT ResizeTop(LONG) override { return E_NOTIMPL; }
  HRESULT ResizeBottom(LONG) override { return E_NOTIMPL; }
  HRESULT SetSizeOptions(DWORD) override { return E_NOTIMPL; }
  HRESULT GetSizeOptions(DWORD*) override { return E_NOTIMPL; }

  // ---- IQZATemplate2: type, genre and source type ------------------------------------------------------------
  HRESULT GetTemplateType(tagQZATemplateType* p) override { return *p = template_type_, Answer("GetTemplateType"); }
  HRESULT GetGenre(LONG* p) override { return *p = genre_, Answer("GetGenre"); }
  HRESULT GetSourceType(tagQZSourceType* p) override { return *p = source_type_, S_OK; }
  HRESULT SetTemplateType(tagQZATemplateType) override { return E_NOTIMPL; }
  HRESULT GetTextAttributes(tagQZATextStruct*) override { return E_NOTIMPL; }
  HRESULT GetCompoundTextAttributes(tagQZACompoundTextStruct* p) override {
    // The request must name the markup field and nothing else; a mask with further bits is refused
    // as well.
    if (!markup_ || p->dwValidFields != QZACT_MarkupElements) return E_NOTIMPL;
    // Checked before the reference is added, so a scripted failure hands out nothing that the
    // caller would have to release.
    if (const HRESULT hr = Answer("GetCompoundTextAttributes"); FAILED(hr)) return hr;
    p->pIQZEnumMarkupElements = markup_.Get();
    p->pIQZEnumMarkupElements->AddRef();
    return S_OK;
  }
  // A template's background record: the fields set by SetBackgroundRecord, the image name a new string.
  HRESULT GetBackgroundAttributes(tagQZPBackgroundStruct* p) override {
    if (!background_record_) return E_NOTIMPL;
    *p = *background_record_;
    // A new string on each call, which the caller has to free; without an image name it is null.
    // It is filled in before the scripted answer is looked up, so it is there even when that
    // answer is a failure.
    p->bstrImageFilename = background_image_.empty() ? nullptr : SysAllocString(background_image_.c_str());
    return Answer("GetBackgroundAttributes");
  }
  HRESULT GetFixedBitmapOption(LONG* p) override { return *p = 1, S_OK; }
  HRESULT GetBkgndBitmapKey(BSTR*) override { return E_NOTIMPL; }
  // The size of the fixed bitmap named by the suffix: "fixed" 120 x 41, "1x2" 150 x 61, "1x1" 150 x 31.
  HRESULT GetFixedBitmapSize(LONG* w, LONG* h, LPWSTR suffix) override {
    // A missing suffix is treated as an empty one and, like any unknown suffix, ends up at 150 x
    // 31.
    const std::u16string which = suffix ? suffix : u"";
    // The suffix is narrowed character by character, which suits the plain ASCII names used here.
    // An empty one is logged without parentheses.
    Log("GetFixedBitmapSize", std::string(which.begin(), which.end()));
    *w = which == u"fixed" ? 120 : 150;
    *h = which == u"fixed" ? 41 : which == u"1x2" ? 61 : 31;
    return S_OK;
  }
  HRESULT SetProperBitmap(LPWSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetCurrentFixedBitmapSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetArrowFilename(tagQZArrowType, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetArrowSize(tagQZArrowType, SIZE*) override { return E_NOTIMPL; }
  HRESULT GetMaxHeight(LONG*) override { return E_NOTIMPL; }
  HRESULT SetFileOverride(LPWSTR) override { return E_NOTIMPL; }

  // ---- IQZABitmap ----------------------------------------------------------------------------------------------
  HRESULT GetAttributes(tagQZABitmapStruct*) override { return E_NOTIMPL; }
  HRESULT SetAttributes(tagQZABitmapStruct* p) override {
    // Copied, because the string in the structure stays with the caller. A null source clears the
    // image.
    image_ = p->bstrImageSource ? std::u16string(p->bstrImageSource) : std::u16string();
    return Log("SetAttributes");
  }
  const std::u16string& image() const { return image_; }

  // ---- IQZAutonomousGridActor (recognised, not driven) ------------------------------------------------------
  HRESULT GetAttributes(tagQZACompoundTextStruct*) override { return E_NOTIMPL; }
  // The two pairs of GetAttributes and SetAttributes differ only in their structure type. This
  // pair belongs to the grid actor, the other to the bitmap.
  HRESULT SetAttributes(tagQZACompoundTextStruct*) override { return E_NOTIMPL; }
  HRESULT GetStartingPosition(RECT*) override { return E_NOTIMPL; }
  HRESULT IsEVDSubject(LONG*) override { return E_NOTIMPL; }
  HRESULT UpdateContent(LPWSTR) override { return E_NOTIMPL; }
  // (GetStageSurface: the clock's, above)

  // ---- IQZAGridHeader ----------------------------------------------------------------------------------------
  HRESULT GetBoundsRect(tagQZCoordinateSystem, RECT* rc) override { return *rc = rect_, Answer("HeaderBounds"); }
  // (GetFixedBitmapOption: the template's, above)
  HRESULT GetCellWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT Clone(IQZAGridHeader**) override { return E_NOTIMPL; }

 private:
  // Records the call and then looks up its scripted result, so a call that fails is in the log as
  // well. Methods that return this value can be failed by name through FailCall.
  HRESULT Log(const std::string& operation, const std::string& args = "") {
    log_->Add(name_ + "." + operation + (args.empty() ? "" : "(" + args + ")"));
    return Answer(operation);
  }
  // S_OK unless the test scripted something else. The map is read without a lock, so the script
  // has to be complete before other threads use the actor.
  HRESULT Answer(const std::string& operation) const {
    auto it = fail_.find(operation);
    return it == fail_.end() ? S_OK : it->second;
  }

  std::string name_;
  LONG sequence_;
  unsigned roles_;
  std::shared_ptr<CallLog> log_;
  DWORD status_ = AS_Created_e;
  int status_sets_ = 0;
  HRESULT build_hr_ = S_OK;
  std::function<void()> on_build_;
  std::map<std::string, HRESULT> fail_;
  tagQZFailMode mode_ = FM_Throw_e;
  HRESULT muppet_answer_ = S_OK;
  LONG instance_ = 0;
  // Differs from the default instance id 0, so a master that was told nothing declines a muppet
  // that was told nothing.
  LONG accepts_ = -1;
  RECT rect_{};
  tagQZATemplateType template_type_ = TT_None_e;
  LONG genre_ = 0;
  tagQZSourceType source_type_ = ST_Normal_e;
  // Values that no test passes, so an actor whose InitContent was not called can be recognised.
  LONG base_row_ = -99, max_rows_ = -99;
  // An owning reference: it keeps the muppet alive while a transfer takes it out of the scene.
  qz::ComPtr<IQZMuppet> held_;
  qz::ComPtr<IUnknown> parent_actor_;
  qz::ComPtr<IUnknown> parent_scene_;
  qz::ComPtr<IUnknown> background_;
  std::u16string image_;
  qz::ComPtr<IQZEnumMarkupElements> markup_;
  // Empty until a test sets a record, and until then the template answers E_NOTIMPL.
  std::optional<tagQZPBackgroundStruct> background_record_;
  std::u16string background_image_;
};

// A recordset table of long columns, row by row.
class LongRows : public qz::ComClass<LongRows, IQZTelePrompter> {
 public:
  explicit LongRows(std::map<std::u16string, std::vector<LONG>> columns) : columns_(std::move(columns)) {}

  // Takes the length of the column that comes first in name order, so the columns of a table
  // should be equally long. SceneID with {1, 1, 2, 2, 2} gives 5; a table without columns gives 0.
  HRESULT GetRowCount(LONG* p) override {
    *p = columns_.empty() ? 0 : static_cast<LONG>(columns_.begin()->second.size());
    return S_OK;
  }
  HRESULT GetLongValue(LPCWSTR column, LONG row, LONG* p) override {
    auto it = columns_.find(column);
    if (it == columns_.end()) return QZ_E_TELEPROMPTER_COLUMN_NOT_FOUND;
    // Valid rows run from 0 to size - 1. The negative case must be refused before the cast to
    // size_t, which would turn it into a huge index. A reader that walks past the end gets this
    // code, distinct from the one for an unknown column.
    if (row < 0 || row >= static_cast<LONG>(it->second.size())) return QZ_E_TELEPROMPTER_ROW_NOT_FOUND;
    *p = it->second[static_cast<size_t>(row)];
    return S_OK;
  }
  // The remaining methods are not scripted; a scene that came to depend on one of them would get
  // E_NOTIMPL.
  HRESULT Create() override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT GetValue(LPCWSTR, LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetBSTRValue(LPCWSTR, LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetFileTimeValue(LPCWSTR, LONG, FILETIME*) override { return E_NOTIMPL; }
  HRESULT GetColumnCount(LONG*) override { return E_NOTIMPL; }
  HRESULT LoadDBWithConn(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }

 private:
  std::map<std::u16string, std::vector<LONG>> columns_;
};

}  // namespace scenetest
