// CoQZSTBGraphic as a hardware scroll buffer: the view, the queue of appended graphics, the writer's fills into
// the buffer (cut at the buffer's end, flicker-filtered in a tall vertical buffer), the reader's plans that hand
// the kit the next stretch of the scroll, and the notifications of the graphics' sinks as the scroll reaches
// them.
//
// Lines count along the axis (rows of a scroll, columns of a crawl) modulo the buffer length; the current line
// is the view's first row (or column), and the view shows the lines from it on (stbkit.h). A graphic's sink
// hears of it when its first line reaches the top (or left) of the view: a header strip in the body has come up
// to the header, and the header buffer stands with its strip in view.
#include "base/lasterror.h"
#include "coqzstbgraphic.h"

#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"
#include "kernel/thread.h"
#include "kernel/wait.h"
#include "halvora/surfacerect.h"
#include "stbcodes.h"

#include <algorithm>
#include <string>

namespace {

constexpr DWORD kMsgMissedNotification = 0x80002144;
constexpr DWORD kThreadWaitMs = 10000;
constexpr LONG kWakeAhead = 72;    // lines before the end of the data at which the planner asks to be woken
constexpr LONG kFarAhead = 100;    // more data ahead than this: wake kWakeAhead lines on
constexpr LONG kShortViewLines = 50;

// The speed pairs (step, interval) of speeds 0 to 9; any other speed as 9.
constexpr std::pair<SHORT, SHORT> kSpeeds[10] = {{7, 2}, {6, 2}, {3, 1}, {5, 2}, {4, 2},
                                                 {2, 1}, {3, 2}, {2, 2}, {1, 1}, {1, 2}};

using qz::stb::Mod;

// The process's header scroll sink: filled by the first short buffer that notifies, used by the tall ones.
// Callers take a counted copy under the lock and call through it outside.
std::mutex g_headerSinkMutex;
qz::ComPtr<IQZEventScrollNotification2> g_pHeaderScrollSink;  // guarded by g_headerSinkMutex

qz::ComPtr<IQZEventScrollNotification2> HeaderSink() {
  std::lock_guard lock(g_headerSinkMutex);
  return g_pHeaderScrollSink;
}

std::atomic<LONG> g_lWriterRunStatus{0};

void LogMissed(const CQZMethodContext& ctx, const std::u16string& description, DWORD cookie) {
  qz::ErrorItem(ctx, kMsgMissedNotification, E_FAIL, u"Missed Scroll Notification")
      .Param(u"Error description:", description)
      .Param(u"Syncronization Cookie:", static_cast<LONG>(cookie))
      .Log();
}

}  // namespace

// ---- state -----------------------------------------------------------------------------------------------------

void CoQZSTBGraphic::ResetScroll() {
  m_bCrawl = false;
  m_lBufferLines = 0;
  m_lViewLines = 0;
  m_sScrollStep = 2;
  m_sScrollInterval = 1;
  m_bScrollOn = false;
  m_bScrollActive = false;
  m_lCurrentLine = 0;
  m_lNotifyLine = 0;
  m_lWriteLine = 0;
  planned_end_ = -1;
  std::lock_guard lock(m_csGraphicQueue);
  m_GraphicQueue.clear();
}

LONG CoQZSTBGraphic::Ahead() const { return Mod(int64_t{m_lWriteLine} - m_lCurrentLine, m_lBufferLines); }

LONG CoQZSTBGraphic::WriterRunStatus() { return g_lWriterRunStatus.load(); }

bool CoQZSTBGraphic::ClaimWriterRunStatus(LONG to) {
  LONG now = g_lWriterRunStatus.load();
  while (now >= 0 && now <= 1) {
    if (g_lWriterRunStatus.compare_exchange_weak(now, to)) return true;
  }
  return false;
}

HRESULT CoQZSTBGraphic::SetWriterThreadRunStatus(LONG lStatus) {
  CQZMethodContext ctx(kClassInfo.clsid, u"SetWriterThreadRunStatus");
  return qz::FunctionFrame(ctx, [&] {
    if (lStatus < 0 || lStatus > 4) qz::detail::RaiseCheckingParameter(ctx, u"Invalid Status", std::source_location::current());
    // Raised by compare-exchange: of several writers raising at once, one wins each value.
    LONG now = g_lWriterRunStatus.load();
    while ((now < 0 || now > 4 || lStatus > now) && !g_lWriterRunStatus.compare_exchange_weak(now, lStatus)) {
    }
  });
}

