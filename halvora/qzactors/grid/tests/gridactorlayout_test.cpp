// The autonomous grid actor's layout pass on the real parser, font engine and surfaces: markup texts against
// the extents, the line count and the texts of the laid-out elements (lists, alternate lists, series, images,
// page breaks, fields and ratings without a field map, the empty-stream and empty-content reports), new
// content reaching the next pass, the attribute masks, the costume's words and the attribute list, cloning.
#include "../../compoundtext/tests/cttesting.h"
#include "coqzautonomousgridactor.h"
#include "framework/qzmessagecodes.h"
#include "testing/fakelogger.h"
#include "testing/registry.h"

#include <filesystem>

using namespace cttest;
namespace fs = std::filesystem;

namespace {

// Each layout pass in these tests gets this one zero time, so no result can depend on when the
// test runs.
constexpr FILETIME kNow{};
constexpr HRESULT kHrPrecondition = qz::kHrPreconditionNotMet;

// A markup stream made by hand: the parser has no page-break tag, and an empty stream needs no parse.
class ElementList : public qz::ComClass<ElementList, IQZEnumMarkupElements> {
 public:
  // Takes the vector by value and moves it in, so the list has its own references and the caller's
  // temporary pointers may go away right after creation.
  explicit ElementList(std::vector<qz::ComPtr<IQZMarkupElement>> elements) : elements_(std::move(elements)) {}
  // Hands out up to celt elements from pos_ on. Copying the ComPtr adds a reference and Detach
  // gives it to the caller, who must release it, while the list keeps its own. Slots past the
  // count are not written. With 5 elements and celt 8 the caller gets 5, fetched says 5 and the
  // result is S_FALSE; the call after that gives 0 and S_FALSE.
  HRESULT Next(ULONG celt, IQZMarkupElement** out, ULONG* fetched) override {
    ULONG n = 0;
    for (; n < celt && pos_ < elements_.size(); ++n) out[n] = qz::ComPtr(elements_[pos_++]).Detach();
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  // The position is held at the end, so it never indexes past the vector: with 5 elements,
  // position 3 and celt 4 it becomes 5, and the next Next hands out nothing.
  HRESULT Skip(ULONG celt) override {
    pos_ = std::min(elements_.size(), pos_ + celt);
    return S_OK;
  }
  // Rewinds without touching the elements, so one list can be read more than once.
  HRESULT Reset() override {
    pos_ = 0;
    return S_OK;
  }
  // The E_NOTIMPL methods leave their out parameters unwritten, so a caller has to look at the
  // result before it reads the pointer.
  HRESULT Clone(IQZEnumMarkupElements**) override { return E_NOTIMPL; }
  HRESULT InitElems(ULONG, IQZMarkupElement**) override { return E_NOTIMPL; }
  HRESULT CopyElems(ULONG, IQZMarkupElement**, IQZMarkupElement**) override { return E_NOTIMPL; }
  HRESULT FreeElems(ULONG, IQZMarkupElement**) override { return E_NOTIMPL; }
  HRESULT ResetBy(LONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT CurrentPosition(ULONG* current) override {
    *current = ULONG(pos_);
    return S_OK;
  }

 private:
  std::vector<qz::ComPtr<IQZMarkupElement>> elements_;
  // Index of the next element to hand out, from 0 up to elements_.size(); at the size the stream
  // is used up.
  size_t pos_ = 0;
};

// The element helpers check with EXPECT, because gtest's ASSERT macros return without a value and
// so do not compile in a function that returns one.
qz::ComPtr<IQZMarkupElement> TextElement(const char16_t* text) {
  qz::ComPtr<IQZMEText> t;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZMEText, &t, CLSCTX_INPROC_SERVER));
  // AppendText takes a non-const string, hence the cast. The callers pass literals, so a write
  // through this pointer would be undefined.
  EXPECT_EQ(S_OK, t->AppendText(const_cast<LPWSTR>(text)));
  return t.As<IQZMarkupElement>();
}

qz::ComPtr<IQZMarkupElement> LineBreak() {
  qz::ComPtr<IQZMarkupElement> e;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZMELineBreak, &e, CLSCTX_INPROC_SERVER));
  return e;
}

// A generic element that is nothing but its type. It gives the tests what they cannot get from
// well-formed markup: a page break, and an end marker without its beginning.
qz::ComPtr<IQZMarkupElement> TypedElement(tagQZMarkupElementType type) {
  qz::ComPtr<IQZMarkupElement> e;
  EXPECT_EQ(S_OK, qz::CreateInstance(CLSID_QZMarkupElement, &e, CLSCTX_INPROC_SERVER));
  EXPECT_EQ(S_OK, e->SetType(type));
  return e;
}

