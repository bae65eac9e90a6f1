// CoQZVentryGrid's act: what a take makes of the grid. The storyboard's act factory gives the act's instance id
// and rectangle, the scene factory the act's grid scenes, the costume the background; the screenplay (and the
// stage, which may not scroll) the mode. The first take builds the act here before the grid's threads run; the
// act switch builds the next act with the same operations on the set build thread.
#include "coqzventrygrid.h"

#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"
#include "actorframework/qzbitmapcreate.h"
#include "actorframework/qzcostumereaders.h"
#include "actorframework/qzmediapath.h"

#include <algorithm>
#include <utility>

namespace {

constexpr DWORD kMsgActInfo = 0xC000206F;
constexpr DWORD kMsgNoScenes = 0xC000204D;
constexpr HRESULT kHrNoScenes = static_cast<HRESULT>(0xC0040202);
constexpr DWORD kMsgInsertScene = 0xC0002111;
constexpr DWORD kDefaultBackgroundColor = 0xFF00E600;
// In-process, local and remote servers.
constexpr DWORD kImageClassContext = 21;

// True only for a rectangle whose four members are all zero, meaning one that was not set yet. A
// zero-height rectangle such as {0, 0, 720, 0} does not count as empty here, unlike with the Win32
// IsRectEmpty.
bool IsEmpty(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

// Answers from m_mapActPaging when the grid's act is known there and asks GetCurrentAct otherwise.
// Each successful path also updates m_bPagingMode, so a call changes state and is not a mere
// query; CachedPaging is the one without side effects.
HRESULT CoQZVentryGrid::GetMode(bool* pbPaging) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"GetMode");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pbPaging, u"pbPaging");
    const LONG act = m_lActID.load();
    {
      // Held for the lookup only and taken again after GetCurrentAct, so other users of the cache
      // don't wait on that call.
      std::lock_guard lock(paging_cache_lock_);
      auto it = m_mapActPaging.find(act);
      if (it != m_mapActPaging.end()) {
        m_bPagingMode.store(it->second);
        *pbPaging = it->second;
        return;
      }
    }
    ScreenplayRow row;
    qz::ChainIfFailed(GetCurrentAct(m_lTrack, &row, true), ctx, u"GetCurrentAct");
    std::lock_guard lock(paging_cache_lock_);
    // Only a single row decides the mode. With any other count the grid scrolls, and that answer
    // is cached under the grid's own act. With one row for act 7 while the grid holds act 5, entry
    // 7 is written and a later call for act 5 misses again.
    if (row.rows == 1) {
      m_lScreenplayActID.store(row.act_id);
      m_bPagingMode.store(row.paging);
      *pbPaging = row.paging;
      // Cached under the screenplay's act, which need not be the grid's.
      m_mapActPaging[row.act_id] = row.paging;
    } else {
      m_bPagingMode.store(false);
      *pbPaging = false;
      m_mapActPaging[act] = false;
    }
  });
}