// ---- the view --------------------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::SetViewSize(RECT rcView, LONG, LONG, IQZEventScrollNotification*) {
  return MethodOf<IQZGraphicScroll>(u"SetViewSize", [&](const CQZMethodContext& ctx) {
    const LONG w = m_nWidth, h = m_nHeight;
    if (w <= 0) qz::detail::RaiseCheckingPointer(ctx, u"Source Width", std::source_location::current());
    if (h <= 0) qz::detail::RaiseCheckingPointer(ctx, u"Source Height", std::source_location::current());
    const LONG dw = std::min(w, rcView.right - rcView.left), dh = std::min(h, rcView.bottom - rcView.top);
    source_width_ = w;
    source_height_ = h;
    dest_width_ = dw;
    dest_height_ = dh;
    qz::ChainIfFailed(SetOrigin(rcView.left, rcView.top), OwnKey(), ctx, u"SetOrigin");
    const bool crawl = std::abs(w - dw) > std::abs(h - dh);
    m_bCrawl = crawl;
    m_lBufferLines = crawl ? w : h;
    m_lViewLines = crawl ? dw : dh;
    m_bTallView = dh > kShortViewLines;
    m_bShortView = dh <= kShortViewLines;
    SurfaceExtDesc record{};
    record.dwSize = 44;
    record.dwFlags = crawl ? 2 : 1;
    qz::ChainIfFailed(UpdateOverlay(&record), ctx, u"UpdateOverlay");
  });
}

HRESULT CoQZSTBGraphic::TransitionViewSize(RECT rcView, LONG, LONG, IQZEventScrollNotification*) {
  return MethodOf<IQZGraphicScroll2>(u"TransitionViewSize", [&](const CQZMethodContext& ctx) {
    const LONG w = m_nWidth, h = m_nHeight;
    if (w <= 0) qz::detail::RaiseCheckingPointer(ctx, u"Source Width", std::source_location::current());
    if (h <= 0) qz::detail::RaiseCheckingPointer(ctx, u"Source Height", std::source_location::current());
    const LONG dw = std::min(w, rcView.right - rcView.left), dh = std::min(h, rcView.bottom - rcView.top);
    source_width_ = w;
    source_height_ = h;
    dest_width_ = dw;
    dest_height_ = dh;
    qz::ChainIfFailed(SetOrigin(rcView.left, rcView.top), OwnKey(), ctx, u"SetOrigin");
    m_bCrawl = std::abs(w - dw) > std::abs(h - dh);
    qz::ComPtr<IDirectDrawSurface> surface = m_pSurface;
    qz::CheckPointer(ctx, surface.Get(), u"pSurface");
    qz::CheckPointer(ctx, m_pPrimarySurface.Get(), u"m_pPrimarySurface");
    RECT source{0, 0, w - 1, h - 1};
    RECT destination = dw == 0 && dh == 0
                           ? RECT{rcView.left, rcView.top, rcView.left + w - 1, rcView.top + h - 1}
                           : RECT{rcView.left, rcView.top, rcView.left + dw - 1, rcView.top + dh - 1};
    const HRESULT hr = surface->UpdateOverlay(&source, m_pPrimarySurface.Get(), &destination,
                                              further_flags_.load() | visibility_.load(), nullptr);
    qz::ChainIfFailed(hr, surface.Get(), IID_IDirectDrawSurface, ctx, u"UpdateOverlay");
  });
}

HRESULT CoQZSTBGraphic::SuspendUpdates(LONG bSuspend) {
  return MethodOf<IQZGraphicScroll2>(u"SuspendUpdates", [&](const CQZMethodContext& ctx) {
    qz::ComPtr<ISTBTDDSurfaceExt> ext = m_pRurerSurfaceExt;
    qz::CheckPointer(ctx, ext.Get(), u"RurerSurfaceExt pointer");
    qz::ChainIfFailed(ext->SuspendUpdates(static_cast<DWORD>(bSuspend)), ext.Get(), IID_ISTBTDDSurfaceExt, ctx,
                      u"SuspendUpdates");
  });
}

