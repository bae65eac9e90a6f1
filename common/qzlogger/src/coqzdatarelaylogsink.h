// CoQZDataRelayLogSink (Common.QZDataRelayLogSink.1): the log sink that publishes every item its filters let
// pass on a named data relay of the data relay service, so that the relay's subscribers in any process
// receive it. Each item goes as SendData(source = the EventSource text, data = the item); the item persists
// itself, so it reaches the subscribers by value with its contexts and parameters.
//
// Settings under the sink's key: RelayName and EventSource (both required) and the Filters key. Create reads
// them, activates QZRelayServer as a local server (starting the service when none runs), takes the relay of
// that name and creates the filters; any failure fails Create.
//
// When the relay service has gone away (SendData fails with RPC_E_DISCONNECTED or a code whose low 16 bits
// are 1722, 1726 or 1727) the sink takes the relay anew from a new activation and sends the item again,
// once. When that fails too, it stops trying for kBackOffPeriod on the platform's time source: items in that
// period are not published, and the first item after it tries again. LogItem returns S_OK for an item that
// passed the filters whether or not it could be published (the logger has nothing to do with a failed
// publication), and S_FALSE for an item the filters dropped.
//
// Lifecycle through the service template; Start and Stop report Starting and Stopped to the manager.
// Threads: LogItem runs on the logger's worker thread, one item at a time; the hooks run on the thread that
// drives the logger while no item flows. The relay and the back-off deadline are touched under relay_lock_.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/iqzserviceimpl.h"
#include "framework/iqzservicemanagerimpl.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzlogfilterconsumer.h"
#include "framework/qzmethodframe.h"
#include "idl/qzcommon.h"
#include "idl/qzloggerclasses.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

class CoQZDataRelayLogSink
    : public qz::ComClass<CoQZDataRelayLogSink, IQZServiceImpl<CoQZDataRelayLogSink>, IQZLogItemSink,
                          IQZServiceManagerImpl<CoQZDataRelayLogSink>,
                          qz::SupportsErrorInfo<IQZService, IQZLogItemSink, IQZServiceManager>,
                          qz::FreeThreadedMarshaler>,
      public QZLogFilterConsumer<CoQZDataRelayLogSink>,
      public qz::ClassMethods<CoQZDataRelayLogSink, IQZLogItemSink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZDataRelayLogSink,
      .progid = u"Common.QZDataRelayLogSink.1",
      .version_independent_progid = u"Common.QZDataRelayLogSink",
      .description = u"QZDataRelayLogSink Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZCommonTypeLibrary,
  };

  static constexpr DWORD kMaxSettingChars = 255;
  // How long the sink leaves the relay service alone after it could not reach it again.
  static constexpr std::chrono::seconds kBackOffPeriod{30};

  void FinalRelease();

  // ---- IQZLogItemSink ----------------------------------------------------------------------------------------
  HRESULT LogItem(IQZLogItem* pIQZLogItem) override;

 protected:
  HRESULT OnServiceCreate(IQZServiceManager* pManager, LPCWSTR pwszRegKey) override;
  HRESULT OnServiceDestroy() override;
  HRESULT OnServiceStart() override;
  HRESULT OnServiceStop() override;

 private:
  // Activates the relay server and takes the relay of relay_name_; throws on failure.
  qz::ComPtr<IQZRelay> OpenRelay(const CQZMethodContext& ctx);
  // Sends one item; re-acquires the relay once after the service went away. Never throws.
  void Publish(IQZLogItem* item);
  // Whether a failed call means that the relay service is gone.
  static bool ServiceGone(HRESULT hr);

  std::u16string event_source_;  // written by OnServiceCreate while no item flows
  std::u16string relay_name_;    // written by OnServiceCreate while no item flows
  std::mutex relay_lock_;
  qz::ComPtr<IQZRelay> relay_;  // guarded by relay_lock_; kept until the sink is released
  uint64_t retry_after_ = 0;    // guarded by relay_lock_: monotonic ns before which no re-acquiring is tried
};
