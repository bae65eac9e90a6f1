// The process locale: a named locale keeps its name; the default locale ("") takes the name the environment
// gives it, so language tables are found by it; an unknown name leaves the locale in force.
#include "framework/qzprocesslocale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct EnvironmentCase {
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  const char* expected;
};

TEST(ProcessLocale, TheDefaultLocaleIsNamedAsTheEnvironmentNamesIt) {
  const EnvironmentCase cases[] = {
      {nullptr, nullptr, "C.UTF-8", "C.UTF-8"},
      {nullptr, "en_US.UTF-8", "C.UTF-8", "en_US.UTF-8"},
      {"C.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "C.UTF-8"},
      {"", "", "", "C"},
      {nullptr, nullptr, nullptr, "C"},
  };
  for (const EnvironmentCase& c : cases) {
    SCOPED_TRACE(c.expected);
    auto set = [](const char* name, const char* value) {
      if (value) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LC_ALL", c.lc_all);
    set("LC_MESSAGES", c.lc_messages);
    set("LANG", c.lang);
    ASSERT_TRUE(qz::SetProcessLocale(""));
    EXPECT_EQ(c.expected, qz::CurrentProcessLocale()->Name());
  }
}

TEST(ProcessLocale, ANamedLocaleKeepsItsNameAndAnUnknownOneChangesNothing) {
  ASSERT_TRUE(qz::SetProcessLocale("C.UTF-8"));
  EXPECT_EQ("C.UTF-8", qz::CurrentProcessLocale()->Name());
  EXPECT_FALSE(qz::SetProcessLocale("xx_NOWHERE.UTF-8"));
  EXPECT_EQ("C.UTF-8", qz::CurrentProcessLocale()->Name());
}

}  // namespace