HRESULT CoQZSTBGraphic::SetScrollSpeed(LONG dwSpeed) {
  return MethodOf<IQZGraphicScroll>(u"SetScrollSpeed", [&](const CQZMethodContext&) {
    const auto [step, interval] = dwSpeed >= 0 && dwSpeed <= 9 ? kSpeeds[dwSpeed] : kSpeeds[9];
    m_sScrollStep = step;
    m_sScrollInterval = interval;
  });
}

HRESULT CoQZSTBGraphic::Scroll(LONG bScroll) {
  return MethodOf<IQZGraphicScroll>(u"Scroll", [&](const CQZMethodContext&) {
    // The reader takes the latest request, so a stop right after a start is not undone by the start.
    scroll_request_ = bScroll != 0;
    reader_events_[bScroll ? kStart : kStop].Set();
  });
}

// ---- the queue -------------------------------------------------------------------------------------------------

void CoQZSTBGraphic::StartScrollThreads(const CQZMethodContext& ctx) {
  {
    if (!IsRunning(QZ_READER_THREAD)) {
      const HRESULT hr = StartThread(QZ_READER_THREAD);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread(QZ_READER_THREAD)").Throw();
    }
    if (!IsRunning(QZ_WRITER_THREAD)) {
      const HRESULT hr = StartThread(QZ_WRITER_THREAD);
      if (FAILED(hr)) qz::ErrorItem(ctx, qz::kMsgStartThread, hr, u"Start Thread(1)").Throw();
    }
  }
}

HRESULT CoQZSTBGraphic::Append(IQZGraphic* pGraphic, DWORD dwCookie, IQZEventScrollNotification* pNotify) {
  return MethodOf<IQZGraphicScroll>(u"Append", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pGraphic, u"pGraphic");
    if ((dwCookie != 0) != (pNotify != nullptr)) qz::detail::RaiseCheckingPointer(ctx, u"pNotify / dwCookie Mismatch", std::source_location::current());
    if (dwCookie) {
      std::lock_guard lock(m_csNotifyMap);
      if (m_NotifyMap.count(dwCookie)) qz::detail::RaiseCheckingParameter(ctx, u"Duplicate Cookie", std::source_location::current());
    }
    StartScrollThreads(ctx);
    if (dwCookie) {
      std::lock_guard lock(m_csNotifyMap);
      m_NotifyMap[dwCookie] = NotifyEntry{pNotify, -1, 0};
    }
    // A failure from here on takes the notification entry out again, so the cookie can be appended again.
    QueueEntry entry;
    HRESULT hr = pGraphic->GetSize(&entry.width, &entry.height);
    if (SUCCEEDED(hr)) hr = pGraphic->GetOrigin(&entry.sourceX, &entry.sourceY);
    if (FAILED(hr)) {
      if (dwCookie) {
        std::lock_guard lock(m_csNotifyMap);
        m_NotifyMap.erase(dwCookie);
      }
      qz::ChainIfFailed(hr, pGraphic, ctx, u"GetSize");
    }
    entry.height -= entry.height % 2;
    entry.graphic = pGraphic;
    entry.cookie = dwCookie;
    {
      std::lock_guard lock(m_csGraphicQueue);
      m_GraphicQueue.push_back(std::move(entry));
    }
    writer_new_data_.Set();
  });
}

HRESULT CoQZSTBGraphic::GetBufferQueueLines(LONG* pdwQueueSize) {
  return MethodOf<IQZGraphicScroll>(u"GetBufferQueueLines", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pdwQueueSize, u"pdwQueueSize");
    const bool crawl = m_bCrawl;
    LONG lines = 0;
    std::lock_guard lock(m_csGraphicQueue);
    for (const QueueEntry& e : m_GraphicQueue) lines += crawl ? e.width : e.height;
    *pdwQueueSize = lines;
  });
}

