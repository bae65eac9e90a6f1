// Fields of a real recordset (a SQLite listing table loaded into the recordset table): text values with
// formats, defaults, skip values and fail modes; values that hold markup; time fields on the virtual clock
// against Python's datetime; a second content at another base row.
#include "ado/ado.h"
#include "ado/sitedatabase.h"
#include "base/clock.h"
#include "cttesting.h"
#include "framework/qzdatetime.h"
#include "actorframework/qzlanguage.h"
#include "qzmarkupsteps.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace cttest;

namespace {

// Row 0 is the play time's day: 2026-12-15, a Tuesday; the clock stands at 10:30.
constexpr char16_t kPlay[] = u"12/15/2026 10:30:00.000";

std::string CreateListingDatabase() {
  const std::filesystem::path dir = std::filesystem::path(qz::testing::SandboxDir()) / "listing-sql";
  std::filesystem::create_directories(dir / "schema");
  std::ofstream(dir / "schema/0001_listing.sql", std::ios::binary)
      << "CREATE TABLE listing (id INTEGER PRIMARY KEY, title VARCHAR(80), padded VARCHAR(40), note VARCHAR(40),\n"
         "                      empty VARCHAR(10), missing VARCHAR(10), starts DATETIME, styled VARCHAR(80),\n"
         "                      actor_name VARCHAR(200));\n"
         "INSERT INTO listing VALUES (0, 'Law & Order <b>', '  Movie  ', 'N/A', '', NULL, '2026-12-14 21:00:00',\n"
         "                            '<font size=30pt>Big</font> night', 'Ann Lee');\n"
         "INSERT INTO listing VALUES (1, 'Evening News', 'x', 'n/a', '', NULL, '2026-12-15 11:15:00', 'Hi', 'B');\n"
         "INSERT INTO listing VALUES (2, 'Late Film', 'x', 'x', '', NULL, '2026-12-15 13:00:00', 'x', 'C');\n"
         "INSERT INTO listing VALUES (3, 'Night Show', 'x', 'x', '', NULL, '2026-12-15 19:45:00', 'x', 'D');\n"
         "INSERT INTO listing VALUES (4, 'Morning', 'x', 'x', '', NULL, '2026-12-16 09:00:00', 'x', 'E');\n"
         "INSERT INTO listing VALUES (5, 'Friday', 'x', 'x', '', NULL, '2026-12-18 20:30:00', 'x', 'F');\n"
         "INSERT INTO listing VALUES (6, 'Later', 'x', 'x', '', NULL, '2026-12-23 07:05:00', 'x', 'G');\n"
         "INSERT INTO listing VALUES (7, 'On now', 'x', 'x', '', NULL, '2026-12-15 10:00:00', 'x', 'H');\n";
  const std::string file = qz::testing::SandboxDir() + "/listing.db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix);
  qz::ado::CreateOrUpgradeSiteDatabase(file, dir.string());
  return file;
}

class FieldsTest : public CompoundTextTest {
 protected:
  void SetUp() override {
    CompoundTextTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    QZLanguage::SetTableDirectory(QZACTORS_LANG_DIR);
    QZLanguage::SetLocaleSource([] { return std::u16string(u"C"); });
    const std::string file = CreateListingDatabase();
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER));
    qz::Bstr text(u"Driver={QZ SQLite};Database=" + qz::ToUtf16(file));
    ASSERT_EQ(S_OK, connection->Open(text, nullptr, nullptr, -1));
    ASSERT_EQ(S_OK, qz::CreateInstance(CLSID_QZTelePrompter, &rows, CLSCTX_INPROC_SERVER));
    ASSERT_EQ(S_OK, rows->LoadDBWithConn(connection.Get(), u"SELECT * FROM listing ORDER BY id"));
  }
  void TearDown() override {
    CompoundTextTest::TearDown();
    QZLanguage::SetLocaleSource(nullptr);
    QZLanguage::SetTableDirectory("");
  }

  // Lays the markup out with the rows from base row; the line texts, or the failure.
  HRESULT Lay(const std::u16string& markup, LONG baseRow, std::vector<std::u16string>* lines,
              std::string* error = nullptr, RECT box = {0, 0, 600, 200}) {
    auto a = Make({{u"text-content", markup}}, box);
    const FILETIME play = CQZDateTime::Now().GetValue();
    HRESULT hr = a->InitContent(rows.Get(), baseRow, -1, play);
    if (SUCCEEDED(hr)) {
      tagQZDisplayExtents x{};
      hr = a->GetDisplayExtents(surface.Get(), play, &x);
    }
    if (FAILED(hr) && error) *error = ThreadError();
    *lines = LineTexts(Lines(FirstPage(a)));
    last = a;
    return hr;
  }

  qz::VirtualClock clock{CQZDateTime(kPlay).GetValue()};
  qz::ScopedTimeSource time{clock};
  qz::ComPtr<_Connection> connection;
  qz::ComPtr<IQZTelePrompter> rows;
  qz::ComPtr<IQZGraphic> surface = qz::testing::NewSurface(1400, 400);
  qz::ComPtr<CoQZACompoundText> last;
};

