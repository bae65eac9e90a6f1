// The checks the actor groups' registration tests share: the library registered in the sandbox registry, a
// class's keys, creation by ProgID in a process that reaches the library only through the registry, and what a
// class tells storyboard tools (object information, attribute names).
#pragma once

#include "base/utf.h"
#include "com/bstr.h"
#include "com/guid.h"
#include "idl/halvora.h"
#include "registry/registry.h"
#include "testing/program.h"
#include "testing/registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace registrationchecks {

// Loads the library by file and runs its DllRegisterServer (under ASSERT_NO_FATAL_FAILURE).
inline void RegisterActorLibrary() {
  void* lib = dlopen(QZACTORS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_EQ(S_OK, reg());
  dlclose(lib);
}

// The class's description under its ProgID, the CLSID under the ProgID and the ProgID under the CLSID, the
// in-process server with threading model Free, each of `present` among its categories and none of `absent`.
inline void ExpectClassKeys(const std::u16string& progid, const CLSID& clsid_value, const std::u16string& description,
                            const std::vector<GUID>& present, const std::vector<GUID>& absent = {}) {
  using qz::testing::ClassesValue;
  using qz::testing::HasClassesKey;
  const std::u16string clsid = qz::GuidToString(clsid_value);
  EXPECT_EQ(description, ClassesValue(progid));
  EXPECT_EQ(clsid, ClassesValue(progid + u"\\CLSID"));
  EXPECT_EQ(progid, ClassesValue(u"CLSID\\" + clsid + u"\\ProgID"));
  EXPECT_EQ(u"Free", ClassesValue(u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel"));
  for (const GUID& category : present)
    EXPECT_TRUE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));
  for (const GUID& category : absent)
    EXPECT_FALSE(HasClassesKey(u"CLSID\\" + clsid + u"\\Implemented Categories\\" + qz::GuidToString(category)));
}

// A client that never loaded the library creates each class by its ProgID ("<progid> created" a line each,
// status 0).
inline void ExpectCreatedByProgIds(const std::vector<std::string>& progids) {
  std::vector<std::string> args = {QZACTORS_LIBRARY_PATH};
  args.insert(args.end(), progids.begin(), progids.end());
  const auto run = qz::testing::RunProgram("qzactors_progid_probe", args);
  EXPECT_EQ(0, run.status) << run.output;
  std::string expected;
  for (const auto& p : progids) expected += p + " created\n";
  EXPECT_EQ(expected, run.output);
}

// The object information: version, class name, display name, an actor (under ASSERT_NO_FATAL_FAILURE).
inline void ExpectObjectInfo(IQZStoryBoardRegister* reg, const std::u16string& version,
                             const std::u16string& class_name, const std::u16string& display) {
  tagQZObjectInfo info{};
  ASSERT_EQ(S_OK, reg->GetObjectInfo(&info));
  EXPECT_EQ(version, qz::BstrView(info.bstrVersion));
  EXPECT_EQ(class_name, qz::BstrView(info.bstrClassName));
  EXPECT_EQ(display, qz::BstrView(info.bstrDisplayName));
  EXPECT_EQ(OT_Actor_e, info.eObjectType);
  for (BSTR* b : {&info.bstrVersion, &info.bstrClassName, &info.bstrDisplayName, &info.bstrDescription,
                  &info.bstrFileVersion, &info.bstrProductVersion})
    qz::ClearBstr(b);
}

// The names of the attributes the class lists, in order.
inline std::vector<std::u16string> AttributeNames(IQZStoryBoardRegister* reg) {
  std::vector<std::u16string> names;
  qz::ComPtr<IQZEnumAttributes> e;
  EXPECT_EQ(S_OK, reg->EnumAttributes(e.ReleaseAndGetAddressOf()));
  if (!e) return names;
  tagQZAttributeDescription d{};
  ULONG got = 0;
  while (e->Next(1, &d, &got) == S_OK && got == 1) {
    names.emplace_back(qz::BstrView(d.bstrName));
    e->FreeElems(1, &d);
  }
  return names;
}

}  // namespace registrationchecks
