// The scenario frame of the basic actors (no test framework needed, so the benchmark builds it too): storyboard
// rows as the factories pass them (node, parent, class, rectangle, order, costume and style attributes), served
// by the framework's doubles, build a 720 x 480 frame in a scene:
//   - a title with an outline over a background painter of the same costume's box;
//   - a group with a beveled border holding a vector row of three texts (a listing line);
//   - a PNG logo found through "D:\MEDIA\IMG\" (the drive mapped to a root the caller gives);
//   - a second row whose vector and texts get their settings through SetAttributes records, as the compound
//     text and grid scenes give them.
#pragma once

#include "halvora/testing/basicscenes.h"
#include "com/bstr.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <map>
#include <string>
#include <vector>

namespace qz::testing {

struct ScenarioRow {
  LONG node;
  LONG parent;  // 0: placed in the scene
  CLSID clsid;
  RECT rect;
  LONG order;
  std::map<std::u16string, std::u16string> costume;
  std::map<std::u16string, std::u16string> style;
};

// Colours the checks look for.
inline constexpr DWORD kScenarioBackdrop = 0xFF202020;
inline constexpr DWORD kTitleFill = 0xFF142A6E;  // 20 42 110
inline constexpr DWORD kGroupFill = 0xFF0C3C28;  // 12 60 40
inline constexpr DWORD kBevelLight = 0xFFD2D2D2;
inline constexpr DWORD kBevelDark = 0xFF3C3C3C;

inline std::vector<ScenarioRow> ScenarioRows() {
  const std::map<std::u16string, std::u16string> titleFont = {
      {u"text-content", u"Tonight on Channel 7"}, {u"font-family", u"DejaVu Sans"}, {u"font-size", u"34"},
      {u"font-weight", u"bold"}, {u"text-singleline", u"true"}, {u"text-align", u"center"},
      {u"text-vertalign", u"middle"}};
  auto painter = titleFont;
  painter.insert({{u"background-type", u"solid"}, {u"background-color", u"20 42 110"}, {u"border-type", u"solid"},
                  {u"border-width", u"3"}, {u"border-color", u"230 190 40"}, {u"padding-width", u"6"}});
  auto title = titleFont;
  title.insert({{u"color", u"255 255 255"}, {u"text-decoration", u"outline"}, {u"outline-color", u"0 0 0"},
                {u"outline-depth", u"2"}, {u"padding-width", u"9"}});
  const std::map<std::u16string, std::u16string> listing = {
      {u"font-family", u"DejaVu Sans"}, {u"font-size", u"22"}, {u"text-singleline", u"true"},
      {u"text-vertalign", u"middle"}, {u"color", u"240 240 240"}};
  auto text = [&](const char16_t* content) {
    auto c = listing;
    c[u"text-content"] = content;
    return c;
  };
  return {
      {100, 0, CLSID_QZABackgroundPainter, {40, 24, 680, 96}, 0, painter, {}},
      {101, 0, CLSID_QZAText, {40, 24, 680, 96}, 1, title, {}},
      {200, 0, CLSID_QZAGroup, {40, 120, 680, 190}, 2,
       {{u"border-type", u"beveled"}, {u"border-width", u"5"}, {u"border-top-color", u"210 210 210"},
        {u"border-left-color", u"210 210 210"}, {u"border-right-color", u"60 60 60"},
        {u"border-bottom-color", u"60 60 60"}, {u"padding-width", u"6"}},
       {{u"background-type", u"solid"}, {u"background-color", u"12 60 40"}}},  // from the node's style
      {210, 200, CLSID_QZAVector, {0, 0, 610, 48}, 0, {{u"vector-orient", u"left-to-right"}, {u"vector-align", u"tail"},
                                                         {u"vector-spacing", u"24"}}, {}},
      {211, 210, CLSID_QZAText, {0, 4, 100, 44}, 0, text(u"7:00"), {}},
      {212, 210, CLSID_QZAText, {0, 4, 260, 44}, 1, text(u"Evening News"), {}},
      {213, 210, CLSID_QZAText, {0, 4, 200, 44}, 2, text(u"Weather"), {}},
      {300, 0, CLSID_QZABitmap, {560, 220, 680, 300}, 3,
       {{u"bitmap-image", u"logo.png"}, {u"bitmap-align", u"center"}, {u"bitmap-vertalign", u"middle"}}, {}},
  };
}

// The frame's actors in a scene of an act at the stage's origin, 720 x 480.
class ScenarioFrame {
 public:
  ScenarioFrame() {
    qz::testing::TestAct::CreateObject(&act, nullptr, nullptr);
    act->SetRect(RECT{0, 0, 720, 480});
    qz::testing::TestProducer::CreateObject(&producer);
    qz::testing::TestCostumeFactory::CreateObject(&costumes);
    qz::testing::TestActorFactory::CreateObject(&factory, [this](const qz::testing::TestActorFactory::Row& row,
                                                                 IQZActor** out) {
      return CoCreateInstance(classes[row.instance], nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                              reinterpret_cast<void**>(out));
    });
    qz::testing::TestPropertyManager::CreateObject(&properties);
    properties->Set(u"umi_locpath", u"D:\\MEDIA\\IMG\\");
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetFactory(QZFID_Actor, factory->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
    SiteScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), RECT{0, 0, 720, 480});
  }
  ~ScenarioFrame() { Destroy(); }
  ScenarioFrame(const ScenarioFrame&) = delete;
  ScenarioFrame& operator=(const ScenarioFrame&) = delete;

