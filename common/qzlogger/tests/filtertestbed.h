// Creating one of the logger's filters as a sink's filter chain does: by CLSID, then Create with a manager
// and the filter's own key, after the key's settings were written.
#pragma once

#include "com/activation.h"
#include "idl/qzcommon.h"
#include "recorders.h"
#include "testing/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::testing {

inline const std::u16string kFilterKey = u"SOFTWARE\\Ventry Networks\\Test\\Logger\\Sinks\\S\\Filters\\F";

// Writes settings (registry-editor lines, without the key line) under kFilterKey.
inline void WriteFilterSettings(const std::string& values) {
  qz::testing::LoadRegistry("[HKEY_LOCAL_MACHINE\\" + qz::ToUtf8(kFilterKey) + "]\n" + values + "\n");
}

// A new filter of class clsid; create_hr receives Create's result.
inline qz::ComPtr<IQZLogItemFilter> NewFilter(REFCLSID clsid, HRESULT* create_hr = nullptr,
                                              const std::u16string& key = kFilterKey) {
  qz::ComPtr<IQZService> service;
  EXPECT_EQ(S_OK, qz::CreateInstance(clsid, &service, CLSCTX_INPROC_SERVER));
  if (!service) return nullptr;
  HRESULT hr = service->Create(MakeManager(), key.c_str());
  if (create_hr) {
    *create_hr = hr;
  } else {
    EXPECT_EQ(S_OK, hr);
  }
  return service.As<IQZLogItemFilter>();
}

inline tagQZServiceStatusCode StatusOf(IUnknown* object) {
  qz::ComPtr<IQZService> service;
  object->QueryInterface(&service);
  tagQZServiceStatusCode status = SSC_Invalid_e;
  EXPECT_EQ(S_OK, service->QueryStatus(&status));
  return status;
}

}  // namespace qz::testing
