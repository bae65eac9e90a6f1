// The font engine: its configuration from the registry and the failures of it, the renderer cache (exact
// keys, one renderer for concurrent first requests, clearing while renderers are held, a requested interface
// the renderers lack), requests before any configuration, the enumerator's own checks, and the singleton
// class with its registration.
#include "com/activation.h"
#include "com/classfactory.h"
#include "com/guid.h"
#include "com/marshal.h"
#include "fonttesting.h"
#include "testing/itemreader.h"
#include "registry/classes.h"
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// Drives the engine through its COM interface and checks results, object identity and the error
// items left on the thread. The fixture publishes a counting enumerator in the process; a test
// writes an enumerator's CLSID to the registry and calls the engine's Create, and the count then
// tells how many requests got past the cache. That count stays at zero while the system's
// enumerator is configured. The last tests call the system's enumerator without the engine and
// check the registered classes.
extern "C" HRESULT DllRegisterServer();  // QZFontEngine's, which the test program links

namespace {

using qzfonttest::Canvas;
using qzfonttest::Text;

constexpr const char16_t* kHostKey = u"SOFTWARE\\Ventry Networks\\Halvora";
// The path the engine derives from kHostKey by appending FontEngine; the two constants have to
// change together.
constexpr const char16_t* kEngineKey = u"SOFTWARE\\Ventry Networks\\Halvora\\FontEngine";
constexpr CLSID CLSID_CountingEnumerator = QZ_GUID("5F0D7C21-8E4A-4B3C-9A61-2E7B0C9D4F11");
// The text form of CLSID_CountingEnumerator, as written to the registry. If the two differ, the
// engine looks for a class the fixture never registered.
constexpr const char16_t* kCountingEnumerator = u"{5F0D7C21-8E4A-4B3C-9A61-2E7B0C9D4F11}";
constexpr const char16_t* kGDIEnumerator = u"{DABAC073-1998-11D1-B9E5-00805FCD9693}";

// An enumerator published in the test process: it hands each request to the system's enumerator and counts
// them; its Create can be made to fail. It is its own class object.
class CountingEnumerator : public qz::ComClass<CountingEnumerator, IQZFontEnumerator, IClassFactory> {
 public:
  // As its own factory the object answers a creation with a query on itself, so the engine gets
  // the very instance whose counter and create_result the test holds.
  HRESULT CreateInstance(IUnknown*, REFIID iid, void** ppv) override { return QueryInterface(iid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }

  HRESULT Create() override { return create_result; }
  HRESULT CreateFontRenderer(LPWSTR face, LONG height, LONG width, LONG weight, tagQZFontStyle style, DWORD charset,
                             REFIID riid, void** ppv) override {
    // Counted before forwarding, so a request that fails further down counts as well.
    ++requests;
    qz::ComPtr<IQZFontEnumerator> real;
    HRESULT hr = qz::CreateInstance(CLSID_QZGDIFontEnumerator, &real, CLSCTX_INPROC_SERVER);
    if (FAILED(hr)) return hr;
    return real->CreateFontRenderer(face, height, width, weight, style, charset, riid, ppv);
  }

  // Atomic because the engine may call from a thread other than the one reading the count, as in
  // the concurrent test.
  std::atomic<int> requests{0};
  HRESULT create_result = S_OK;
};

// A failed assertion in here ends only this helper, not the test that called it.
void SetEnumeratorValue(const char16_t* text) {
  HKEY key = nullptr;
  // Opens the key when it already exists, so repeated calls just overwrite the value.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::u16string value = text;
  // The size is in bytes and includes the terminating zero: a 38-character CLSID string gives 39 *
  // 2 = 78.
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, u"EnumeratorCLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          DWORD((value.size() + 1) * sizeof(char16_t))));
  RegCloseKey(key);
}

// The tests rely on engine_ starting with an empty cache and no enumerator: the request counts
// begin at zero, and one test expects a request before Create to fail.
class FontEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFontEngine, &engine_, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, CountingEnumerator::CreateObject(&counting_));
    // Registered under its CLSID so that the engine's creation by class id finds it in this
    // process; multiple use lets Create be called repeatedly against one registration.
    ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_CountingEnumerator, static_cast<IQZFontEnumerator*>(counting_.Get()),
                                          CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_));
  }
  // Runs before the fixture's members are destroyed, so the registration ends while counting_
  // still holds the object.
  void TearDown() override { CoRevokeClassObject(cookie_); }

  void Configure(const char16_t* enumerator = kCountingEnumerator) {
    // The value has to be written first, because the engine reads it during Create and not again
    // at a request.
    SetEnumeratorValue(enumerator);
    ASSERT_EQ(S_OK, engine_->Create(const_cast<LPWSTR>(kHostKey)));
  }

  // Width and character set are fixed at 0, so tests vary the other four attributes.
  qz::ComPtr<IQZFontRenderer> Get(const char16_t* face, LONG height, tagQZFontStyle style = FS_Normal_e,
                                  LONG weight = 400) {
    qz::ComPtr<IQZFontRenderer> renderer;
    // EXPECT and not ASSERT, since the fatal form cannot be used in a function that returns a
    // value; on failure the caller gets a null pointer.
    EXPECT_EQ(S_OK, engine_->GetFont(const_cast<LPWSTR>(face), height, 0, weight, style, 0, IID_IQZFontRenderer,
                                     renderer.ReleaseAndGetVoidAddress()));
    return renderer;
  }

  qz::ComPtr<IQZFontEngine> engine_;
  qz::ComPtr<CountingEnumerator> counting_;
  DWORD cookie_ = 0;
};

