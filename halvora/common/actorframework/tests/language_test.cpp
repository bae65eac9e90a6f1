// Translations: locale names cleaned into table names, tables read per locale and kept when the next is missing,
// and concurrent readers while the locale changes.
#include "actorframework/qzlanguage.h"
#include "testing/fakelogger.h"
#include "testing/itemreader.h"
#include "testing/sandbox.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace {

// It is atomic because the reader threads call TestLocale while the test thread changes the value.
std::atomic<int> g_locale{0};
std::u16string TestLocale() {
  switch (g_locale.load()) {
    case 0: return u"English_United States.1252";
    case 1: return u"French_France.1252";
    default: return u"Klingon_Space.1252";
  }
}

class Translations : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qz::testing::SandboxDir() + "/lang";
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ + "/Lang_English_UnitedStates.txt") << "1\tMonday\n2\tTuesday\nx\tnot a number\n";
    // French has only the table named after the language, so its lookup must fall back. The 600
    // characters are there to exceed the longest text kept, which is 511.
    std::ofstream(dir_ + "/Lang_French.txt") << "1\tlundi\n3\t" << std::string(600, 'a') << "\n";
    g_locale = 0;
    QZLanguage::SetTableDirectory(dir_);
    QZLanguage::SetLocaleSource(&TestLocale);
  }
  // These settings are static and would otherwise reach into later tests.
  void TearDown() override {
    QZLanguage::SetLocaleSource(nullptr);
    QZLanguage::SetTableDirectory("");
  }
  std::string dir_;
};

}  // namespace

TEST(TranslationNames, LocaleNamesAreCleaned) {
  struct Case {
    // The name is cut at the dot. Spaces, hyphens and apostrophes go, underscores stay, and a
    // bracketed part is dropped whole. A bracket that is never closed loses only itself, so "a(b"
    // becomes "ab".
    std::u16string in, out;
  } cases[] = {
      {u"English_United States.1252", u"English_UnitedStates"},
      {u"C", u"C"},
      {u"Chinese (Simplified)_People's Republic of China.936", u"Chinese_PeoplesRepublicofChina"},
      {u"Norwegian-Nynorsk_Norway.1252", u"NorwegianNynorsk_Norway"},
      {u"a(b", u"ab"},
      {u"en_US.UTF-8", u"en_US"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, QZLanguage::CleanLocaleName(c.in));
}

TEST_F(Translations, TablesPerLocaleWithFallbackAndKeepTheLastGoodOne) {
  qz::testing::ScopedFakeLogger logger;
  EXPECT_EQ(u"Monday", QZLanguage::GetTranslation(1));
  EXPECT_EQ(u"", QZLanguage::GetTranslation(7));
  // Nothing asks for a reload: the next lookup notices the new locale by itself.
  g_locale = 1;  // no Lang_French_France.txt: the fallback Lang_French.txt
  EXPECT_EQ(u"lundi", QZLanguage::GetTranslation(1));
  EXPECT_EQ(511u, QZLanguage::GetTranslation(3).size());
  g_locale = 2;  // no table at all: logged on every call, the French table stays
  EXPECT_EQ(u"lundi", QZLanguage::GetTranslation(1));
  EXPECT_EQ(u"lundi", QZLanguage::GetTranslation(1));
  // Two items for the two Klingon lookups also show that neither the French fallback nor the line
  // without a number is logged.
  EXPECT_EQ(2u, logger.Items().size());
  EXPECT_FALSE(qz::testing::ThreadHasErrorInfo());
}

TEST_F(Translations, ReadersOnTwoThreadsWhileTheLocaleChanges) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, reads{0};
  auto reader = [&] {
    while (!stop) {
      const std::u16string t = QZLanguage::GetTranslation(1);
      // During a switch either word is correct. Anything else would mean that a reader saw a table
      // half replaced.
      if (t != u"Monday" && t != u"lundi") ++wrong;
      ++reads;
    }
  };
  std::thread a(reader), b(reader);
  // The loop is bound to the number of reads, not of flips, so the locale keeps changing until the
  // readers have really done some work.
  for (int i = 0; reads < 2000; ++i) {
    g_locale = i % 2;  // every flip makes the next reader load the other table
    std::this_thread::yield();
  }
  stop = true;
  a.join();
  b.join();
  EXPECT_EQ(0, wrong.load());
}