// Must run before CreateScenes and SetCostume: both look things up by the m_lActInstanceID stored
// here. The results are gathered in locals first, so the stored act, instance and rectangles stay
// as they were if a call throws before the stores.
HRESULT CoQZVentryGrid::SetActInfo() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SetActInfo");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZTake.Get(), u"m_pIQZTake");
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    IQZTake* take = m_pIQZTake.Get();
    LONG act = -1;
    qz::ChainIfFailed(take->GetActID(&act), take, ctx, u"Get ActID from Take");

    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(m_pIQZProducer->GetFactory(QZFID_Act, QZ_IID_PPV_ARGS(&factory)),
                      m_pIQZProducer, ctx, u"Get Act Factory from Producer");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZActFactory");
    qz::ComPtr<IUnknown> unknown;
    HRESULT hr = factory->QueryInterface(&unknown);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for IUnknown from Act Factory").Param(u"IID", IID_IUnknown).Throw();
    }
    qz::ComPtr<IQZActFactory> acts;
    hr = unknown->QueryInterface(&acts);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for Special Act interface from Act Factory IUnknown.")
          .Param(u"IID", IID_IQZActFactory)
          .Throw();
    }

    RECT act_rect{};
    LONG offset = 0;
    {
      std::lock_guard lock(buffers_lock_);
      act_rect = m_rcAct;
      // With an act top of 100 and a grid top of 130 the offset is 30. If the new act spans 80 to
      // 400, the grid below becomes 110 to 430.
      offset = m_rcGrid.top - m_rcAct.top;  // the displacement of the last resize, kept across acts
    }
    LONG instance = m_lActInstanceID.load();
    // Looks up whatever act holds at the time of the call, since it is captured by reference; the
    // second call below therefore asks for the screenplay's act. Instance and rectangle are copied
    // only on S_OK, so a miss, including a success code such as S_FALSE, leaves the previous
    // values in place.
    auto get_info = [&] {
      LONG id = -1;
      RECT rc = act_rect;
      qz::Bstr name, query;
      const HRESULT got = acts->GetInfo(act, &id, &name, &query, &rc);
      if (got != S_OK) return false;
      instance = id;
      act_rect = rc;
      return true;
    };
    if (!get_info()) {
      // The storyboard does not know the take's act: the take becomes the screenplay's act for the track.
      qz::DiscardErrorInfo();
      // Starts from the grid's own track, which serves as the fallback, as a failing GetTrack is
      // only logged.
      LONG track = m_lTrack;
      qz::LogIfFailed(take->GetTrack(&track), take, ctx, u"Get track from take");
      ScreenplayRow row;
      qz::LogIfFailed(GetCurrentAct(track, &row), ctx, u"GetCurrentAct");
      m_lScreenplayActID.store(row.act_id);
      m_bScreenplayPaging.store(row.paging);
      // Read before Create because the take is rewritten with its own promo time; only the act and
      // its mode come from the screenplay.
      FILETIME promo{};
      qz::ChainIfFailed(take->GetPromoTime(&promo), take, ctx, u"Get promo time from take");
      qz::ChainIfFailed(take->Create(track, row.act_id, 99, promo, -1, u""), take, ctx, u"Create");
      // Has to follow Create and precede GetPaging below, which reads this value back as the mode
      // of the act.
      qz::ChainIfFailed(take->SetPaging(row.paging ? 1 : 0), take, ctx, u"Create");
      act = row.act_id;
      // A second miss is logged and not thrown: the grid goes on with the screenplay's act id but
      // with the instance id and rectangle it already had.
      if (!get_info()) {
        qz::DiscardErrorInfo();
        qz::ErrorItem(ctx, kMsgActInfo, S_OK, u"Failed to get act info for default act id", qz::halvora::kCategoryGrid)
            .Param(u"Act ID", act)
            .Log();
      }
    }
    m_lActID.store(act);
    m_lActInstanceID.store(instance);

    LONG paging = 0;
    qz::ChainIfFailed(take->GetPaging(&paging), take, ctx, u"Get Parameters from Take");
    // Exactly 1 means paging; any other value the take returns means scrolling.
    m_bPagingMode.store(paging == 1);
    {
      std::lock_guard lock(paging_cache_lock_);
      // Seeds the cache for the act just stored, so the GetMode call in CreateScenes finds it
      // without asking the screenplay.
      m_mapActPaging[act] = paging == 1;
    }
    // Act and grid rectangles change under one lock, so a reader holding buffers_lock_ can't see
    // the new act with the old grid position.
    std::lock_guard lock(buffers_lock_);
    m_rcAct = act_rect;
    PublishActRect(act_rect);
    m_rcGrid = act_rect;
    m_rcGrid.top += offset;
    m_rcGrid.bottom += offset;
    // Set once, while still all zero: the area above the act, 720 wide. An act top of 300 gives
    // {0, 0, 720, 300}; later acts leave it alone.
    if (IsEmpty(m_rcShown)) m_rcShown = RECT{0, 0, 720, act_rect.top};
  });
}