TEST_F(FieldsTest, TextFieldsAsTheirFormatsDefaultsSkipValuesAndFailModesSay) {
  struct Case {
    const char16_t* markup;
    LONG row;
    std::vector<std::u16string> lines;
    HRESULT result;
    const char* error;  // a text the failure's description carries
  } cases[] = {
      {u"<field name=padded>", 0, {u"Movie"}, S_OK, ""},
      {u"<field name=note skip=n/a>.", 0, {u"."}, S_OK, ""},                       // skipped: nothing, IGNORE
      {u"<field name=missing default=TBA>", 0, {u"TBA"}, S_OK, ""},
      {u"<field name=styled format='%q%s%q'>", 1, {u"\"Hi\""}, S_OK, ""},
      {u"<field name=padded format='Starring %s %%'>", 0, {u"Starring Movie %"}, S_OK, ""},
      {u"<field name=empty fm=ignore>.", 0, {u"."}, S_OK, ""},
      {u"<field name=empty fm=throw>", 0, {}, E_FAIL, "Field contained an empty string."},
      {u"<field name=missing fm=throw>", 0, {}, E_FAIL, "Field was NULL in field map."},
      {u"<field name=missing fm=log>.", 0, {u"."}, S_OK, ""},
      {u"A<field name=title index=99>B", 0, {u"AB"}, S_OK, ""},  // a row past the rows: nothing
      {u"<field name=title type=delimited fm=ignore>", 0, {}, E_NOTIMPL, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> lines;
    std::string error;
    const HRESULT hr = Lay(c.markup, c.row, &lines, &error);
    EXPECT_EQ(c.result, hr) << qz::ToUtf8(c.markup) << error;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(c.lines, lines) << qz::ToUtf8(c.markup);
    }
    EXPECT_NE(std::string::npos, error.find(c.error)) << qz::ToUtf8(c.markup) << error;
  }
}

// A value that holds markup is laid out as markup: a stray "&" stays text, a tag takes effect, and nothing
// about it fails the cell, with or without a markup format around it.
TEST_F(FieldsTest, ValuesHoldingMarkupRenderByTheParsersRules) {
  std::vector<std::u16string> lines;
  std::string error;
  ASSERT_EQ(S_OK, Lay(u"<field name=title>", 0, &lines, &error)) << error;
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(u"Law & Order", qz::markupsteps::Trim(lines[0]));
  ASSERT_EQ(S_OK, Lay(u"<field name=title format='<i>%s</i>!'>", 0, &lines, &error)) << error;
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u"Law & Order"));
  // A value with a font element changes the font of its own run.
  ASSERT_EQ(S_OK, Lay(u"a <field name=styled>", 0, &lines, &error)) << error;
  const auto tree = Lines(FirstPage(last));
  ASSERT_EQ(1u, tree.size());
  ASSERT_GE(tree[0].elements.size(), 2u);
  EXPECT_GT(tree[0].elements[1].rect.bottom - tree[0].elements[1].rect.top,
            tree[0].elements[0].rect.bottom - tree[0].elements[0].rect.top);
}