// ---- the cache ----------------------------------------------------------------------------------------------------

TEST_F(FontEngineTest, OneRendererPerExactSetOfAttributes) {
  Configure();
  auto first = Get(u"DejaVu Sans", 20);
  ASSERT_TRUE(first);
  // Same object and an unchanged count together show that the second request was answered from the
  // cache.
  EXPECT_TRUE(qz::IsSameObject(first, Get(u"DejaVu Sans", 20)));
  EXPECT_EQ(1, counting_->requests.load());

  EXPECT_FALSE(qz::IsSameObject(first, Get(u"DEJAVU SANS", 20))) << "face names compare case by case";
  EXPECT_FALSE(qz::IsSameObject(first, Get(u"DejaVu Sans", 21)));
  EXPECT_FALSE(qz::IsSameObject(first, Get(u"DejaVu Sans", 20, FS_Normal_e, 700)));
  // The value 1 leaves the italic bit clear, so this renderer opens the same upright face although
  // its key differs.
  auto style_one = Get(u"DejaVu Sans", 20, static_cast<tagQZFontStyle>(1));
  EXPECT_FALSE(qz::IsSameObject(first, style_one)) << "style 1 is an entry of its own";
  // One request each for the first font, the upper-case name, height 21, weight 700 and style 1;
  // the repeated request added none.
  EXPECT_EQ(5, counting_->requests.load());

  // ... although it draws like style 0.
  Canvas a(120, 40), b(120, 40);
  ASSERT_EQ(S_OK, first->RenderText(Text(u"Ab"), 2, {0, 0}, &a.context));
  ASSERT_EQ(S_OK, style_one->RenderText(Text(u"Ab"), 2, {0, 0}, &b.context));
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST_F(FontEngineTest, ConcurrentFirstRequestsMakeOneRenderer) {
  Configure();
  // A starting gate: the threads spin until it opens, which makes their first requests likely to
  // overlap.
  std::atomic<bool> go{false};
  // Sized before the threads start, so the slots do not move while the threads write to them.
  std::vector<qz::ComPtr<IQZFontRenderer>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; go and got are captured
    // by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      // The result is not checked here; a failed request shows up as a null slot in the loop after
      // the joins.
      engine_->GetFont(const_cast<LPWSTR>(u"Liberation Sans"), 24, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer,
                       got[i].ReleaseAndGetVoidAddress());
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(1, counting_->requests.load());
  for (const auto& renderer : got) {
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(qz::IsSameObject(got[0], renderer));
  }
}

TEST_F(FontEngineTest, ClearingTheCacheKeepsHeldRenderersUsable) {
  Configure();
  auto held = Get(u"DejaVu Sans", 20);
  // Drops the cache's reference, so the renderer lives on through held.
  ASSERT_EQ(S_OK, engine_->ClearFontCache());
  Canvas canvas(100, 40);
  ASSERT_EQ(S_OK, held->RenderText(Text(u"Held"), 4, {0, 0}, &canvas.context));
  // The box of non-zero pixels is not empty, so the held renderer really drew something.
  EXPECT_FALSE(qzfonttest::BoxOf(canvas, [](DWORD p) { return p != 0; }).Empty());

  auto fresh = Get(u"DejaVu Sans", 20);
  EXPECT_FALSE(qz::IsSameObject(held, fresh));
  EXPECT_TRUE(qz::IsSameObject(fresh, Get(u"DejaVu Sans", 20)));
  // One request before the clearing and one after it; the last Get was served from the refilled
  // cache.
  EXPECT_EQ(2, counting_->requests.load());
}

TEST_F(FontEngineTest, AnInterfaceTheRenderersLackFailsAndTheFreshRendererStaysCached) {
  Configure();
  qz::ComPtr<IUnknown> wrong;
  // The renderer is made successfully and only the final query fails, because a font renderer does
  // not implement the engine's interface.
  EXPECT_EQ(E_NOINTERFACE, engine_->GetFont(const_cast<LPWSTR>(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0,
                                            IID_IQZFontEngine, wrong.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(wrong);
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001005u, item.code);
  // Context 0 is the step where the failure arose; steps that chain it are appended behind it.
  EXPECT_EQ(u"QI for caller", item.contexts.at(0).description);
  EXPECT_EQ(u"{DABA8091-1998-11D1-B9E5-00805FCD9693}", item.Param(u"IID"));
  EXPECT_EQ(1, counting_->requests.load());

  auto cached = Get(u"DejaVu Sans", 20);
  EXPECT_EQ(1, counting_->requests.load()) << "the renderer made for the failed request serves this one";

  // A cached renderer without the interface is replaced by a new one, which fails the same way.
  EXPECT_EQ(E_NOINTERFACE, engine_->GetFont(const_cast<LPWSTR>(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0,
                                            IID_IQZFontEngine, wrong.ReleaseAndGetVoidAddress()));
  item = qz::testing::TakeThreadItem();
  EXPECT_EQ(u"QI for caller", item.contexts.at(0).description);
  // The cached renderer failed the query inside FindFontRenderer, so GetFont went on and had a
  // second one made.
  EXPECT_EQ(2, counting_->requests.load());
  // The entry now holds the second renderer, while cached still keeps the first alive, so the two
  // addresses cannot coincide by reuse.
  EXPECT_FALSE(qz::IsSameObject(cached, Get(u"DejaVu Sans", 20)));
}

// ---- configuration -----------------------------------------------------------------------------------------------

TEST_F(FontEngineTest, TheSystemsEnumeratorServesAKeyWithOrWithoutItsBackslash) {
  Configure(kGDIEnumerator);
  auto renderer = Get(u"DejaVu Sans", 20);
  ASSERT_TRUE(renderer);
  // The counting enumerator is registered but was not asked, so the registry value decided which
  // class made the renderer.
  EXPECT_EQ(0, counting_->requests.load());
  EXPECT_EQ(S_OK, engine_->Create(const_cast<LPWSTR>(u"SOFTWARE\\Ventry Networks\\Halvora\\")));
  // Create has replaced the enumerator by now, yet the earlier entry still answers.
  EXPECT_TRUE(qz::IsSameObject(renderer, Get(u"DejaVu Sans", 20))) << "a new Create keeps the cache";
}

TEST_F(FontEngineTest, ConfigurationFailuresNameWhatIsWrong) {
  // No FontEngine key at all.
  EXPECT_EQ(E_FAIL, engine_->Create(const_cast<LPWSTR>(u"SOFTWARE\\Ventry Networks\\Nowhere")));
  qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC0001008u, item.code);
  EXPECT_EQ(u"Open Key", item.contexts.at(0).description);
  EXPECT_EQ(u"SOFTWARE\\Ventry Networks\\Nowhere\\FontEngine", item.Param(u"KEY"));

  // The key without its value: the reader's item, chained.
  HKEY key = nullptr;
  // An existing key would be opened with its values, so this step needs EnumeratorCLSID to be
  // absent at this point.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kEngineKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  EXPECT_TRUE(FAILED(engine_->Create(const_cast<LPWSTR>(kHostKey))));
  item = qz::testing::TakeThreadItem();
  EXPECT_EQ(0xC000100Au, item.code);
  // The key and value names come from the item the registry reader made; the engine adds its own
  // context behind them, checked through back() below.
  EXPECT_EQ(kEngineKey, item.Param(u"KEY"));
  EXPECT_EQ(u"EnumeratorCLSID", item.Param(u"VALUE"));
  EXPECT_EQ(u"EnumeratorCLSID", item.contexts.back().description);
  EXPECT_EQ(CLSID_QZFontEngine, item.contexts.back().clsid);

  // step is the description of the innermost context, and param names the item parameter that must
  // carry the offending text.
  struct Case {
    const char16_t* value;
    DWORD code;
    const char16_t* step;
    const char16_t* param;
    const char16_t* param_value;
  };
  // The first text fails in the conversion. The second is a well-formed CLSID, so it passes the
  // conversion and fails when the object is created.
  const Case cases[] = {
      {u"Halvora.QZGDIFontEnumerator but not a CLSID", 0xC000100B, u"Convert to CLSID", u"CLSID",
       u"Halvora.QZGDIFontEnumerator but not a CLSID"},
      {u"{00000000-1111-2222-3333-444444444444}", 0xC0001004, u"Create Enumerator", u"CLSID",
       u"{00000000-1111-2222-3333-444444444444}"},
  };
  for (const Case& c : cases) {
    SetEnumeratorValue(c.value);
    EXPECT_TRUE(FAILED(engine_->Create(const_cast<LPWSTR>(kHostKey))));
    item = qz::testing::TakeThreadItem();
    EXPECT_EQ(c.code, item.code);
    EXPECT_EQ(c.step, item.contexts.at(0).description);
    EXPECT_EQ(c.param_value, item.Param(c.param));
  }

  // An enumerator whose Create fails.
  counting_->create_result = E_ACCESSDENIED;
  SetEnumeratorValue(kCountingEnumerator);
  // The enumerator's own HRESULT reaches the caller unchanged instead of becoming a general
  // E_FAIL.
  EXPECT_EQ(E_ACCESSDENIED, engine_->Create(const_cast<LPWSTR>(kHostKey)));
  item = qz::testing::TakeThreadItem();
  // The engine's step is the outermost context, hence back().
  EXPECT_EQ(u"Enumerator::Create", item.contexts.back().description);
}

TEST_F(FontEngineTest, AFailedCreateKeepsTheEnumeratorItHad) {
  Configure(kGDIEnumerator);
  // Changing the value alone has no effect on the engine; the failing Create that follows reads it
  // and stops at the conversion, before enumerator_ is touched.
  SetEnumeratorValue(u"not a class");
  EXPECT_TRUE(FAILED(engine_->Create(const_cast<LPWSTR>(kHostKey))));
  // The font has not been requested in this test before, so a success needs a working enumerator
  // and not just the cache.
  EXPECT_TRUE(Get(u"Liberation Serif", 18)) << "the earlier enumerator still makes renderers";
  EXPECT_EQ(0, counting_->requests.load());
}

TEST_F(FontEngineTest, RequestsBeforeCreateAndBadArgumentsFail) {
  qz::ComPtr<IQZFontRenderer> renderer;
  // The lookup misses in the empty cache and the engine then finds no enumerator, so the failure
  // carries the "Create Renderer" step.
  EXPECT_EQ(E_FAIL, engine_->GetFont(const_cast<LPWSTR>(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0,
                                     IID_IQZFontRenderer, renderer.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(renderer);
  EXPECT_EQ(u"Create Renderer", qz::testing::TakeThreadItem().contexts.at(0).description);

  Configure();
  // The engine checks its arguments before the lookup and the enumerator, so these calls fail
  // without reaching the counting enumerator.
  EXPECT_EQ(E_INVALIDARG, engine_->GetFont(nullptr, 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer,
                                           renderer.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"pwszFaceName", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER,
            engine_->GetFont(const_cast<LPWSTR>(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer, nullptr));
  EXPECT_EQ(u"ppvObject", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_INVALIDARG, engine_->Create(nullptr));
  EXPECT_EQ(u"pwszRegistryKey", qz::testing::TakeThreadItem().Param(u"PARAM"));

  // A font that cannot be made: the renderer's failure, chained through the system's enumerator and the engine.
  Configure(kGDIEnumerator);
  // Height 0 makes the font fail to open; its E_INVALIDARG passes through all three layers.
  EXPECT_EQ(E_INVALIDARG, engine_->GetFont(const_cast<LPWSTR>(u"DejaVu Sans"), 0, 0, 400, FS_Normal_e, 0,
                                           IID_IQZFontRenderer, renderer.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(renderer);
  const qz::testing::ItemRecord item = qz::testing::TakeThreadItem();
  // One context per layer, innermost first: renderer, enumerator, engine.
  ASSERT_EQ(3u, item.contexts.size());
  EXPECT_EQ(u"CreateFont", item.contexts[0].description);
  EXPECT_EQ(u"Create font renderer", item.contexts[1].description);
  EXPECT_EQ(u"Create Renderer", item.contexts[2].description);
}

// ---- the enumerator ------------------------------------------------------------------------------------------------

TEST(GDIFontEnumerator, MakesOneRendererPerRequestAndChecksItsArguments) {
  qz::ComPtr<IQZFontEnumerator> enumerator;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZGDIFontEnumerator, &enumerator, CLSCTX_INPROC_SERVER));
  // Create is called as the engine would call it, though this enumerator has nothing to set up.
  EXPECT_EQ(S_OK, enumerator->Create());
  qz::ComPtr<IQZFontRenderer> a, b;
  ASSERT_EQ(S_OK, enumerator->CreateFontRenderer(Text(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer,
                                                 a.ReleaseAndGetVoidAddress()));
  ASSERT_EQ(S_OK, enumerator->CreateFontRenderer(Text(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer,
                                                 b.ReleaseAndGetVoidAddress()));
  // Equal attributes still give two objects, because sharing is the engine's work and the
  // enumerator has no cache.
  EXPECT_FALSE(qz::IsSameObject(a, b));

  qz::ComPtr<IUnknown> out;
  EXPECT_EQ(E_INVALIDARG, enumerator->CreateFontRenderer(nullptr, 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer,
                                                         out.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(u"pwszFaceName", qz::testing::TakeThreadItem().Param(u"PARAM"));
  EXPECT_EQ(E_POINTER,
            enumerator->CreateFontRenderer(Text(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0, IID_IQZFontRenderer, nullptr));
  EXPECT_EQ(u"ppvObject", qz::testing::TakeThreadItem().Param(u"PARAM"));
  // The renderer is created and opened for the font; only the closing query for the engine's
  // interface fails, and the renderer is released.
  EXPECT_EQ(E_NOINTERFACE, enumerator->CreateFontRenderer(Text(u"DejaVu Sans"), 20, 0, 400, FS_Normal_e, 0,
                                                          IID_IQZFontEngine, out.ReleaseAndGetVoidAddress()));
  EXPECT_FALSE(out);
  EXPECT_EQ(u"Return requested interface", qz::testing::TakeThreadItem().contexts.at(0).description);

  auto support = enumerator.As<ISupportErrorInfo>();
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZFontEnumerator));
  // The class lists only its own interface as one with error info, so another interface gets
  // S_FALSE, which is a success code and has to be compared exactly.
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZFontRenderer));
  EXPECT_TRUE(enumerator.As<IMarshal>());
}

// ---- the class -----------------------------------------------------------------------------------------------------

TEST_F(FontEngineTest, OneEnginePerProcessAndItsClassesRegister) {
  qz::ComPtr<IQZFontEngine> second;
  ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZFontEngine, &second, CLSCTX_INPROC_SERVER));
  // Both creations reach one object, as the class is declared with a singleton factory.
  EXPECT_TRUE(qz::IsSameObject(engine_, second));
  qz::ComPtr<IUnknown> inner;
  // A non-null outer object asks for aggregation, which the class information rules out.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_QZFontEngine, engine_, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    inner.ReleaseAndGetVoidAddress()));
  EXPECT_TRUE(engine_.As<IMarshal>());
  auto support = engine_.As<ISupportErrorInfo>();
  EXPECT_EQ(S_OK, support->InterfaceSupportsErrorInfo(IID_IQZFontEngine));
  EXPECT_EQ(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IQZFontRenderer));

  // Registration comes first, because the lookups below read the ProgIDs it writes.
  ASSERT_EQ(S_OK, DllRegisterServer());
  const std::pair<const char16_t*, CLSID> classes[] = {
      {u"Halvora.QZFontEngine", CLSID_QZFontEngine},
      {u"Halvora.QZGDIFontRenderer", CLSID_QZGDIFontRenderer},
      {u"Halvora.QZGDIFontEnumerator", CLSID_QZGDIFontEnumerator},
  };
  for (const auto& [progid, expected] : classes) {
    CLSID clsid{};
    EXPECT_EQ(S_OK, CLSIDFromProgID(progid, &clsid));
    EXPECT_EQ(expected, clsid);
  }
}

}  // namespace