class GridActorLayoutTest : public ::testing::Test {
 protected:
  // The order counts: the libraries must be in the process before the bitmap server is looked up,
  // and the drive mapping and the media path together lead an image name to its file. "wide.png"
  // becomes I:\media\img\wide.png, which the mapping turns into media/img/wide.png under root_.
  void SetUp() override {
    LoadLibraries();
    qz::testing::StartFontEngine();
    // Pictures under a mapped drive for the image elements.
    root_ = qz::testing::SandboxDir() + "/drive-g";
    // Clears what an earlier test left in the same sandbox directory, so that a picture found
    // there was made by this SetUp.
    fs::remove_all(root_);
    fs::create_directories(root_ + "/media/img");
    qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ventry Networks\\Path Mapping]\n\"I\"=\"" + root_ +
                              "\"\n");
    // RTLD_NOLOAD loads nothing: it gives a handle only if the library is already in the process.
    // A null handle here means that the loading above did not bring the bitmap library in.
    void* bitmaps = dlopen("QZBitmap.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, bitmaps);
    auto registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(bitmaps, "DllRegisterServer"));
    ASSERT_EQ(S_OK, registerServer());
    // Gives back only the reference that the dlopen above took; the earlier load still holds the
    // library, so the registered server stays usable.
    dlclose(bitmaps);
    stage.properties->Set(u"umi_locpath", u"I:\\media\\img");
    // The sizes serve the expectations: 100 x 40 shows whether the aspect is kept (50 wide must
    // give 20 high), and the square makes width and height equal at any scale. No file is made for
    // "none.png", which the missing-image case relies on.
    for (auto [name, w, h] : {std::tuple{"wide.png", 100, 40}, {"square.png", 30, 30}}) {
      ASSERT_TRUE(qz::testing::RunPython({qz::testing::Script("reference.py"), "image", root_ + "/media/img/" + name,
                                        std::to_string(w), std::to_string(h)}));
    }
  }
  void TearDown() override {
    // Runs after a failed ASSERT as well, and before the fixture's members go, so the stage is
    // still there while the actors are destroyed. An actor created without Make has to be added to
    // made_ to be destroyed here.
    for (auto& a : made_) a->Destroy();
  }

  // A created grid actor of the costume (DejaVu Sans 20 unless the costume says otherwise).
  qz::ComPtr<IQZActor> Make(std::map<std::u16string, std::u16string> costume, RECT rect = {0, 0, 300, 100},
                            LPWSTR name = nullptr) {
    // try_emplace adds a key only when it is absent, so the caller's words win: a costume with
    // font-size 30 keeps 30 and still gets the default family and colour.
    costume.try_emplace(u"font-family", u"DejaVu Sans");
    costume.try_emplace(u"font-size", u"20");
    costume.try_emplace(u"color", u"255 255 255");
    // Each actor gets a node number of its own, the first being 701. The costume has to be
    // registered under it before Create, which is given only the number.
    stage.Costume(++node, std::move(costume));
    qz::ComPtr<IQZActor> made;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZActor,
                                     made.ReleaseAndGetVoidAddress()));
    EXPECT_EQ(S_OK, made->Create(stage.scene.Get(), nullptr, node, CS_ParentRelative_e, &rect, 0, name))
        << ThreadError();
    // The extra reference keeps the actor alive until TearDown, even when the test's own pointer
    // goes out of scope in a loop. An actor whose Create failed is kept too, so Destroy is called
    // on it as well.
    made_.push_back(made);
    return made;
  }

  // The actor object behind the interface: the tests read the pages its last pass left. The object's type
  // information lives in the library, out of the sanitizer's sight.
  __attribute__((no_sanitize("vptr"))) static const QZMarkupLayout& LayoutOf(IQZActor* a) {
    // This reference ends with the function, while the returned layout belongs to the actor: the
    // caller must hold the actor for as long as it reads the layout.
    qz::ComPtr<IQZAutonomousGridActor> aga;
    EXPECT_EQ(S_OK, a->QueryInterface(IID_IQZAutonomousGridActor, aga.ReleaseAndGetVoidAddress()));
    // An unchecked downcast. It holds only for actors made from CLSID_QZAutonomousGridActor;
    // another class behind the same interface would give undefined behaviour.
    return static_cast<CoQZAutonomousGridActor*>(aga.Get())->Layout();
  }

  // One inner vector per line, in layout order. Whatever is not a text element reads as "<image>",
  // so the text x followed by a picture gives {{"x", "<image>"}}; the picture's size and file have
  // to be checked elsewhere.
  static std::vector<std::vector<std::u16string>> ElementTexts(IQZActor* page) {
    std::vector<std::vector<std::u16string>> out;
    for (const Line& l : Lines(page)) {
      std::vector<std::u16string> texts;
      for (const Element& e : l.elements) texts.push_back(e.clsid == CLSID_QZAText ? e.text : u"<image>");
      out.push_back(texts);
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: the logger is there before the stage
  // and outlasts it, and made_ lets go of its actors before the surface and the stage go.
  qz::testing::ScopedFakeLogger logger_;
  std::string root_;
  qz::testing::Stage stage;
  qz::ComPtr<IQZGraphic> surface = qz::testing::NewSurface(600, 400);
  std::vector<qz::ComPtr<IQZActor>> made_;
  // Number of the last node given out. Right after Make it is the new actor's instance id, which
  // the failure report is compared with.
  LONG node = 700;
};

using Texts = std::vector<std::vector<std::u16string>>;

// Looks for a part of the text, not the whole, in the context descriptions and then in the
// parameter values; parameter names are not searched. The expected words may therefore stand at
// any level of the failure's chain.
bool Mentions(const qz::testing::ItemRecord& item, std::u16string_view text) {
  for (const auto& c : item.contexts) {
    if (c.description.find(text) != std::u16string::npos) return true;
  }
  for (const auto& [n, v] : item.params) {
    if (v.find(text) != std::u16string::npos) return true;
  }
  return false;
}

// One pass per markup text: what it gives, element by element and line by line, the extents (the content
// height is the stacked lines' height; the segments count the first page's lines), or how it fails.
TEST_F(GridActorLayoutTest, MarkupTextsGiveTheirLinesElementsAndExtents) {
  // A row uses either texts or failure, depending on hr: a failing row never reaches the layout
  // checks, and a passing one never looks at failure.
  struct Case {
    const char* name;
    std::u16string markup;
    Texts texts;             // per line, the laid-out elements' texts
    HRESULT hr = S_OK;
    std::u16string failure;  // a text of the failure's chain
  };
  // In the list rows the separator and the terminator become part of the item's own text, and they
  // go by the items that succeed. With A, B and C the texts are "A, ", "B, " and "C."; when B
  // fails, C still follows "A, " and takes the full stop; an item that is already "B." does not
  // get a second one. When the list itself requires all items, one failing item removes the whole
  // list and only the text after it is left.
  const Case cases[] = {
      {"plain", u"Hello grid", {{u"Hello grid"}}},
      {"line break", u"one<br>two", {{u"one"}, {u"two"}}},
      {"list joins separators and terminator", u"<list sep=', ' term=. req=none><li req=all>A</li><li req=all>B</li><li req=all>C</li></list>",
       {{u"A, ", u"B, ", u"C."}}},
      {"list item failing on a field is left out",
       u"<list sep=', ' term=. req=none><li req=all>A</li><li req=all><field name=x></li>"
       u"<li req=all>C</li></list>",
       {{u"A, ", u"C."}}},
      {"list already ending with its terminator", u"<list sep=', ' term=. req=none><li req=all>A</li><li req=all>B.</li></list>",
       {{u"A, ", u"B."}}},
      {"list that must have all items", u"<list sep=', ' req=all><li req=all>A</li><li req=all><field name=x></li></list>z",
       {{u"z"}}},
      {"alternate list takes the first that succeeds",
       u"<altlist><li><field name=x></li><li req=all>second</li><li req=all>third</li></altlist>", {{u"second"}}},
      {"alternate list with no success", u"<altlist req=any><li><field name=x></li></altlist>after",
       {{u"after"}}},
      {"series without a good item adds nothing", u"<series begin=0 max=3 init='[' sep='/' term=']'>"
                                                  u"<field name=title></series>after",
       {{u"after"}}},
      {"image with only a width keeps its aspect", u"x<img src=wide.png width=50>", {{u"x", u"<image>"}}},
      {"image with a font-relative height", u"x<img src=square.png height=150%>", {{u"x", u"<image>"}}},
      {"image wider than the line gives its alternate text", u"x<img src=wide.png width=400 alt=WIDE>",
       {{u"x", u"WIDE"}}},
      {"missing image gives its alternate text", u"x<img src=none.png alt=GONE>", {{u"x", u"GONE"}}},
      {"field without a field map is skipped", u"a<field name=title>b", {{u"a", u"b"}}},
      {"rating fails the pass", u"<rating format='<img src=%s.png>'><field name=r></rating>", {}, kHrPrecondition,
       u"Must have valid field map."},
      {"case fails the pass", u"<case name=title><ci value=default>D</ci></case>", {}, kHrPrecondition,
       u"Field map cannot be NULL."},
      {"no content", u"", {}, E_FAIL, u"No content."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = Make({{u"text-content", c.markup}}, RECT{0, 0, 300, 100}, const_cast<LPWSTR>(u"cell"));
    tagQZDisplayExtents x{};
    const HRESULT hr = a->GetDisplayExtents(surface.Get(), kNow, &x);
    // Branches on the expected result, not on the actual one, so a pass that succeeds where it
    // should fail is caught by the comparison below.
    if (FAILED(c.hr)) {
      EXPECT_EQ(c.hr, hr);
      const auto item = qz::testing::TakeThreadItem();
      EXPECT_TRUE(Mentions(item, c.failure)) << Describe(item);
      // Only this report is also checked for naming the actor; the other failures are recognised
      // by their text alone.
      if (c.failure == u"No content.") {
        EXPECT_EQ(u"cell", item.Param(u"Actor Name"));
        EXPECT_EQ(qz::ToUtf16(std::to_string(node)), item.Param(u"Actor Instance ID"));
        // The stage's scene and act cannot say their ids: the report leaves them out.
        EXPECT_EQ(u"<missing>", item.Param(u"Parent Scene ID"));
        EXPECT_EQ(u"<missing>", item.Param(u"Parent Act ID"));
      }
      continue;
    }
    ASSERT_EQ(S_OK, hr) << ThreadError();
    const QZMarkupLayout& layout = LayoutOf(a.Get());
    // Fatal, because the checks below read the first page and would mean little with none or with
    // several.
    ASSERT_EQ(1u, layout.PageCount());
    EXPECT_EQ(c.texts, ElementTexts(layout.FirstPage()));
    const auto lines = Lines(layout.FirstPage());
    LONG stacked = 0;
    // Adds up the line heights alone. Equality with the content height thus also says that no gap
    // between lines and no unused part of the box is counted.
    for (const Line& l : lines) stacked += l.rect.bottom - l.rect.top;
    EXPECT_EQ(stacked, x.lContentHeight);
    EXPECT_EQ(LONG(lines.size()), x.lContentHeightSegments);
    // The content width is the box's 300, however short the text; it is not the width of the
    // longest line.
    EXPECT_EQ(300, x.lContentWidth);
    EXPECT_EQ(1, x.lContentWidthSegments);
  }
  // Only the field elements asked for a field map: each logged the warning, nothing else was logged.
  size_t warnings = 0;
  // Counts the records with the warning's code and passes over the others. The bound is a floor,
  // not an exact number: six of the passing rows have a field in their markup, and how often a
  // pass asks for the map is left open.
  for (const auto& r : logger_.Records()) {
    if (r.code == 0x80002073) ++warnings;
  }
  EXPECT_GE(warnings, 5u);
}

// The image sizes: a width alone takes the height from the natural aspect (100 x 40 at 50 wide: 20 high); a
// height of 150% of the font's height (20) is 30.
TEST_F(GridActorLayoutTest, ImagesAreSizedFromTheirNaturalSizeOrTheFont) {
  struct Case {
    const char16_t* markup;
    LONG width, height;
  };
  // Measured on the same surface with the same font as the actors use, so the expected image size
  // follows the font engine and not the nominal 20.
  LONG fontHeight = 0;
  {
    auto draw = surface.As<IQZGraphicDraw>();
    auto font = Font(u"DejaVu Sans", 20);
    ASSERT_EQ(S_OK, draw->SetTextFont(font.Get()));
    tagQZFontMetric m{};
    ASSERT_EQ(S_OK, draw->GetTextFontMetrics(&m));
    fontHeight = m.lHeight;
  }
  // The percentage is worked out in whole numbers, multiplying first: a font height of 23 gives 23
  // * 150 / 100 = 34, the half being dropped. The picture is square, so its width has to come out
  // the same. The last row names no size and gets the natural 100 x 40.
  const Case cases[] = {{u"<img src=wide.png width=50>", 50, 20},
                        {u"<img src=square.png height=150%>", fontHeight * 150 / 100, fontHeight * 150 / 100},
                        {u"<img src=wide.png>", 100, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qz::ToUtf8(c.markup));
    auto a = Make({{u"text-content", c.markup}});
    tagQZDisplayExtents x{};
    ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
    const auto lines = Lines(LayoutOf(a.Get()).FirstPage());
    // This check and the next are fatal, since the code after them indexes the first line and its
    // first element.
    ASSERT_EQ(1u, lines.size());
    ASSERT_EQ(1u, lines[0].elements.size());
    const RECT r = lines[0].elements[0].rect;
    EXPECT_EQ(c.width, r.right - r.left);
    EXPECT_EQ(c.height, r.bottom - r.top);
  }
}

// Lines go on past the box's bottom, all on one page: the content height outgrows the box.
TEST_F(GridActorLayoutTest, TextTallerThanTheBoxStaysOnOnePage) {
  // Six lines of a size 20 font need far more than the 40 pixels of this box, so a layout that
  // stopped or broke the page at the bottom edge would show in the count of pages or lines.
  auto a = Make({{u"text-content", u"one<br>two<br>three<br>four<br>five<br>six"}}, RECT{0, 0, 200, 40});
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  const QZMarkupLayout& layout = LayoutOf(a.Get());
  EXPECT_EQ(1u, layout.PageCount());
  EXPECT_EQ(6, x.lContentHeightSegments);
  EXPECT_GT(x.lContentHeight, 40);
}

// A page break starts a second page; the segments count the first page's lines only. An
// empty stream fails with "No valid tags." naming the actor.
TEST_F(GridActorLayoutTest, HandMadeStreamsBreakPagesOrHoldNothing) {
  // The costume's text only gets the actor created. The streams set below take its place, and
  // "unused" turning up in a layout would show that they had not.
  auto a = Make({{u"text-content", u"unused"}}, RECT{0, 0, 300, 100}, const_cast<LPWSTR>(u"pager"));
  qz::ComPtr<ElementList> stream;
  ASSERT_EQ(S_OK, ElementList::CreateObject(&stream, std::vector{TextElement(u"one"), LineBreak(),
                                                                  TextElement(u"two"), TypedElement(QZMET_PageBreak_e),
                                                                  TextElement(u"three")}));
  auto aga = a.As<IQZAutonomousGridActor>();
  tagQZACompoundTextStruct s{};
  // Only the fields named in the mask are applied; the rest of the structure stays zero and is not
  // read as a setting.
  s.dwValidFields = QZACT_MarkupElements;
  // A plain pointer without a reference of its own: the ComPtr in the test keeps the stream alive
  // across the call.
  s.pIQZEnumMarkupElements = stream.Get();
  ASSERT_EQ(S_OK, aga->SetAttributes(&s)) << ThreadError();
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  const QZMarkupLayout& layout = LayoutOf(a.Get());
  ASSERT_EQ(2u, layout.PageCount());
  // The break closes the page, not the line: "two" goes on with the second page.
  EXPECT_EQ((Texts{{u"one"}}), ElementTexts(layout.FirstPage()));
  EXPECT_EQ(1, x.lContentHeightSegments);

  // An end marker at the top level has no construct to end.
  qz::ComPtr<ElementList> stray;
  ASSERT_EQ(S_OK, ElementList::CreateObject(&stray, std::vector{TextElement(u"a"), TypedElement(QZMET_EndList_e)}));
  // The mask is set anew before each call because SetAttributes also writes to it, taking out the
  // bits it refuses.
  s.dwValidFields = QZACT_MarkupElements;
  s.pIQZEnumMarkupElements = stray.Get();
  ASSERT_EQ(S_OK, aga->SetAttributes(&s));
  // The same actor has just laid out two pages, so this failure also shows that the new stream is
  // used and the earlier result is not handed out again.
  EXPECT_EQ(E_FAIL, a->GetDisplayExtents(surface.Get(), kNow, &x));
  auto failure = qz::testing::TakeThreadItem();
  EXPECT_TRUE(Mentions(failure, u"Reporting HTML error.")) << Describe(failure);
  // The colon is part of the parameter's name; without it the lookup would miss.
  EXPECT_EQ(u"QZMET_EndList_e", failure.Param(u"Element description:")) << Describe(failure);

  // A stream that is present but holds nothing: its first Next already gives S_FALSE with a count
  // of 0. The report differs from the one for empty markup text, which says "No content.".
  qz::ComPtr<ElementList> empty;
  ASSERT_EQ(S_OK, ElementList::CreateObject(&empty, std::vector<qz::ComPtr<IQZMarkupElement>>{}));
  s.dwValidFields = QZACT_MarkupElements;
  s.pIQZEnumMarkupElements = empty.Get();
  ASSERT_EQ(S_OK, aga->SetAttributes(&s));
  EXPECT_EQ(E_FAIL, a->GetDisplayExtents(surface.Get(), kNow, &x));
  const auto item = qz::testing::TakeThreadItem();
  EXPECT_TRUE(Mentions(item, u"No valid tags.")) << Describe(item);
  EXPECT_EQ(u"pager", item.Param(u"Actor Name"));
}

// New content reaches the next pass, also after a pass has parsed the old one; before creation and without a
// text the call is refused.
TEST_F(GridActorLayoutTest, UpdateContentChangesTheNextPass) {
  auto a = Make({{u"text-content", u"first"}});
  auto aga = a.As<IQZAutonomousGridActor>();
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  EXPECT_EQ((Texts{{u"first"}}), ElementTexts(LayoutOf(a.Get()).FirstPage()));
  // The line break in the new text matters: getting two lines shows that the markup was parsed
  // again, not just that a string was exchanged.
  ASSERT_EQ(S_OK, aga->UpdateContent(const_cast<LPWSTR>(u"second<br>third")));
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), kNow, &x)) << ThreadError();
  EXPECT_EQ((Texts{{u"second"}, {u"third"}}), ElementTexts(LayoutOf(a.Get()).FirstPage()));
  EXPECT_EQ(2, x.lContentHeightSegments);

  EXPECT_EQ(E_INVALIDARG, aga->UpdateContent(nullptr));
  // Made by the class object but never created, so it has no scene, node or costume. It stays out
  // of made_, as there is nothing to destroy.
  qz::ComPtr<IQZAutonomousGridActor> fresh;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IQZAutonomousGridActor, fresh.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(qz::kHrPreconditionNotMet, fresh->UpdateContent(const_cast<LPWSTR>(u"x")));
  EXPECT_EQ(qz::kHrPreconditionNotMet,
            fresh.As<IQZActor>()->GetDisplayExtents(surface.Get(), kNow, &x));
}