// Appends the act's typed scenes to the caller's vector, and only after every step has succeeded;
// on failure the vector gets none of them unless the appending itself fails. Needs the act
// instance id from SetActInfo.
HRESULT CoQZVentryGrid::CreateScenes(std::vector<qz::ComPtr<IQZGridScene>>* scenes) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateScenes");
  // Declared outside the frame so that the cleanup after it can still reach the scenes when a step
  // throws.
  std::vector<qz::ComPtr<IQZGridScene>> made;
  const HRESULT result = qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, scenes, u"pvecScenes");
    qz::ComPtr<IQZAct> self;
    HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"_InternalQI failed").Param(u"IID", IID_IQZAct).Throw();
    }
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(m_pIQZProducer->GetFactory(QZFID_Scene, QZ_IID_PPV_ARGS(&factory)),
                      m_pIQZProducer, ctx, u"Get Scene Factory from Producer");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZSceneFactory");
    qz::ComPtr<IQZEnumFactoryObjects> children;
    qz::ChainIfFailed(factory->CreateChildInstances(self.Get(), CLSID_QZGridScene, m_lActInstanceID.load(), &children),
                      factory, ctx, u"Create Scenes by Scene Factory");
    if (!children) {
      qz::ErrorItem(ctx, kMsgNoScenes, kHrNoScenes, u"Scene Factory returned no scenes.", qz::halvora::kCategoryGrid).Throw();
    }
    bool paging = false;
    qz::ChainIfFailed(GetMode(&paging), ctx, u"Getting mode.");
    // 1 asks the scenes to page, 0 to scroll. A stage that can't scroll forces 1 even if the act's
    // mode is scrolling.
    const LONG mode = paging || !m_bScrollCapable.load() ? 1 : 0;
    for (;;) {
      IUnknown* object = nullptr;
      ULONG fetched = 0;
      const HRESULT next = children->Next(1, &object, &fetched);
      // Adopt takes over the reference that Next handed out, so it is released on every way out of
      // the iteration.
      qz::ComPtr<IUnknown> held = qz::ComPtr<IUnknown>::Adopt(fetched == 1 ? object : nullptr);
      if (FAILED(next) || fetched != 1 || !held) break;
      qz::ComPtr<IQZGridScene> scene;
      hr = held->QueryInterface(&scene);
      if (FAILED(hr)) {
        // Destroyed with the others below: a scene holds its act.
        qz::ComPtr<IQZScene> plain;
        if (SUCCEEDED(held->QueryInterface(&plain))) {
          qz::LogIfFailed(plain->Destroy(), plain, ctx, u"Destroying a scene that is not a grid scene");
        }
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"QI for pIQZGridScene").Param(u"IID", IID_IQZGridScene).Throw();
      }
      tagQZSceneType type = ST_None_e;
      const HRESULT typed = scene->GetSceneType(&type);
      const HRESULT told = SUCCEEDED(typed) ? scene->SetPagingOrScrolling(mode) : S_OK;
      // Destroyed here because the scene is not in made yet and the cleanup at the end would miss
      // it. This has to come before the two checks below, which may throw.
      if (FAILED(typed) || FAILED(told) || type == ST_None_e) {
        CQZErrorInfoKeeper keep;
        qz::LogIfFailed(scene->Destroy(), scene, ctx, u"GridScenes Destroy because of no Scene Type failed");
      }
      qz::ChainIfFailed(typed, scene, ctx, u"Getting scene type");
      qz::ChainIfFailed(told, scene, ctx, u"Set Paging OR Scrolling");
      // A scene without a type is no error by itself: it is gone already and the loop goes on.
      // Only a list with no typed scene at all fails.
      if (type == ST_None_e) continue;
      made.push_back(scene);
    }
    qz::DiscardErrorInfo();  // an enumerator that ends with an error ends the list
    if (made.empty()) {
      qz::ErrorItem(ctx, kMsgNoScenes, kHrNoScenes,
                    u"No scenes had a type. All were destroyed OR there were no scenes to begin with.",
                    qz::halvora::kCategoryGrid)
          .Throw();
    }
    // Sorted by sequence when every scene answers it; otherwise the factory's order stays.
    std::vector<std::pair<LONG, qz::ComPtr<IQZGridScene>>> keyed;
    bool sortable = true;
    for (auto& s : made) {
      LONG sequence = 0;
      if (FAILED(s->GetSequence(&sequence))) {
        sortable = false;
        qz::DiscardErrorInfo();
        break;
      }
      keyed.emplace_back(sequence, s);
    }
    if (sortable) {
      // Stable, so scenes with equal sequences keep the factory's order: A, B, C with 20, 10, 20
      // become B, A, C.
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (size_t i = 0; i < keyed.size(); ++i) made[i] = keyed[i].second;
    }
    for (auto& s : made) scenes->push_back(std::move(s));
    made.clear();
  });
  if (FAILED(result) && !made.empty()) {
    // The scenes made so far hold the grid: destroyed, not left half-built in a set.
    CQZErrorInfoKeeper keep;
    for (auto& s : made) qz::LogIfFailed(s->Destroy(), s, ctx, u"Destroying scenes of a failed creation");
  }
  return result;
}

