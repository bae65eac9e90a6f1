// A receiver in a process of its own, for the resume test: loads the persisted receiver from the file named
// by its argument, runs it, writes "<argument>.ready" and waits until the file is complete (exit 0) or it is
// killed. Any failure exits 1.
#include "qzfilebeamcast/qzfilereceiver.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

class ChildSite : public qz::beam::ReceiverSite {
 public:
  std::atomic<bool> finished{false};
  void CommandFinished(const std::u16string&) override { finished = true; }
  HRESULT DeletePendingRequest(const std::u16string&) override { return S_OK; }
  HRESULT AddPacketData(const std::u16string&, int32_t, const std::u16string&, int32_t,
                        const std::vector<uint8_t>&) override {
    return S_OK;
  }
  HRESULT DecompressFile(const std::string&, const std::string&) override { return E_NOTIMPL; }
  HRESULT RunArrivalCall(const qz::ado::ExecCall&) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto site = std::make_shared<ChildSite>();
  qz::beam::QZFileReceiver receiver(site);
  if (FAILED(receiver.Load(bytes)) || FAILED(receiver.Run())) return 1;
  std::ofstream(std::string(argv[1]) + ".ready") << "ready\n";
  while (!site->finished) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  receiver.Stop();
  return 0;
}