// SetAttributes applies every valid field before it refuses an invalid one, and clears the refused bits.
TEST_F(GridActorLayoutTest, AttributeMasksApplyWhatIsValid) {
  // Starts with the single-line flag at 1, so that the zero offered by the rows below would be
  // noticed if it were applied.
  auto a = Make({{u"text-singleline", u"yes"}});
  auto aga = a.As<IQZAutonomousGridActor>();
  tagQZACompoundTextStruct got{};
  got.dwValidFields = QZACT_TextColor;
  ASSERT_EQ(S_OK, aga->GetAttributes(&got));
  qz::ComPtr<IQZPColor> oldColor;
  // Attach takes over the reference that GetAttributes handed out, without adding another. A plain
  // assignment would add one and leave the first unreleased.
  oldColor.Attach(got.pIQZPCText);
  EXPECT_NE(nullptr, oldColor.Get());
  EXPECT_EQ(1, got.fSingleLine) << "the colour's bit carries the single-line flag";

  auto font = Font(u"DejaVu Serif", 30);
  struct Case {
    const char* name;
    DWORD bits;
    bool nullColor;
    tagQZTextAlign vert;
    HRESULT hr;
    DWORD bitsAfter;
  };
  // The rows run in order on one actor and their effects add up: the first leaves the line spacing
  // of 7, the second the font, the third the bottom alignment. The checks after the loop read the
  // sum, so changing the order or a row's bits changes what they should expect.
  const Case cases[] = {
      {"null colour", QZACT_TextColor | QZACT_MinLineSpacing, true, TA_VertAlignTop_e, E_INVALIDARG,
       QZACT_MinLineSpacing},
      {"vertical alignment out of range", QZACT_Font | QZACT_VertAlignment, false, tagQZTextAlign(15), E_INVALIDARG,
       QZACT_Font},
      {"all valid", QZACT_Font | QZACT_VertAlignment | QZACT_HorzAlignment, false, TA_VertAlignBottom_e, S_OK,
       QZACT_Font | QZACT_VertAlignment | QZACT_HorzAlignment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row fills in all the values and lets the mask decide. The single-line flag of 0 is
    // offered every time, but its bit is set only in the first row, where the null colour has that
    // bit refused.
    tagQZACompoundTextStruct s{};
    s.dwValidFields = c.bits;
    s.pIQZPCText = c.nullColor ? nullptr : oldColor.Get();
    s.fSingleLine = 0;
    s.lMinLineSpacing = 7;
    s.pIQZPFont = font.Get();
    s.taVertAlignment = c.vert;
    s.taHorzAlignment = TA_HorzAlignRight_e;
    EXPECT_EQ(c.hr, aga->SetAttributes(&s));
    // The mask that comes back tells what was applied: the first row goes in with colour and line
    // spacing and comes out with line spacing alone.
    EXPECT_EQ(c.bitsAfter, s.dwValidFields);
    // Drops the error object a refused call left on this thread, so that it is not taken for the
    // report of a later failure.
    SetErrorInfo(0, nullptr);
  }
  tagQZACompoundTextStruct after{};
  after.dwValidFields = QZACT_TextColor | QZACT_MinLineSpacing | QZACT_Font | QZACT_VertAlignment;
  ASSERT_EQ(S_OK, aga->GetAttributes(&after));
  qz::ComPtr<IQZPColor> color;
  color.Attach(after.pIQZPCText);
  qz::ComPtr<IQZPFont> gotFont;
  gotFont.Attach(after.pIQZPFont);
  EXPECT_EQ(oldColor.Get(), color.Get()) << "the null colour left the old one";
  EXPECT_EQ(1, after.fSingleLine) << "and did not apply the single-line flag";
  EXPECT_EQ(7, after.lMinLineSpacing);
  // Compares the pointers: the actor gives back the very font object it was given, not an equal
  // copy.
  EXPECT_EQ(font.Get(), gotFont.Get());
  EXPECT_EQ(TA_VertAlignBottom_e, after.taVertAlignment);

}

// The costume's words: the EVD flag, the starting position, the decorations and the alignment.
TEST_F(GridActorLayoutTest, CostumeWordsSetTheFlagsPositionAndEffects) {
  struct Case {
    const char* name;
    std::map<std::u16string, std::u16string> costume;
    LONG evd;
    POINT start;
    DWORD effects;
    tagQZTextAlign horz;
  };
  // Unknown words leave the default: "maybe" keeps the flag at 1, and "centre" keeps the left
  // alignment. A position needs two numbers, so "12" alone changes nothing, while a third number
  // is ignored. Decoration words are combined until "none", which also discards those before it:
  // the outline is lost and the extrusion after it is not read.
  const Case cases[] = {
      {"defaults", {}, 1, {-1, -1}, 0, TA_HorzAlignLeft_e},
      {"false words", {{u"AGA-subject-to-EVD", u"No"}}, 0, {-1, -1}, 0, TA_HorzAlignLeft_e},
      {"other words", {{u"AGA-subject-to-EVD", u"maybe"}}, 1, {-1, -1}, 0, TA_HorzAlignLeft_e},
      {"one number", {{u"AGA-starting-position", u"12"}}, 1, {-1, -1}, 0, TA_HorzAlignLeft_e},
      {"three numbers", {{u"AGA-starting-position", u"12 34 56"}}, 1, {12, 34}, 0, TA_HorzAlignLeft_e},
      {"outline and blend", {{u"text-decoration", u"outline extrude-blend"}}, 1, {-1, -1}, 0x21, TA_HorzAlignLeft_e},
      {"none ends the words", {{u"text-decoration", u"outline none extrude-solid"}}, 1, {-1, -1}, 0,
       TA_HorzAlignLeft_e},
      {"centre is not a word", {{u"text-align", u"centre"}}, 1, {-1, -1}, 0, TA_HorzAlignLeft_e},
      {"center", {{u"text-align", u"CENTER"}}, 1, {-1, -1}, 0, TA_HorzAlignCenter_e},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The box stands at 10, 20 and measures 100 x 50. None of these numbers may appear in the
    // starting position, which comes from the costume alone: "12 34 56" gives the empty rectangle
    // 12, 34, 12, 34.
    auto a = Make(c.costume, RECT{10, 20, 110, 70});
    auto aga = a.As<IQZAutonomousGridActor>();
    // Neither of the two expected answers, so a call that succeeds without writing its result is
    // noticed.
    LONG evd = -1;
    ASSERT_EQ(S_OK, aga->IsEVDSubject(&evd));
    EXPECT_EQ(c.evd, evd);
    RECT start{};
    ASSERT_EQ(S_OK, aga->GetStartingPosition(&start));
    EXPECT_EQ((RECT{c.start.x, c.start.y, c.start.x, c.start.y}), start) << "no size before Build";
    tagQZACompoundTextStruct s{};
    s.dwValidFields = QZACT_Effects | QZACT_HorzAlignment;
    ASSERT_EQ(S_OK, aga->GetAttributes(&s));
    EXPECT_EQ(c.effects, s.dwEffects);
    EXPECT_EQ(c.horz, s.taHorzAlignment);
  }
  // The actor of the last row; the loop's own pointer is gone, but made_ still holds it.
  auto aga = made_.back().As<IQZAutonomousGridActor>();
  EXPECT_EQ(E_POINTER, aga->IsEVDSubject(nullptr));
  EXPECT_EQ(E_POINTER, aga->GetStartingPosition(nullptr));
}

TEST_F(GridActorLayoutTest, AttributeListStartsWithTheCellsOwn) {
  auto a = Make({});
  qz::ComPtr<IQZStoryBoardRegister> reg = a.As<IQZStoryBoardRegister>();
  qz::ComPtr<IQZEnumAttributes> e;
  ASSERT_EQ(S_OK, reg->EnumAttributes(e.ReleaseAndGetAddressOf()));
  std::vector<std::u16string> names;
  std::vector<std::u16string> defaults;
  tagQZAttributeDescription d{};
  ULONG got = 0;
  // Takes one description at a time and ends on S_FALSE or an empty fetch. The strings are copied
  // before FreeElems releases them, and d is then used again for the next one.
  while (e->Next(1, &d, &got) == S_OK && got == 1) {
    names.emplace_back(d.bstrName);
    // A description may come without a default; a std::u16string must not be built from a null
    // pointer, so it is recorded as empty.
    defaults.emplace_back(d.bstrDefaultValue ? d.bstrDefaultValue : u"");
    e->FreeElems(1, &d);
  }
  // The order is checked along with the names, but only for these first 17 entries; what follows
  // them may grow or move without failing the test.
  const std::vector<std::u16string> own = {
      u"clock-format",       u"is-muppet",        u"clock-type",          u"count-to-time",
      u"clock-display-before", u"clock-display-after", u"AGA-subject-to-EVD", u"AGA-starting-position",
      u"AGA-contains-clock", u"text-content",     u"letter-spacing",      u"text-align",
      u"text-vertalign",     u"text-decoration",  u"extrusion-offset",    u"line-spacing",
      u"text-singleline"};
  // Fatal, because the range built below runs to begin() + 17 and would go past the end of a
  // shorter list.
  ASSERT_GT(names.size(), own.size());
  EXPECT_EQ(own, std::vector<std::u16string>(names.begin(), names.begin() + own.size()));
  // Index 7 is the eighth name, "AGA-starting-position". Its registered default agrees with the
  // -1, -1 an actor has when its costume says nothing.
  EXPECT_EQ(u"-1 -1", defaults[7]);
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), u"outline-color")) << "the prefixed colours follow";

  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(u"QZAutonomousGridActor", qz::BstrView(info.bstrClassName));
  EXPECT_EQ(u"Autonomous Grid Actor", qz::BstrView(info.bstrDisplayName));
  // The caller owns all six strings, including the four that are not compared here, and has to
  // free each of them.
  for (BSTR* b : {&info.bstrVersion, &info.bstrClassName, &info.bstrDisplayName, &info.bstrDescription,
                  &info.bstrFileVersion, &info.bstrProductVersion})
    qz::ClearBstr(b);
}

