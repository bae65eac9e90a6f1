// CQZMultiThread: three thread slots (reader 0, writer 1, fader 2) that an object embeds as a base. A slot's
// thread runs the object's Run(index) until its stop event is set; StopThread sets it and waits for the thread.
#pragma once

#include "base/types.h"
#include "com/module.h"
#include "kernel/handle.h"

#include <array>
#include <mutex>

inline constexpr SHORT QZ_READER_THREAD = 0;
inline constexpr SHORT QZ_WRITER_THREAD = 1;
inline constexpr SHORT QZ_FADER_THREAD = 2;

class QZ_EXPORT CQZMultiThread {
 public:
  static constexpr SHORT kSlots = 3;
  // How long StopThread waits before it logs that the thread is slow to stop (it then waits on).
  static constexpr DWORD kStopWaitMs = 60000;

  CQZMultiThread();
  // Stops every slot; a derived class stops them in its own destructor first, while its members still live.
  virtual ~CQZMultiThread();
  CQZMultiThread(const CQZMultiThread&) = delete;
  CQZMultiThread& operator=(const CQZMultiThread&) = delete;

  // The body of the slot's thread; the wrapper's own waits for the stop event and returns 0 (-1 for a bad index).
  virtual DWORD Run(SHORT index);

  // E_FAIL for a bad index or a slot already started; otherwise starts the slot's thread.
  HRESULT StartThread(SHORT index);
  // True from StartThread until StopThread, also after the thread ended by itself.
  bool IsRunning(SHORT index) const;
  // 0 when a thread was stopped (set its stop event and waited for it to end), 1 when nothing ran. A thread
  // that has not ended after kStopWaitMs is logged and waited for still: nothing it uses is let go under it.
  int StopThread(SHORT index);
  void StopAllThreads();

 protected:
  // The slot's stop event, for the body's wait set.
  HANDLE StopEvent(SHORT index) const;

 private:
  struct Slot {
    HANDLE stop = nullptr;    // manual-reset; made by StartThread, closed by the thread procedure at its end
    HANDLE thread = nullptr;  // closed by StopThread or the next StartThread
    DWORD id = 0;
    CQZMultiThread* owner = nullptr;
    SHORT index = 0;
  };
  static DWORD ThreadProc(LPVOID record);
  static bool BadIndex(SHORT index) { return index < 0 || index >= kSlots; }

  mutable std::mutex mutex_;      // guards the slots' handles
  std::array<Slot, kSlots> slots_;  // guarded by mutex_ (owner and index fixed at construction)
};
