// What the basic actors' tests share: the process's font engine started as the host starts it, memory surfaces
// of the real surface class, scenes that are resize sites (one with the framework's rules, one that answers
// scripted limits and records the resizes asked of it), Debian's Python with PIL for reference measures and
// images, and the frame written as a PNG under test-output/ for a person to look at.
#pragma once

#include "base/utf.h"
#include "com/activation.h"
#include "kernel/kernel.h"
#include "halvora/testing/basicscenes.h"
#include "halvora/testing/rects.h"
#include "testing/sandbox.h"
#include "halvora/testing/testact.h"
#include "halvora/testing/testcostume.h"
#include "halvora/testing/testfactories.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qz::testing {

// A fixture's part for tests that set the process's time zone: Zone sets TZ, and the time zone the fixture found
// (or none) is the process's again when the test ends.
class TimeZoneKeeper {
 protected:
  TimeZoneKeeper() {
    if (const char* tz = getenv("TZ")) saved_tz_ = tz;
  }
  ~TimeZoneKeeper() {
    if (saved_tz_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", saved_tz_.c_str(), 1);
    tzset();
  }

  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_tz_;
};

// The process's font engine, started as the host starts it (idempotent).
inline void StartFontEngine() { ASSERT_EQ(S_OK, StartHostFontEngine()); }

// A cleared memory surface of the real surface class, placed at the stage's origin.
inline qz::ComPtr<IQZGraphic> NewSurface(LONG width, LONG height, DWORD fill = 0) {
  qz::ComPtr<IQZGraphic> surface;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZGraphic, &surface, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, surface->Create(width, height, nullptr));
  if (fill) {
    EXPECT_EQ(S_OK, surface->Clear(0, 0, width, height, fill));
  }
  return surface;
}

struct Pixels {
  LONG width = 0, height = 0;
  std::vector<DWORD> bits;
  DWORD At(LONG x, LONG y) const { return bits[size_t(y) * size_t(width) + size_t(x)]; }
};

inline Pixels Read(IQZGraphic* surface) {
  Pixels p;
  surface->GetSize(&p.width, &p.height);
  DWORD* bits = nullptr;
  EXPECT_EQ(S_OK, surface->GetBitsPtr(&bits));
  if (bits) p.bits.assign(bits, bits + size_t(p.width) * size_t(p.height));
  return p;
}

// The inclusive box of the pixels pick selects; empty (left > right) when none.
struct Box {
  LONG left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return left > right; }
};
template <class Pick>
Box BoxOf(const Pixels& p, RECT within, Pick pick) {
  Box b;
  for (LONG y = std::max(0L, long(within.top)); y < std::min(within.bottom, p.height); ++y)
    for (LONG x = std::max(0L, long(within.left)); x < std::min(within.right, p.width); ++x) {
      if (!pick(p.At(x, y))) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  return b;
}

// Runs Debian's Python (where PIL is installed) on a script with arguments; true when it exits with 0.
inline bool RunPython(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  HANDLE process = qz::SpawnProcess(argv);
  if (!process) return false;
  WaitForSingleObject(process, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0;
}

// One of the shared test scripts (testing/tools).
inline std::string Script(const char* name) { return std::string(QZ_TEST_TOOLS_DIR) + "/" + name; }

// The surface's pixels (premultiplied 0xAARRGGBB) as a raw file for the reference script.
inline std::string WriteRaw(const Pixels& p, const std::string& name) {
  const std::string path = qz::testing::SandboxDir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  for (DWORD v : p.bits) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
  }
  return path;
}

// Writes the pixels as a PNG at path (through PIL).
inline bool SavePng(const Pixels& p, const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string raw = WriteRaw(p, "frame.raw");
  return RunPython({Script("reference.py"), "png", raw, std::to_string(p.width), std::to_string(p.height), path});
}

// Lines of whitespace-separated numbers the reference script wrote, by their first word.
inline std::multimap<std::string, std::vector<LONG>> ReadNumbers(const std::string& path) {
  std::multimap<std::string, std::vector<LONG>> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    std::vector<LONG> values;
    for (LONG v; words >> v;) values.push_back(v);
    out.emplace(key, values);
  }
  return out;
}

inline std::string FontFile() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