// Adds to scene_map_ without clearing it; EmptyContainers does that. Each id is read before the
// lock is taken, so no scene is called with scenes_lock_ held. For ids 7, 9, 7 the map holds the
// first and second scene. A failure midway leaves the earlier entries in.
HRESULT CoQZVentryGrid::CreateSceneMap(const std::vector<qz::ComPtr<IQZGridScene>>& scenes) {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"CreateSceneMap");
  return qz::FunctionFrame(ctx, [&] {
    for (const auto& scene : scenes) {
      LONG id = 0;
      qz::ChainIfFailed(scene->GetInstanceID(&id), scene, ctx, u"Get Instance ID for scene map");
      std::lock_guard lock(scenes_lock_);
      if (scene_map_.count(id)) continue;  // the first scene of an id stays
      if (!scene_map_.emplace(id, scene).second) {
        qz::ErrorItem(ctx, kMsgInsertScene, E_FAIL, u"Can't insert Scene in scene map.", qz::halvora::kCategoryGrid)
            .Param(u"Scene Instance ID", id)
            .Throw();
      }
    }
  });
}

// Looks up the costume by act instance id, so SetActInfo comes first. Colour and image are worked
// out in locals and stored together at the end; a throw before that leaves the old background.
HRESULT CoQZVentryGrid::SetCostume() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SetCostume");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, m_pIQZProducer.Get(), u"m_pIQZProducer");
    qz::ComPtr<IQZFactory> factory;
    qz::ChainIfFailed(m_pIQZProducer->GetFactory(QZFID_Costume, QZ_IID_PPV_ARGS(&factory)),
                      m_pIQZProducer, ctx, u"Get Costume Factory");
    qz::CheckPointer(ctx, factory.Get(), u"pIQZCostumeFactory");
    qz::ComPtr<IQZCostume> costume;
    if (FAILED(factory->CreateInstance(m_lActInstanceID.load(), QZ_IID_PPV_ARGS(&costume)))) {
      qz::DiscardErrorInfo();  // an act without a costume keeps the defaults
      costume = nullptr;
    }
    const DWORD color =
        costume ? GetCostumeRGBA(costume.Get(), u"background-color", kDefaultBackgroundColor) : kDefaultBackgroundColor;
    qz::Bstr text;
    const HRESULT read = costume ? GetCostumeString(costume.Get(), u"static-background-image", &text) : E_FAIL;
    qz::DiscardErrorInfo();
    std::u16string name = SUCCEEDED(read) ? text.ToU16() : std::u16string();
    qz::ComPtr<IQZGraphic> image;
    // Decides between clearing, keeping and replacing. Without a costume or attribute the image is
    // cleared; an empty name, a refused path or a failed load keeps the held one; a successful
    // load replaces it.
    bool replace = FAILED(read);  // no attribute: no image
    if (SUCCEEDED(read) && !name.empty()) {
      // The file is taken from the media directory only: a name that leads out of it keeps the held image.
      std::string path;
      if (FAILED(QZMediaPath(m_bstrLocPath, name, &path))) {
        qz::DiscardErrorInfo();
        qz::ErrorItem(ctx, qz::kMsgLoadFromFile, E_ACCESSDENIED, u"Static background image outside the media directory",
                      qz::halvora::kCategoryGrid)
            .Param(u"static-background-image", name)
            .Log();
      } else {
        std::u16string wide = qz::ToUtf16(path);
        MULTI_QI result{&IID_IQZGraphic, nullptr, S_OK};
        const HRESULT hr =
            QZCoGetInstanceFromFile(nullptr, nullptr, nullptr, kImageClassContext, 0, wide.data(), 1, &result);
        // The call and the single requested interface report separately, so both results and the
        // pointer are checked before the reference is adopted.
        if (SUCCEEDED(hr) && SUCCEEDED(result.hr) && result.pItf) {
          image = qz::ComPtr<IQZGraphic>::Adopt(static_cast<IQZGraphic*>(result.pItf));
          replace = true;
        } else {
          if (result.pItf) result.pItf->Release();
          qz::DiscardErrorInfo();  // the held image stays
        }
      }
    }
    // Taken only now, so that loading the file doesn't hold up readers of the background.
    std::lock_guard lock(buffers_lock_);
    m_dwBackgroundColor = color;
    if (replace) m_pIQZStaticBackground = image;
  });
}