// The day words and codes of time fields, for fields a day before, the same day (morning, afternoon, evening),
// the next day, three and eight days on, and one already on, against Python's datetime for the clock's time.
TEST_F(FieldsTest, TimeFieldsFollowTheVirtualClockLikePython) {
  const char16_t* format = u"%D|%d|%T|%t|%#I:%g %F %f|%A %#d %b";
  struct Row {
    LONG row;
    const char* python;  // what the format gives for the row, with the day words already chosen
  } expected[] = {
      {0, "On Now"},  // d = -1: begun before the play time, so on now
      {1, "This Morning|This Morning|%T|%t|11:15 AM am|Tuesday 15 Dec"},
      {2, "This Afternoon|This Afternoon|%T|%t|1 PM pm|Tuesday 15 Dec"},
      {3, "Tonight|Tonight|%T|%t|7:45 PM pm|Tuesday 15 Dec"},
      {4, "Tomorrow|Tomorrow|Wednesday|Wed|9 AM am|Wednesday 16 Dec"},
      {5, "Friday|Fri|Friday|Fri|8:30 PM pm|Friday 18 Dec"},
      {6, "Wednesday, December 23|Wed 12/23|Wednesday, December 23|Wed 12/23|7:05 AM am|Wednesday 23 Dec"},
  };
  // Python's datetime spells the names and numbers of each row's time; the day words are the language table's.
  std::string script =
      "import datetime\n"
      "for s in ['2026-12-14 21:00','2026-12-15 11:15','2026-12-15 13:00','2026-12-15 19:45','2026-12-16 09:00',"
      "'2026-12-18 20:30','2026-12-23 07:05']:\n"
      "    d = datetime.datetime.strptime(s, '%Y-%m-%d %H:%M')\n"
      "    print(d.strftime('%A %-d %b'), d.strftime('%-I') + (':' + d.strftime('%M') if d.minute else ''))\n";
  FILE* pipe = popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::vector<std::string> py;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) py.emplace_back(buf, strcspn(buf, "\n"));
  pclose(pipe);
  ASSERT_EQ(7u, py.size());
  for (size_t i = 0; i < 7; ++i) {
    const std::string want = expected[i].python;
    const std::string day = py[i].substr(0, py[i].rfind(' '));
    const std::string clock = py[i].substr(py[i].rfind(' ') + 1);
    if (i > 0) {
      EXPECT_NE(std::string::npos, want.find(day)) << "python's " << day;
      EXPECT_NE(std::string::npos, want.find(clock + " ")) << "python's " << clock;
    }
    std::vector<std::u16string> lines;
    std::string error;
    ASSERT_EQ(S_OK, Lay(std::u16string(u"<field name=starts type=time format='") + format + u"'>", expected[i].row,
                        &lines, &error, RECT{0, 0, 1200, 100}))
        << error;
    ASSERT_EQ(1u, lines.size()) << i;
    EXPECT_EQ(want, qz::ToUtf8(lines[0])) << "row " << expected[i].row;
  }
  // An item already on: everything from the first code on is the "on now" text.
  std::vector<std::u16string> lines;
  ASSERT_EQ(S_OK, Lay(u"<field name=starts type=time format='Starts %D at %#I'>", 7, &lines));
  EXPECT_EQ((std::vector<std::u16string>{u"Starts On Now"}), lines);
  // No format: language string 3, its codes not rewritten.
  ASSERT_EQ(S_OK, Lay(u"<field name=starts type=time>", 4, &lines));
  EXPECT_EQ((std::vector<std::u16string>{u"9:00 AM"}), lines);
  // No value and no default: nothing, 0x00040207 (ignored here).
  ASSERT_EQ(S_OK, Lay(u"<field name=missing type=time fm=ignore>.", 0, &lines));
  EXPECT_EQ((std::vector<std::u16string>{u"."}), lines);
}