HRESULT CoQZSTBGraphic::ClearBufferQueue() {
  return MethodOf<IQZGraphicScroll>(u"ClearBufferQueue", [&](const CQZMethodContext&) {
    std::deque<QueueEntry> queue;
    {
      std::lock_guard lock(m_csGraphicQueue);
      queue.swap(m_GraphicQueue);
    }
    std::map<DWORD, NotifyEntry> notifications;
    {
      std::lock_guard lock(m_csNotifyMap);
      notifications.swap(m_NotifyMap);
    }
    qz::ComPtr<IQZEventScrollNotification2> header;
    {
      std::lock_guard lock(g_headerSinkMutex);
      header.Swap(g_pHeaderScrollSink);
    }
    // Released here, outside every lock.
  });
}

// ---- the synchronising notification ----------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::Notify(DWORD dwNotificationCookie, LONG* pbStopScrolling) {
  return MethodOf<IQZEventScrollNotification>(u"Notify", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pbStopScrolling, u"pbStopScrolling");
    *pbStopScrolling = 0;
    std::u16string list;
    {
      std::lock_guard lock(m_csNotifyMap);
      if (!m_NotifyMap.count(dwNotificationCookie)) {
        LogMissed(ctx, u"Cookie not found in queues", dwNotificationCookie);
        return;
      }
      for (auto it = m_NotifyMap.begin(); it != m_NotifyMap.end() && it->first < dwNotificationCookie;) {
        it = it->second.missed > 10 ? m_NotifyMap.erase(it) : std::next(it);
      }
      for (auto it = m_NotifyMap.begin(); it != m_NotifyMap.end() && it->first < dwNotificationCookie; ++it) {
        ++it->second.missed;
        if (!list.empty()) list += u", ";
        for (char c : std::to_string(it->first) + "(" + std::to_string(it->second.missed) + ")") list.push_back(c);
      }
    }
    if (!list.empty()) LogMissed(ctx, u"Missed Cookie Notifications " + list, dwNotificationCookie);
    qz::ChainIfFailed(Scroll(1), static_cast<IQZGraphicScroll*>(this), IID_IQZGraphicScroll, ctx, u"Scroll");
  });
}

HRESULT CoQZSTBGraphic::NotifyHeaderScrollIn(DWORD) { return E_NOTIMPL; }

// ---- the writer's side -----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::NewQZGraphicData() {
  CQZMethodContext ctx(kClassInfo.clsid, u"NewQZGraphicData");
  return qz::FunctionFrame(ctx, [&] {
    const LONG ahead = Ahead();
    if (ahead >= 1 && ahead <= kFarAhead) qz::ChainIfFailed(ScrollBufferNeedsData(), ctx, u"ScrollBufferNeedsData");
    reader_events_[kReplan].Set();
  });
}

HRESULT CoQZSTBGraphic::ScrollBufferNeedsData() {
  CQZMethodContext ctx(kClassInfo.clsid, u"ScrollBufferNeedsData");
  return qz::FunctionFrame(ctx, [&] {
    const bool crawl = m_bCrawl;
    // While the buffer scrolls the plans come only from the kit's wakes, tens of lines apart: one graphic a plan
    // would fall behind a scroll of short rows until the view ran out of data. So a fill then tops the buffer
    // up, graphic after graphic, until the next one does not fit or none is queued. A standing buffer fills one
    // a cycle with the reader.
    for (bool moved = true; moved;) {
      moved = false;
      qz::ChainIfFailed(FillBuffer(crawl, &moved), ctx,
                        crawl ? u"Add data to crawling buffer" : u"Add data to scrolling buffer");
      moved = moved && m_bScrollActive;
    }
  });
}

