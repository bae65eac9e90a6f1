// The category check of plug-in classes: its answers follow every change of the registry, made by this
// process or by another, from the moment the change is committed.
#include "framework/qzplugin.h"

#include "com/guid.h"
#include "registry/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

constexpr CLSID kClassA = QZ_GUID("5E1F0A01-7C2B-4D3E-9F40-A1B2C3D4E501");
constexpr CLSID kClassB = QZ_GUID("5E1F0A01-7C2B-4D3E-9F40-A1B2C3D4E502");
constexpr CATID kCategoryX = QZ_GUID("5E1F0A01-7C2B-4D3E-9F40-A1B2C3D4E5C1");
constexpr CATID kCategoryY = QZ_GUID("5E1F0A01-7C2B-4D3E-9F40-A1B2C3D4E5C2");

std::u16string CategoryKey(REFCLSID clsid, const CATID& catid) {
  return u"CLSID\\" + qz::GuidToString(clsid) + u"\\Implemented Categories\\" + qz::GuidToString(catid);
}

LONG Admit(REFCLSID clsid, const CATID& catid) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, CategoryKey(clsid, catid).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

LONG Withdraw(REFCLSID clsid, const CATID& catid) {
  return RegDeleteKeyW(HKEY_CLASSES_ROOT, CategoryKey(clsid, catid).c_str());
}

// Runs change in a child process and waits for it; true when it returned ERROR_SUCCESS.
bool InAnotherProcess(const std::function<LONG()>& change) {
  pid_t child = fork();
  if (child == 0) _exit(change() == ERROR_SUCCESS ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class PluginCategory : public ::testing::Test {
 protected:
  void TearDown() override {
    for (REFCLSID clsid : {kClassA, kClassB}) RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + qz::GuidToString(clsid)).c_str());
  }
};

TEST_F(PluginCategory, AnswersFollowChangesOfThisProcess) {
  ASSERT_EQ(ERROR_SUCCESS, Admit(kClassA, kCategoryX));
  for (int pass = 0; pass < 2; ++pass) {  // the second pass is answered from what the first one read
    EXPECT_TRUE(qz::ClassImplementsCategory(kClassA, kCategoryX));
    EXPECT_FALSE(qz::ClassImplementsCategory(kClassA, kCategoryY)) << "another category";
    EXPECT_FALSE(qz::ClassImplementsCategory(kClassB, kCategoryX)) << "another class";
  }

  ASSERT_EQ(ERROR_SUCCESS, Withdraw(kClassA, kCategoryX));
  EXPECT_FALSE(qz::ClassImplementsCategory(kClassA, kCategoryX)) << "a class taken out of the category is refused";

  ASSERT_EQ(ERROR_SUCCESS, Admit(kClassB, kCategoryX));
  EXPECT_TRUE(qz::ClassImplementsCategory(kClassB, kCategoryX)) << "a refusal is not kept past a change";

  // A change anywhere else in the registry is a change too; the answers stay right across it.
  ASSERT_EQ(ERROR_SUCCESS, Admit(kClassA, kCategoryY));
  EXPECT_FALSE(qz::ClassImplementsCategory(kClassA, kCategoryX));
  EXPECT_TRUE(qz::ClassImplementsCategory(kClassA, kCategoryY));
  EXPECT_TRUE(qz::ClassImplementsCategory(kClassB, kCategoryX));
}

TEST_F(PluginCategory, AnswersFollowChangesOfAnotherProcess) {
  ASSERT_EQ(ERROR_SUCCESS, Admit(kClassA, kCategoryX));
  EXPECT_TRUE(qz::ClassImplementsCategory(kClassA, kCategoryX));
  EXPECT_FALSE(qz::ClassImplementsCategory(kClassB, kCategoryX));

  ASSERT_TRUE(InAnotherProcess([] { return Withdraw(kClassA, kCategoryX); }));
  ASSERT_TRUE(InAnotherProcess([] { return Admit(kClassB, kCategoryX); }));
  EXPECT_FALSE(qz::ClassImplementsCategory(kClassA, kCategoryX));
  EXPECT_TRUE(qz::ClassImplementsCategory(kClassB, kCategoryX));
}

}  // namespace