TEST_F(FieldsTest, ASecondContentAtAnotherBaseRowShowsThatRow) {
  auto a = Make({{u"text-content", u"<field name=title>"}}, RECT{0, 0, 400, 60});
  const FILETIME play = CQZDateTime::Now().GetValue();
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->InitContent(rows.Get(), 1, -1, play));
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), play, &x));
  EXPECT_EQ((std::vector<std::u16string>{u"Evening News"}), LineTexts(Lines(FirstPage(a))));
  ASSERT_EQ(S_OK, a->InitContent(rows.Get(), 3, -1, play)) << ThreadError();
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), play, &x)) << ThreadError();
  EXPECT_EQ((std::vector<std::u16string>{u"Night Show"}), LineTexts(Lines(FirstPage(a))));
}

}  // namespace

namespace {

// Lists, alternate lists, series and cases over the listing's rows: which items qualify, joined and closed how.
TEST_F(FieldsTest, ListsAlternatesSeriesAndCasesQualifyTheirItems) {
  struct Case {
    const char16_t* markup;
    LONG row;
    std::u16string text;  // the laid-out text of the one line
  } cases[] = {
      // A list of three whose middle item has no value: ALL fails whole; ANY joins the good ones.
      {u"<list sep=', ' term=. req=all><li><field name=title></li><li><field name=missing></li>"
       u"<li><field name=padded></li></list>",
       1, u""},
      {u"<list sep=', ' term=. req=any><li><field name=title></li><li><field name=missing></li>"
       u"<li><field name=padded></li></list>",
       1, u"Evening News, x."},
      {u"<list req=none>A<li><field name=missing></li></list>", 1, u"A"},  // plain text stays
      {u"<list sep=', ' req=any><li req=all>one</li><li req=all><list><li><field name=missing></li></list></li>"
       u"<li req=all>two</li></list>",
       1, u"one, two"},  // an item that produced nothing is not good
      {u"<altlist><li><field name=missing></li><li><field name=title></li><li>third</li></altlist>", 1,
       u"Evening News"},
      {u"<altlist req=any><li><field name=missing></li></altlist>after", 1, u"after"},
      // A nested list inside the item the alternate list skips is skipped whole.
      {u"<altlist><li><field name=title></li><li><list><li>a</li></list> rest</li></altlist>!", 1,
       u"Evening News!"},
      {u"<case name=title><ci value='evening NEWS'>EN</ci><ci value=default>D</ci></case>", 1, u"EN"},
      {u"<case name=title><ci value='evening news'>EN</ci><ci value=default>D</ci></case>", 2, u"D"},
      {u"<case name=missing><ci value=default>D</ci></case>.", 1, u"."},
      {u"<case name=title index=5><ci value=default>D</ci></case>.", 0, u"D."},
      {u"<series begin=0 max=3 init='[' sep='/' term=']'><field name=title></series>", 1,
       u"[Evening News/Late Film/Night Show]"},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> lines;
    std::string error;
    ASSERT_EQ(S_OK, Lay(c.markup, c.row, &lines, &error)) << qz::ToUtf8(c.markup) << error;
    std::u16string all;
    for (auto& l : lines) all += l;
    EXPECT_EQ(qz::ToUtf8(c.text), qz::ToUtf8(all)) << qz::ToUtf8(c.markup);
  }
}

// A case at or past the rows the content was given gives nothing, like a field there: its column was never
// registered, and it must not fail the text.
TEST_F(FieldsTest, ACasePastTheMaximumRowsGivesNothing) {
  auto a = Make({{u"text-content", u"x<case name=title index=2><ci value=default>D</ci></case>y"}});
  const FILETIME play = CQZDateTime::Now().GetValue();
  ASSERT_EQ(S_OK, a->InitContent(rows.Get(), 0, 2, play));
  tagQZDisplayExtents x{};
  ASSERT_EQ(S_OK, a->GetDisplayExtents(surface.Get(), play, &x)) << ThreadError();
  EXPECT_EQ((std::vector<std::u16string>{u"xy"}), LineTexts(Lines(FirstPage(a))));
}

}  // namespace
