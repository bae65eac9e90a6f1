// A test double of a video window as the green room's clean-up drives it: size and position, crop, show and
// hide, video and audio source, each call recorded as one line ("SetSizePos 160 0 560 300", "SetCrop ...",
// "Hide", "Show", "SelectVideoSource satvideo", "SelectAudioSource left"). Header-only.
#pragma once

#include "com/object.h"
#include "idl/halvora.h"
#include "testing/callrecorder.h"

#include <string>

namespace qz::testing {

class TestVideoWindow
    : public qz::ComClass<TestVideoWindow, IQZSizePos, IQZCrop, IQZShowHide, IQZVideoSelector, IQZAudioSelector> {
 public:
  HRESULT SetSizePos(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override { return Record("SetSizePos", x1, y1, x2, y2); }
  HRESULT GetSizePos(SHORT*, SHORT*, SHORT*, SHORT*) override { return E_NOTIMPL; }
  HRESULT SetCrop(SHORT x1, SHORT y1, SHORT x2, SHORT y2) override { return Record("SetCrop", x1, y1, x2, y2); }
  HRESULT Show() override {
    calls_.Add("Show");
    return S_OK;
  }
  HRESULT Hide() override {
    calls_.Add("Hide");
    return S_OK;
  }
  HRESULT SelectVideoSource(LPCWSTR source) override {
    calls_.Add("SelectVideoSource " + Narrow(source));
    return S_OK;
  }
  HRESULT SelectAudioSource(LPCWSTR source) override {
    calls_.Add("SelectAudioSource " + Narrow(source));
    return S_OK;
  }
  CallRecorder& Calls() { return calls_; }

 private:
  HRESULT Record(const char* what, SHORT a, SHORT b, SHORT c, SHORT d) {
    calls_.Add(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
               std::to_string(d));
    return S_OK;
  }
  static std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
    return out;
  }
  CallRecorder calls_;
};

}  // namespace qz::testing
