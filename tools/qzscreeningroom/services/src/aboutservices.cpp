// The about box's service stop and restart (see qzscreeningroom/aboutservices.h).
#include "qzscreeningroom/aboutservices.h"

#include "qzoperatorcore/moduleversion.h"
#include "qzoperatorcore/servicemaster.h"

#include <memory>

namespace qz::screeningroom {
namespace {

// A service master whose raised texts are kept for the status line instead of being shown in a box of
// their own.
class QuietMaster : public operatortools::CServiceMaster {
 public:
  using CServiceMaster::CServiceMaster;
  std::string raised;

 protected:
  void ShowError(const std::string& text) override { raised = text; }
};

}  // namespace

AboutServices::AboutServices(Mode mode, View view, operatortools::ServiceCalls calls)
    : mode_(mode), view_(std::move(view)), calls_(std::move(calls)) {}

AboutServices::~AboutServices() { Wait(); }

std::string AboutServices::VersionText() {
  operatortools::CModuleVersion version;
  return version.QueryValue("FileDescription") + " - Version:" + version.QueryValue("ProductVersion");
}

HRESULT AboutServices::Start() {
  if (mode_ == kAbout || thread_.joinable()) return S_OK;
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    return E_FAIL;
  }
  return S_OK;
}

void AboutServices::Wait() {
  if (thread_.joinable()) thread_.join();
}

bool AboutServices::Succeeded() const {
  if (mode_ == kAbout) return true;
  std::lock_guard lock(lock_);
  return succeeded_;
}

void AboutServices::Work() {
  auto status = [this](const std::string& text) {
    if (view_.status_text) view_.status_text(text);
  };
  auto enable = [this](bool on) {
    if (view_.enable_continue) view_.enable_continue(on);
  };
  const bool restart = mode_ == kRestart;
  // The service being worked on, to name it when its step fails.
  auto current = std::make_shared<std::string>();
  operatortools::ServiceCalls calls = calls_;
  calls.exists = [current, exists = calls_.exists](std::string_view name) {
    *current = name;
    return exists(name);
  };
  QuietMaster master(std::move(calls));
  master.EnumServices();
  status(restart ? kRestartingServices : kStoppingServices);
  enable(false);
  const HRESULT hr = restart ? master.StartServices() : master.StopServices();
  {
    std::lock_guard lock(lock_);
    succeeded_ = SUCCEEDED(hr);
  }
  if (SUCCEEDED(hr)) {
    enable(true);
    if (restart) {
      if (view_.end_dialog) view_.end_dialog();
    } else {
      status(kServicesStopped);
    }
    return;
  }
  // The services are not where the workbench wanted them: say so and let the operator leave the box.
  std::string text = restart ? "Restarting the services failed" : "Stopping the services failed";
  if (!master.raised.empty()) text += ": " + master.raised;
  if (!current->empty()) text += " (" + *current + ")";
  status(text);
  enable(true);
}

}  // namespace qz::screeningroom