HRESULT CoQZSTBGraphic::FillBuffer(bool crawl, bool* moved) {
  CQZMethodContext ctx(kClassInfo.clsid, crawl ? u"ScrollBufferNeedsHorzData" : u"ScrollBufferNeedsVertData");
  std::lock_guard queueLock(m_csGraphicQueue);
  const HRESULT hr = qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(SetWriterThreadRunStatus(1), ctx, u"SetWriterThreadRunStatus");
    if (m_GraphicQueue.empty()) return;
    const LONG L = m_lBufferLines;
    if (L <= 0) {
      // No view yet: there is no buffer to fill. Said once.
      if (!no_view_logged_.exchange(true)) {
        qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"No view: SetViewSize first").Log();
      }
      return;
    }
    QueueEntry& e = m_GraphicQueue.front();
    const LONG size = crawl ? e.width : e.height;
    // The room of the buffer: the lines the view has left behind. The lines it shows lie from the current line
    // on, inside the data ahead, so a fill never reaches them; one line stays free so that a full buffer is not
    // taken for an empty one.
    const LONG view = m_lViewLines;
    const LONG room = L - 1;
    if (size > room) {
      // Longer than the room: it can never fit. Dropped, so the graphics behind it go on.
      qz::ErrorItem(ctx, qz::kMsgCheckingParameter, E_INVALIDARG, u"Graphic longer than the buffer's room: dropped")
          .Param(u"Cookie", static_cast<LONG>(e.cookie))
          .Param(u"Lines", size)
          .Param(u"Buffer Lines", L)
          .Param(u"View Lines", view)
          .Log();
      if (e.cookie) {
        std::lock_guard lock(m_csNotifyMap);
        m_NotifyMap.erase(e.cookie);
      }
      m_GraphicQueue.pop_front();
      reader_events_[kReplan].Set();
      *moved = true;
      return;
    }
    const LONG ahead = Ahead();
    if (ahead + size > room) return;  // not yet: it waits for the scroll to free room
    const LONG line = Mod(int64_t{m_lCurrentLine} + ahead, L);
    if (e.cookie) {
      std::lock_guard lock(m_csNotifyMap);
      auto it = m_NotifyMap.find(e.cookie);
      if (it != m_NotifyMap.end()) it->second.line = crawl ? line : line - line % 2;
    }
    LONG at = line, left = size;
    while (left > 0) {
      const LONG n = std::min(L - at, left);
      if (crawl) {
        qz::ChainIfFailed(InternalCopyBits(at, 0, n, e.height, e.graphic.Get(), e.sourceX, e.sourceY, 0), ctx,
                          u"InternalCopyBits");
        e.sourceX += n;
      } else {
        qz::ChainIfFailed(InternalCopyBits(0, at, e.width, n, e.graphic.Get(), e.sourceX, e.sourceY, 0), ctx,
                          u"InternalCopyBits");
        FlickerFilterPart(at, n, e.width);
        e.sourceY += n;
      }
      left -= n;
      at = 0;
    }
    if (e.cookie) {
      std::lock_guard lock(m_csPendingCookies);
      m_PendingCookies.push_back(e.cookie);
    }
    m_GraphicQueue.pop_front();
    m_lWriteLine = Mod(int64_t{line} + size, L);
    reader_events_[kReplan].Set();
    *moved = true;
  });
  if (FAILED(hr) && !m_GraphicQueue.empty()) {
    // A graphic that cannot be copied does not block the queue.
    CQZErrorInfoKeeper keep;
    m_GraphicQueue.pop_front();
  }
  return hr;
}

void CoQZSTBGraphic::FlickerFilterPart(LONG line, LONG lines, LONG width) {
  CQZMethodContext ctx(kClassInfo.clsid, u"ScrollBufferNeedsVertData");
  if (WriterRunStatus() == 4 && !card_asked_) {
    card_asked_ = true;
    filter_on_ = false;
  }
  if (!card_asked_) {
    if (qz::ComPtr<IQZSTBCard> card = m_pSTBCard) {
      LONG on = 0;
      const HRESULT hr = card->GetFlickerFilter(&on);
      // A failed question fails the fill; the next fill asks again.
      qz::ChainIfFailed(hr, card.Get(), IID_IQZSTBCard, ctx, u"GetFlickerFilter from QZSTBCard");
      filter_on_ = on != 0;
    }
    card_asked_ = true;
  }
  if (!filter_on_) {
    if (restart_count_ != 0) ResetRestartCount();
    return;
  }
  if (!m_bTallView) return;  // a short view is never filtered
  const LONG L = m_lBufferLines;
  // The band starts one line above the part; for a part at line 0 that line is the buffer's last, filtered on
  // its own, so no band runs past the surface's end.
  HRESULT hr = S_OK;
  if (line == 0) {
    hr = FlickerFilter(0, L - 1, width, 1, 0);
    if (SUCCEEDED(hr)) hr = FlickerFilter(0, 0, width, lines, 0);
  } else {
    hr = FlickerFilter(0, line - 1, width, lines, 0);
  }
  if (FAILED(hr)) {
    qz::LogIfFailed(hr, ctx, u"FlickerFilter");
    qz::LogIfFailed(HandleFlickerFilterError(), ctx, u"HandleFlickerFilterError");
    return;
  }
  if (restart_count_ != 0 && restarts_enabled_) ResetRestartCount();
}