// A clone of a created actor is created with the content and lays it out on its own first pass; an actor
// that is not created clones nothing.
TEST_F(GridActorLayoutTest, CloneCopiesTheContent) {
  qz::ComPtr<IQZCloneableObject> uncreated;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QZAutonomousGridActor, nullptr, CLSCTX_INPROC_SERVER, IID_IQZCloneableObject,
                                   uncreated.ReleaseAndGetVoidAddress()));
  qz::ComPtr<IQZActor> none;
  EXPECT_EQ(qz::kHrPreconditionNotMet, uncreated->Clone(IID_IQZActor, none.ReleaseAndGetVoidAddress()));
  EXPECT_EQ(nullptr, none.Get());

  auto a = Make({{u"text-content", u"cloned<br>text"}, {u"clock-format", u"%H"}});
  qz::ComPtr<IQZActor> copy;
  ASSERT_EQ(S_OK, a.As<IQZCloneableObject>()->Clone(IID_IQZActor, copy.ReleaseAndGetVoidAddress())) << ThreadError();
  // The copy did not come from Make, so it is added by hand for TearDown to destroy.
  made_.push_back(copy);
  DWORD status = 0;
  ASSERT_EQ(S_OK, copy->GetStatus(&status));
  EXPECT_EQ(AS_Created_e, status);
  tagQZACompoundTextStruct s{};
  // Asks for three fields in one call. The content comes back as a string the test owns and frees
  // at the end; the other two are expected to be null, so there is no reference to release.
  s.dwValidFields = QZACT_Content | QZACT_MarkupElements | QZACT_Font;
  ASSERT_EQ(S_OK, copy.As<IQZAutonomousGridActor>()->GetAttributes(&s));
  EXPECT_EQ(u"cloned<br>text", qz::BstrView(s.bstrContent));
  EXPECT_EQ(nullptr, s.pIQZEnumMarkupElements) << "no parsed markup yet";
  EXPECT_EQ(nullptr, s.pIQZPFont) << "the costume's objects are not copied";
  qz::ClearBstr(&s.bstrContent);
}

}  // namespace