  // Creates every row (children through the factory), then the second row by attribute records.
  HRESULT Create() {
    for (const ScenarioRow& row : ScenarioRows()) {
      classes[row.node] = row.clsid;
      qz::ComPtr<qz::testing::TestCostume> costume;
      HRESULT hr = qz::testing::TestCostume::CreateObject(&costume, row.costume);
      if (FAILED(hr)) return hr;
      for (const auto& [name, value] : row.style) costume->SetStyle(name, value);
      costumes->Add(row.node, costume->GetUnknown());
      if (row.parent) factory->AddRow(row.parent, qz::testing::TestActorFactory::Row{row.node, row.order, row.rect, u""});
    }
    for (const ScenarioRow& row : ScenarioRows()) {
      if (row.parent) continue;
      qz::ComPtr<IQZActor> a;
      HRESULT hr = CoCreateInstance(row.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress());
      RECT rc = row.rect;
      if (SUCCEEDED(hr)) hr = a->Create(scene.Get(), nullptr, row.node, CS_ParentRelative_e, &rc, row.order, nullptr);
      if (FAILED(hr)) return hr;
      scene->Place(a.Get());
      top[row.node] = a;
    }
    return CreateSecondRow();
  }

  HRESULT Build(IQZGraphic* surface) {
    for (auto& [node, a] : top) {
      HRESULT hr = a->Build(surface, FILETIME{});
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // Every actor of the scene in its order (a container's Refresh draws its children).
  HRESULT Render(IQZGraphic* surface) {
    for (auto& [node, a] : top) {
      HRESULT hr = a->Refresh(surface, FILETIME{});
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  void Destroy() {
    for (auto& [node, a] : top) a->Destroy();
    top.clear();
    secondRowTexts.clear();
  }

  // The texts of the frame, every one: the title, the listing line's and the second row's.
  std::vector<qz::ComPtr<IQZActor>> Texts() {
    std::vector<qz::ComPtr<IQZActor>> out = {top[101]};
    qz::ComPtr<IQZActorContainer> group = top[200].As<IQZActorContainer>();
    qz::ComPtr<IQZEnumActors> e;
    if (group && SUCCEEDED(group->EnumActors(e.ReleaseAndGetAddressOf()))) {
      IQZActor* vector = nullptr;
      ULONG got = 0;
      if (e->Next(1, &vector, &got) == S_OK && got == 1) {
        qz::ComPtr<IQZActor> held;
        held.Attach(vector);
        qz::ComPtr<IQZActorContainer> row = held.As<IQZActorContainer>();
        qz::ComPtr<IQZEnumActors> texts;
        if (row && SUCCEEDED(row->EnumActors(texts.ReleaseAndGetAddressOf()))) {
          IQZActor* t = nullptr;
          while (texts->Next(1, &t, &got) == S_OK && got == 1) {
            qz::ComPtr<IQZActor> h;
            h.Attach(t);
            out.push_back(h);
          }
        }
      }
    }
    for (auto& t : secondRowTexts) out.push_back(t);
    return out;
  }

  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestActorFactory> factory;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<SiteScene> scene;
  std::map<LONG, CLSID> classes;
  std::map<LONG, qz::ComPtr<IQZActor>> top;  // the scene's actors by node (node order is the scene's order)
  std::vector<qz::ComPtr<IQZActor>> secondRowTexts;

 private:
  // A vector made without a storyboard node, laid out by its record, holding three texts dressed by records:
  // a font and colours of their own, and their settings.
  HRESULT CreateSecondRow() {
    qz::ComPtr<IQZActor> vector;
    HRESULT hr = CoCreateInstance(CLSID_QZAVector, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                  vector.ReleaseAndGetVoidAddress());
    RECT rc{40, 330, 520, 380};
    if (SUCCEEDED(hr)) hr = vector->Create(scene.Get(), nullptr, 0, CS_ParentRelative_e, &rc, 10, nullptr);
    if (FAILED(hr)) return hr;
    scene->Place(vector.Get());
    top[900] = vector;
    tagQZAVectorStruct layout{QZAV_Alignment | QZAV_Orientation | QZAV_Spacing, VA_AlignTail_e, VO_LeftToRight_e, 18};
    if (FAILED(hr = vector.As<IQZAVector>()->SetAttributes(&layout))) return hr;

    qz::ComPtr<IQZPFont> font;
    if (FAILED(hr = CoCreateInstance(CLSID_QZPFont, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPFont,
                                     font.ReleaseAndGetVoidAddress())))
      return hr;
    if (FAILED(hr = font->SetFontDirect(20, 0, 700, FS_Normal_e, 0, const_cast<LPWSTR>(u"DejaVu Sans")))) return hr;
    if (FAILED(hr = font->CreateFont())) return hr;
    qz::ComPtr<IQZPColor> colour;
    if (FAILED(hr = CoCreateInstance(CLSID_QZPColor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZPColor,
                                     colour.ReleaseAndGetVoidAddress())))
      return hr;
    colour->SetRGBA32(0xFFFFE080);
    qz::ComPtr<IQZActorContainer> row = vector.As<IQZActorContainer>();
    const struct {
      const char16_t* text;
      LONG width;
    } items[] = {{u"8:00", 70}, {u"Movie: The Long Road", 270}, {u"(1998)", 90}};
    LONG order = 0;
    for (const auto& item : items) {
      qz::ComPtr<IQZActor> t;
      if (FAILED(hr = CoCreateInstance(CLSID_QZAText, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                       t.ReleaseAndGetVoidAddress())))
        return hr;
      RECT at{0, 5, item.width, 45};
      if (FAILED(hr = t->Create(scene.Get(), vector.Get(), 0, CS_ParentRelative_e, &at, order++, nullptr))) return hr;
      qz::Bstr content(item.text);
      tagQZATextStruct s{};
      s.dwValidFields = 0x1 | 0x2 | 0x4 | 0x8 | 0x80 | 0x100;
      s.bstrContent = content.Get();
      s.pIQZPFont = font.Get();
      s.pIQZPCText = colour.Get();
      s.fSingleLine = 1;
      s.taVertAlignment = TA_VertAlignCenter_e;
      s.taHorzAlignment = TA_HorzAlignLeft_e;
      if (FAILED(hr = t.As<IQZAText>()->SetAttributes(&s))) return hr;
      if (FAILED(hr = row->AddActor(t.Get()))) return hr;
      secondRowTexts.push_back(t);
    }
    return S_OK;
  }
};

}  // namespace qz::testing
