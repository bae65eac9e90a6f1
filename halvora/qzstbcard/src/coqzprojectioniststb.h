// CoQZProjectionistSTB (Halvora.QZProjectionistSTB): the clip queue. Clips queued by their Load are ordered by
// start time, then by priority (larger first); at most two are in the kit decoder, the current and the next.
// A loaded clip that another overtakes is stopped, and the next clip is preloaded once the current one holds
// a stream. The projectionist is the kit's callback for every clip stream: the kit's reports are queued and
// handed to the queued clips from its worker thread.
//
// Also the decoder event source CoQZMPEGDecoder2 (Halvora.QZMPEGDecoder2): a connection-point container
// without connection points.
//
// Locks: queue_lock_ guards the clip queue and is held while the handlers call into the clips (which never
// come back into the queue); reports_lock_ guards the two report queues only, so the kit never waits for the
// queue.
#pragma once

#include "com/classinfo.h"
#include "com/connpoint.h"
#include "com/object.h"
#include "cqzevent.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "framework/qzworkerthread.h"
#include "halvora/qzdevicesourcebase.h"
#include "idl/halvora.h"
#include "idl/halvora/stbcard.h"
#include "idl/halvoracategories.h"
#include "stbclips.h"
#include "stbkit/mpeg.h"

#include <deque>
#include <map>
#include <mutex>

class CoQZProjectionistSTB
    : public qz::ComClass<CoQZProjectionistSTB, IQZProjectionist, IQZProjectionistSTB,
                          qz::SupportsErrorInfo<IQZProjectionist, IQZProjectionistSTB, IQZDevice, IQZDeviceSource>,
                          IQZDevice, IDecoderNotifySink, QZDeviceSourceBase, qz::FreeThreadedMarshaler>,
      public CQZWorkerThread,
      public qz::ClassMethods<CoQZProjectionistSTB, IQZDevice> {
  // The frames that name this class (a shared base it derives from has frames of its own).
  using qz::ClassMethods<CoQZProjectionistSTB, IQZDevice>::Method;
  using qz::ClassMethods<CoQZProjectionistSTB, IQZDevice>::MethodOf;

 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZProjectionistSTB,
      .progid = u"Halvora.QZProjectionistSTB",
      .description = u"QZProjectionistSTB Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraDeviceCategories,
  };
  static constexpr DWORD kIdleMs = 1000;

  ~CoQZProjectionistSTB() override;

  HRESULT CreateClip(REFIID riid, void** ppClip) override;
  HRESULT QueueClip(FILETIME ftStartTime, DWORD dwPriority, IQZMPEGClipSTB* pClip) override;
  HRESULT DiscardClip(IQZMPEGClipSTB* pClip) override;

  HRESULT Destroy() override;
  HRESULT Initialize(LPWSTR strRegistrySource, IUnknown* pHalvora) override;
  HRESULT Connect() override;
  HRESULT DisConnect() override;

  HRESULT NotifyAtStatus(DWORD hStream, DWORD dwValue) override;
  HRESULT PlayStatus(DWORD hStream, STBTDecoderStatus* pStatus) override;

  const CLSID& GetObjectCLSID() const override { return CLSID_QZProjectionistSTB; }

 protected:
  DWORD RunThread() override;

 private:
  struct Key {
    uint64_t start;
    DWORD priority;
    bool operator<(const Key& o) const { return start != o.start ? start < o.start : priority > o.priority; }
  };
  struct Entry {
    qz::ComPtr<IQZMPEGClipSTB> clip;
    DWORD stream = 0;
    bool played = false;
    bool Finished() const { return played && stream == 0; }
  };
  struct PlayReport {
    DWORD handle;
    STBTDecoderStatus status;
  };
  struct NotifyReport {
    DWORD handle;
    DWORD value;
  };

  HRESULT HandlePlayEvent();
  HRESULT HandleNotifyEvent();
  HRESULT HandleTimeoutEvent();
  HRESULT HandleQueueChanged();

  std::mutex kit_lock_;
  qz::ComPtr<ISTBTMPEGDecoderControl> decoder_;  // guarded by kit_lock_
  LONG diagnosticsMode_ = 0;

  std::recursive_mutex queue_lock_;
  std::map<Key, Entry> queue_;  // guarded by queue_lock_

  std::mutex reports_lock_;
  std::deque<PlayReport> playReports_;      // guarded by reports_lock_
  std::deque<NotifyReport> notifyReports_;  // guarded by reports_lock_
  CQZEvent playEvent_, notifyEvent_, queueChanged_;
};

class CoQZMPEGDecoder2
    : public qz::ComClass<CoQZMPEGDecoder2, IQZMPEGDecoder4, qz::SupportsErrorInfo<IQZMPEGDecoder4>,
                          IConnectionPointContainer, qz::FreeThreadedMarshaler> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZMPEGDecoder2,
      .progid = u"Halvora.QZMPEGDecoder2.1",
      .version_independent_progid = u"Halvora.QZMPEGDecoder2",
      .description = u"QZMPEGDecoder2 Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_HalvoraTypeLibrary,
  };
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
};
