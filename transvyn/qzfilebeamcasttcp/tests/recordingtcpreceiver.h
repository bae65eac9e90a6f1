// The TCP file receiver with its log reports kept for the test (in place of the logger), stopped when it goes.
#pragma once

#include "qzfilebeamcasttcp/qzfilebeamcasttcp.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace beamtest {

class RecordingTcpReceiver : public qz::beam::QZFileReceiverTCP {
 public:
  using QZFileReceiverTCP::QZFileReceiverTCP;
  ~RecordingTcpReceiver() override { Stop(); }
  std::vector<qz::beam::LogReport> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // How many reports carry the code.
  size_t CountOf(uint32_t code) {
    size_t n = 0;
    for (const auto& report : Reports()) n += report.code == code ? 1 : 0;
    return n;
  }

 protected:
  void Log(const qz::beam::LogReport& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
  }

 private:
  std::mutex mutex_;
  std::vector<qz::beam::LogReport> reports_;
};

}  // namespace beamtest
