// Grid scenes for tests: made directly and set up through the test initialiser, with times written as
// calendar values (UTC).
#pragma once

#include "coqzgridscene.h"
#include "scriptedactor.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "halvora/testing/testproducer.h"
#include "halvora/testing/testpropertymanager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>

namespace qz::testing {

// A UTC date-time of 2026-03-d h:m:s.ms.
inline CQZDateTime At(WORD day, WORD hour, WORD minute, WORD second = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = 2026;
  st.wMonth = 3;
  st.wDay = day;
  st.wHour = hour;
  st.wMinute = minute;
  st.wSecond = second;
  st.wMilliseconds = ms;
  return CQZDateTime(st);
}

// The grid act a grid scene lives in, as the real actors it creates reach it: its producer and rectangle.
class GridAct : public qz::ComClass<GridAct, IQZVentryGrid, IQZAct> {
 public:
  explicit GridAct(IQZProducer* producer) : producer_(producer) {}
  HRESULT Create(IQZProducer*, LONG, RECT*, LPWSTR, LPWSTR) override { return E_NOTIMPL; }
  HRESULT Destroy() override { return E_NOTIMPL; }
  HRESULT ProcessTake(IQZTake*, IQZTelePrompter*) override { return E_NOTIMPL; }
  HRESULT Cue(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetOffScreenBuffer(IQZOffScreenBuffer**) override { return E_NOTIMPL; }
  HRESULT GetID(LONG*) override { return E_NOTIMPL; }
  HRESULT GetName(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetQuery(BSTR*) override { return E_NOTIMPL; }
  HRESULT GetTrack(LONG*) override { return E_NOTIMPL; }
  HRESULT GetProducer(REFIID riid, void** ppvObject) override { return producer_->QueryInterface(riid, ppvObject); }
  HRESULT GetRect(RECT* lprc) override { return *lprc = RECT{0, 0, 720, 480}, S_OK; }
  HRESULT GetTake(IQZTake**) override { return E_NOTIMPL; }
  HRESULT GetStageManager(IQZStageManager**) override { return E_NOTIMPL; }

 private:
  qz::ComPtr<IQZProducer> producer_;
};

// The servers the real clock and template reach by class id: the off-screen buffer the clock draws into and the
// markup parser a template reads its text with; loaded into the process once (their classes join the loaded
// modules) and registered.
inline void LoadActorLibraries() {
  static const bool loaded = [] {
    for (const char* path : {QZSCENE_OFFSCREENBUFFER_LIBRARY, QZSCENE_PARSER_LIBRARY}) {
      void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
      EXPECT_NE(nullptr, lib) << dlerror();
      auto registerServer = lib ? reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer")) : nullptr;
      EXPECT_NE(nullptr, registerServer) << path;
      if (registerServer) {
        EXPECT_EQ(S_OK, registerServer()) << path;
      }
    }
    return true;
  }();
  (void)loaded;
}

class GridTest : public ::testing::Test {
 protected:
  // A grid scene inside a grid act whose producer's settings hold the media path, for the real actors the
  // scene creates.
  qz::ComPtr<CoQZGridScene> MakeGridInAct() {
    EXPECT_EQ(S_OK, qz::testing::TestPropertyManager::CreateObject(&act_properties_));
    act_properties_->Set(u"umi_locpath", u"D:\\Fill");
    EXPECT_EQ(S_OK, qz::testing::TestProducer::CreateObject(&act_producer_));
    act_producer_->SetPropertyManager(act_properties_.Get());
    EXPECT_EQ(S_OK, GridAct::CreateObject(&act_, act_producer_.Get()));
    QZGridSceneTestSetup setup;
    setup.parent_act = act_.Get();
    return MakeGrid(setup);
  }
  qz::ComPtr<CoQZGridScene> MakeGrid(QZGridSceneTestSetup setup = {}) {
    qz::ComPtr<CoQZGridScene> grid;
    EXPECT_EQ(S_OK, CoQZGridScene::CreateObject(&grid));
    if (setup.name.empty()) setup.name = u"Evening";
    if (setup.instance_id == 0) setup.instance_id = 42;
    if (setup.body.right == 0) setup.body = RECT{0, 90, 720, 450};
    if (setup.header.right == 0) setup.header = RECT{0, 40, 720, 90};
    grid->InitializeForTest(setup);
    return grid;
  }
  // A scripted child added to the grid's container directly (the grid's own AddActor belongs to the builder).
  qz::ComPtr<scenetest::ScriptedActor> Child(CoQZGridScene* grid, const std::string& name, LONG sequence,
                                             unsigned roles = scenetest::kPlain) {
    qz::ComPtr<scenetest::ScriptedActor> actor;
    EXPECT_EQ(S_OK, scenetest::ScriptedActor::CreateObject(&actor, name, sequence, roles, log_));
    EXPECT_EQ(S_OK, grid->QZActorContainerImpl::AddActor(actor.Get()));
    return actor;
  }

  qz::ComPtr<qz::testing::TestPropertyManager> act_properties_;
  qz::ComPtr<qz::testing::TestProducer> act_producer_;
  qz::ComPtr<GridAct> act_;
  qz::testing::ScopedFakeLogger logger_;
  std::shared_ptr<scenetest::CallLog> log_ = std::make_shared<scenetest::CallLog>();
};

}  // namespace qz::testing