// ---- the reader's side -----------------------------------------------------------------------------------------

HRESULT CoQZSTBGraphic::ReadScrollInfo(SurfaceExtDesc* pDesc) {
  CQZMethodContext ctx(kClassInfo.clsid, u"ReadScrollInfo");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, pDesc, u"pDesc");
    *pDesc = SurfaceExtDesc{};
    pDesc->dwSize = 44;
    qz::ChainIfFailed(GetSurfaceDescExt(pDesc), ctx, u"GetSurfaceDescExt");
    m_lCurrentLine = pDesc->lCurrentLine;
    m_lNotifyLine = pDesc->lCurrentLine;
  });
}

// Tells the graphic's sink (and in a tall view the header's) that the scroll has come to it; the sink's
// answer whether the scroll stops there.
LONG CoQZSTBGraphic::NotifyScrolledIn(const CQZMethodContext& ctx, DWORD cookie, const NotifyEntry& e) {
  LONG stop = 1;  // a sink that fails before it answers stops the scroll
  if (m_bTallView) {
    if (qz::ComPtr<IQZEventScrollNotification2> header = HeaderSink()) {
      qz::LogIfFailed(header->NotifyHeaderScrollIn(cookie), header.Get(), ctx, u"NotifyHeaderScrollIn");
    }
  }
  qz::ComPtr<IQZEventScrollNotification3> extended;
  if (SUCCEEDED(e.sink->QueryInterface(&extended)) &&
      extended) {
    const POINT at = m_bCrawl ? POINT{e.line, 0} : POINT{0, e.line};
    qz::LogIfFailed(extended->NotifyEventEx(OwnKey(), cookie, at, &stop), extended.Get(), ctx, u"NotifyEventEx");
  } else {
    qz::LogIfFailed(e.sink->Notify(cookie, &stop), e.sink.Get(), ctx, u"NotifyEvent");
  }
  return stop;
}

