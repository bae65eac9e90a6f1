// The interactive-trigger suite of the device contracts (what the trigger actor relies on) on the real device,
// connected to the simulated inserter.
#include "halvora/testing/devicecontracts.h"
#include "triggerrig.h"

#include <memory>

namespace {

// The contract's device lives until the end of its test case (a listener lets it go there, while the test's
// registry and state directory still exist).
std::unique_ptr<triggertest::TriggerRig> g_contract_rig;
class RigReleaser : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { g_contract_rig.reset(); }
};

struct RealTrigger {
  static qz::ComPtr<IQZInteractiveTrigger> Make() {
    static const bool listening = [] {
      ::testing::UnitTest::GetInstance()->listeners().Append(new RigReleaser);
      return true;
    }();
    (void)listening;
    g_contract_rig = std::make_unique<triggertest::TriggerRig>();
    g_contract_rig->Connect();
    return g_contract_rig->device;
  }
};

}  // namespace

namespace qz::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Real, InteractiveTriggerContract, ::testing::Types<RealTrigger>);
// The header's other device suites are run by the programs of those devices.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MpegDecoderContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(VideoWindowContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(InsertionDeviceContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ActorNotificationContract);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DeviceSourceContract);
}  // namespace qz::testing