// An act at (100, 50) on the stage, 400 x 300, with a producer, the costume and actor factories and a property
// manager. Actors are made by CLSID through the library (the actor factory's rows name theirs).
struct Stage {
  explicit Stage(RECT actRect = RECT{100, 50, 500, 350}) {
    EXPECT_EQ(S_OK, qz::testing::TestAct::CreateObject(&act, nullptr, nullptr));
    act->SetRect(actRect);
    EXPECT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&producer));
    EXPECT_EQ(S_OK, qz::testing::TestCostumeFactory::CreateObject(&costumes));
    EXPECT_EQ(S_OK, qz::testing::TestActorFactory::CreateObject(
                        &actors, [this](const qz::testing::TestActorFactory::Row& row, IQZActor** out) {
                          auto it = classes.find(row.instance);
                          const CLSID clsid = it == classes.end() ? CLSID_QZAText : it->second;
                          return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                                  reinterpret_cast<void**>(out));
                        }));
    EXPECT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&properties));
    producer->SetFactory(QZFID_Costume, costumes->GetUnknown());
    producer->SetFactory(QZFID_Actor, actors->GetUnknown());
    producer->SetPropertyManager(properties.Get());
    act->SetProducer(producer->GetUnknown());
    EXPECT_EQ(S_OK, SiteScene::CreateObject(&scene, static_cast<IQZAct*>(act.Get()), actRect));
  }

  // A costume for node (its attributes, then the style's).
  void Costume(LONG node, std::map<std::u16string, std::u16string> attributes) {
    qz::ComPtr<qz::testing::TestCostume> c;
    EXPECT_EQ(S_OK, qz::testing::TestCostume::CreateObject(&c, std::move(attributes)));
    costumes->Add(node, c->GetUnknown());
  }
  // A child row of parentNode: class, rectangle (parent relative), sequence order.
  void Child(LONG parentNode, LONG node, const CLSID& clsid, RECT rect, LONG order = 0) {
    classes[node] = clsid;
    actors->AddRow(parentNode, qz::testing::TestActorFactory::Row{node, order, rect, u""});
  }
  // A new actor of clsid created in the scene for node, placed there as a resize-site child.
  template <class I = IQZActor>
  qz::ComPtr<I> Make(const CLSID& clsid, LONG node, RECT rect, HRESULT expect = S_OK) {
    qz::ComPtr<IQZActor> a;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor, a.ReleaseAndGetVoidAddress()));
    if (!a) return {};
    EXPECT_EQ(expect, a->Create(scene.Get(), nullptr, node, CS_ParentRelative_e, &rect, 0, nullptr));
    scene->Place(a.Get());
    return a.template As<I>();
  }

  qz::ComPtr<qz::testing::TestAct> act;
  qz::ComPtr<qz::testing::TestProducer> producer;
  qz::ComPtr<qz::testing::TestCostumeFactory> costumes;
  qz::ComPtr<qz::testing::TestActorFactory> actors;
  qz::ComPtr<qz::testing::TestPropertyManager> properties;
  qz::ComPtr<SiteScene> scene;
  std::map<LONG, CLSID> classes;
};

inline RECT ActRect(IQZActor* a, tagQZBoundsRectType type = RT_Bounding_e) {
  RECT rc{};
  EXPECT_EQ(S_OK, a->GetBoundsRect(type, CS_ActRelative_e, &rc));
  return rc;
}

// The actors a container actor holds, in its order; none when the actor is not a container.
inline std::vector<qz::ComPtr<IQZActor>> Children(IQZActor* parent) {
  std::vector<qz::ComPtr<IQZActor>> out;
  qz::ComPtr<IQZActorContainer> container;
  if (FAILED(parent->QueryInterface(IID_IQZActorContainer, container.ReleaseAndGetVoidAddress()))) return out;
  qz::ComPtr<IQZEnumActors> all;
  EXPECT_EQ(S_OK, container->EnumActors(all.ReleaseAndGetAddressOf()));
  for (;;) {
    qz::ComPtr<IQZActor> actor;
    if (all->Next(1, actor.ReleaseAndGetAddressOf(), nullptr) != S_OK) break;
    out.push_back(actor);
  }
  return out;
}

inline DWORD Status(IQZActor* a) {
  DWORD s = 0xFFFF;
  a->GetStatus(&s);
  return s;
}

}  // namespace qz::testing