HRESULT CoQZSTBGraphic::ScrollEvent(bool bAtEnd, bool, bool bReadInfo) {
  CQZMethodContext ctx(kClassInfo.clsid, u"ScrollEvent");
  return qz::FunctionFrame(ctx, [&] {
    const LONG L = m_lBufferLines;
    if (L <= 0) {
      if (!no_view_logged_.exchange(true)) {
        qz::ErrorItem(ctx, qz::kMsgPreconditionNotMet, E_FAIL, u"No view: SetViewSize first").Log();
      }
      return;
    }
    const bool even = m_sScrollInterval % 2 == 0;
    const auto front = [&] {
      std::lock_guard lock(m_csPendingCookies);
      return m_PendingCookies.empty() ? DWORD{0} : m_PendingCookies.front();
    };
    const auto entryLine = [&](DWORD cookie, NotifyEntry* out) {
      std::lock_guard lock(m_csNotifyMap);
      auto it = m_NotifyMap.find(cookie);
      if (it == m_NotifyMap.end()) return false;
      if (out) *out = it->second;
      return true;
    };
    // 1. Where the scroll is.
    bool atEnd = bAtEnd, reached = true;
    if (bReadInfo) {
      SurfaceExtDesc record{};
      if (FAILED(ReadScrollInfo(&record))) {
        qz::LogIfFailed(E_FAIL, ctx, u"ReadScrollInfo");
        record = SurfaceExtDesc{};
      }
      const LONG cur = record.lCurrentLine;
      atEnd = record.lScrollInterval == 0 || record.lEndLine == cur || (even && record.lEndLine == cur + 1);
      reached = false;
      for (DWORD cookie = front(); cookie; cookie = front()) {
        NotifyEntry e;
        if (entryLine(cookie, &e)) {
          reached = e.line == cur || (even && e.line == cur + 1);
          break;
        }
        LogMissed(ctx, u"LOCATE: Cookie not found in Notify Map", cookie);
        std::lock_guard lock(m_csPendingCookies);
        if (!m_PendingCookies.empty() && m_PendingCookies.front() == cookie) m_PendingCookies.pop_front();
      }
    } else {
      m_lCurrentLine = m_lNotifyLine.load();
    }
    // 2. The graphics the scroll has come to. A standing buffer comes to none: a strip at the line it stands on
    // is heard once it starts. So a header buffer that stands empty when a set's first header strip is written
    // at its line tells no one, until the body's scroll comes up to that strip and starts it.
    if (!m_bScrollOn) reached = false;
    for (DWORD cookie = front(); reached && cookie; cookie = front()) {
      NotifyEntry e;
      if (!entryLine(cookie, &e)) break;
      if (m_bShortView) {
        std::lock_guard lock(g_headerSinkMutex);
        if (!g_pHeaderScrollSink) {
          const HRESULT hr = e.sink->QueryInterface(&g_pHeaderScrollSink);
          if (FAILED(hr)) {
            qz::ErrorItem(ctx, qz::kMsgQueryInterface, hr, u"Getting IQZEventScrollNotification2 Object")
                .Param(u"IID", IID_IQZEventScrollNotification2)
                .Log();
          }
        }
      }
      const LONG cur = m_lCurrentLine;
      reached = e.line == cur || (even && e.line == cur + 1);
      if (!reached) break;
      {
        std::lock_guard lock(m_csPendingCookies);
        if (!m_PendingCookies.empty() && m_PendingCookies.front() == cookie) m_PendingCookies.pop_front();
      }
      {
        std::lock_guard lock(m_csNotifyMap);
        if (!m_NotifyMap.erase(cookie)) LogMissed(ctx, u"DELETE: Cookie not found in Notify Map", cookie);
      }
      const LONG stop = NotifyScrolledIn(ctx, cookie, e);
      if (e.missed == 0 && stop) {
        m_bScrollOn = false;
        atEnd = true;
      }
    }
    // 3. The plan.
    const LONG cur = m_lCurrentLine;
    const LONG ahead = Ahead();
    SurfaceExtDesc rec{};
    rec.dwSize = 44;
    rec.dwFlags = 8 | (m_bCrawl ? 2u : 1u) | (atEnd || reached ? 4u : 0u);
    rec.lEndLine = -1;
    rec.lCurrentLine = cur;
    rec.lReserved6 = -1;
    rec.lNotifyLine = -1;
    rec.lScrollInterval = m_sScrollInterval;
    rec.lScrollStep = m_sScrollStep;
    LONG offset2 = ahead, offset1 = ahead > kFarAhead ? Mod(kWakeAhead, L) : ahead;
    HANDLE event2 = reader_events_[kNotify3].Get();
    HANDLE event1 = ahead > kFarAhead ? reader_events_[kNotify2].Get() : event2;
    if (const DWORD cookie = front()) {
      NotifyEntry e;
      if (entryLine(cookie, &e)) {
        const LONG d = Mod(int64_t{e.line} - cur, L);
        bool firstMoved = false;
        if (d < offset1) {
          offset1 = d;
          event1 = reader_events_[kNotify4].Get();
          firstMoved = true;
        }
        if (d < offset2) {
          offset2 = d;
          event2 = firstMoved ? reader_events_[kNotify5].Get() : reader_events_[kNotify3].Get();
        }
      }
    }
    if (!m_bCrawl && even) {
      if (Mod(int64_t{cur} + offset1, L) % 2) offset1 = Mod(int64_t{offset1} - 1, L);
      if (Mod(int64_t{cur} + offset2, L) % 2) offset2 = Mod(int64_t{offset2} - 1, L);
    }
    rec.lEndLine = Mod(int64_t{cur} + offset2, L);
    if (offset1 < offset2) {
      rec.lNotifyLine = Mod(int64_t{cur} + offset1, L);
      rec.hNotifyEvent = event1;
    } else {
      rec.lNotifyLine = rec.lEndLine;
      rec.hNotifyEvent = event2;
    }
    m_lNotifyLine = rec.lNotifyLine;
    planned_from_ = rec.lCurrentLine;
    planned_end_ = rec.hNotifyEvent == reader_events_[kNotify3].Get() ? rec.lEndLine : -1;
    writer_fill_.Set();
    if (m_bScrollOn) {
      m_bScrollActive = true;
    } else {
      rec.lScrollInterval = rec.lScrollStep = 0;
      if (even && rec.lCurrentLine % 2) {
        rec.lCurrentLine += 1;
        rec.dwFlags |= 4;
      }
      m_bScrollActive = false;
    }
    qz::ChainIfFailed(UpdateOverlay(&rec), ctx, u"UpdateOverlay");
  });
}