HRESULT CoQZVentryGrid::SendActToGreenRoom() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"SendActToGreenRoom");
  return qz::FunctionFrame(ctx, [&] {
    qz::ComPtr<IQZAct> self;
    const HRESULT hr = GetControllingUnknown()->QueryInterface(&self);
    if (FAILED(hr)) {
      qz::ErrorItem(ctx, qz::kMsgInternalQueryInterface, hr, u"_InternalQI failed").Param(u"IID", IID_IQZAct).Throw();
    }
    qz::CheckPointer(ctx, m_pIQZGreenRoom.Get(), u"m_pIQZGreenRoom");
    qz::ChainIfFailed(m_pIQZGreenRoom->Queue(self.Get()), m_pIQZGreenRoom, ctx, u"Queue Act in GreenRoom");
  });
}

// Returns S_OK even if a scene fails to be destroyed; that is only logged, and the remaining
// scenes are still destroyed.
HRESULT CoQZVentryGrid::EmptyContainers() {
  CQZMethodContext ctx(CLSID_QZVentryGrid, u"EmptyContainers");
  std::vector<qz::ComPtr<IQZGridScene>> scenes;
  {
    std::lock_guard lock(scenes_lock_);
    // Swapped out so that Destroy runs without scenes_lock_. Readers see an empty grid from here
    // on, not scenes that are partly torn down.
    scenes.swap(grid_scenes_);
    scene_map_.clear();  // the next act's scenes are entered again when they become current
    current_scene_ = nullptr;
  }
  for (auto& scene : scenes) qz::LogIfFailed(scene->Destroy(), scene, ctx, u"Destroying scene");
  return S_OK;
}

// Reads a copy of the act rectangle that has its own lock, so callers don't wait on buffers_lock_.
RECT CoQZVentryGrid::ActRect() const {
  std::lock_guard lock(act_rect_lock_);
  return act_rect_;
}

// The act rectangle moved by the vertical offset of the last resize, so it may differ from
// ActRect.
RECT CoQZVentryGrid::GridRect() const {
  std::lock_guard lock(buffers_lock_);
  return m_rcGrid;
}

DWORD CoQZVentryGrid::BackgroundColor() const {
  std::lock_guard lock(buffers_lock_);
  return m_dwBackgroundColor;
}

// The returned pointer holds its own reference, so the image outlives a SetCostume that replaces
// it meanwhile.
qz::ComPtr<IQZGraphic> CoQZVentryGrid::StaticBackground() const {
  std::lock_guard lock(buffers_lock_);
  return m_pIQZStaticBackground;
}

// A snapshot: the references keep the scene objects alive, but EmptyContainers may destroy the
// scenes while a caller still walks the list.
std::vector<qz::ComPtr<IQZGridScene>> CoQZVentryGrid::GridScenes() const {
  std::lock_guard lock(scenes_lock_);
  return grid_scenes_;
}

// Returns 1 for paging, 0 for scrolling and -1 for an act not cached, so a caller must not treat
// the result as a bool.
int CoQZVentryGrid::CachedPaging(LONG act) const {
  std::lock_guard lock(paging_cache_lock_);
  auto it = m_mapActPaging.find(act);
  return it == m_mapActPaging.end() ? -1 : (it->second ? 1 : 0);
}