bool CoQZSTBGraphic::WokenAtPlannedLine() {
  SurfaceExtDesc record{};
  record.dwSize = 44;
  if (FAILED(GetSurfaceDescExt(&record))) return true;  // cannot tell: taken as the kit's word
  const LONG L = m_lBufferLines, from = planned_from_;
  return Mod(int64_t{record.lCurrentLine} - from, L) >= Mod(int64_t{m_lNotifyLine} - from, L);
}

// ---- the threads ---------------------------------------------------------------------------------------------------

DWORD CoQZSTBGraphic::RunReaderThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunReaderThread");
  (void)qz::FunctionFrame(ctx, [&] {
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL)) {
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    }
    const CQZWaitHandles handles{StopEvent(QZ_READER_THREAD),    reader_events_[kNotify2].Get(),
                                 reader_events_[kNotify3].Get(), reader_events_[kNotify4].Get(),
                                 reader_events_[kNotify5].Get(), reader_events_[kReplanRead].Get(),
                                 reader_events_[kReplan].Get(),  reader_events_[kStop].Get(),
                                 reader_events_[kStart].Get()};
    for (;;) {
      const int fired = handles.Wait(kThreadWaitMs);
      HRESULT hr = S_OK;
      switch (fired) {
        case 0:
          return;
        case 1:
        case 2:
        case 3:
        case 4:
          if (WokenAtPlannedLine()) hr = ScrollEvent(fired % 2 == 0, fired > 2, false);
          break;
        case 5: hr = ScrollEvent(true, true, true); break;
        case 6:
          // While the scroll moves, a plan that wakes only at its end would halt the kit there although a fill
          // has written more since: plan on at once, from where the kit is.
          if (!m_bScrollActive || (planned_end_ >= 0 && planned_end_ != m_lWriteLine)) {
            hr = ScrollEvent(true, true, true);
          }
          break;
        case 7:
        case 8:
          m_bScrollOn = scroll_request_.load();
          reader_events_[kReplanRead].Set();
          break;
        case -1: hr = ScrollEvent(true, true, true); break;
        default:
          if (GetLastError() != ERROR_SUCCESS) {
            qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Throw();
          }
          break;
      }
      if (FAILED(hr)) qz::LogIfFailed(hr, ctx, u"ReaderScrollEvent");
    }
  });
  return 0;
}

DWORD CoQZSTBGraphic::RunWriterThread() {
  CQZMethodContext ctx(kClassInfo.clsid, u"RunWriterThread");
  (void)qz::FunctionFrame(ctx, [&] {
    qz::ChainIfFailed(SetWriterThreadRunStatus(0), ctx, u"SetWriterThreadRunStatus");
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL)) {
      qz::ErrorItem(ctx, qz::kMsgSetThreadPriority, qz::HResultFromLastError(), u"Set Thread Priority").Log();
    }
    ReadFlickerSettings();
    const CQZWaitHandles handles{StopEvent(QZ_WRITER_THREAD), writer_fill_.Get(), writer_new_data_.Get()};
    for (;;) {
      const int fired = handles.Wait(kThreadWaitMs);
      if (fired == 0) return;
      if (fired == 1) qz::LogIfFailed(ScrollBufferNeedsData(), ctx, u"ScrollBufferNeedsData");
      if (fired == 2) qz::LogIfFailed(NewQZGraphicData(), ctx, u"NewQZGraphicData");
      if (fired == -1) {
        LONG unused = 0;
        (void)GetBufferQueueLines(&unused);
      }
      if (fired == -2) {
        if (GetLastError() != ERROR_SUCCESS) {
          qz::ErrorItem(ctx, qz::kMsgSystemCall, qz::HResultFromLastError(), u"WaitForMultipleObjects").Throw();
        }
      }
    }
  });
  return 0;
}

void qz::stb::ResetWriterRunStatusForTests() { g_lWriterRunStatus = 0; }
LONG qz::stb::WriterRunStatusForTests() { return g_lWriterRunStatus.load(); }
