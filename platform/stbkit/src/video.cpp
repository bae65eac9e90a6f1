// The board's decoder, video ports and external input (stbkit/mpeg.h), decoding with FFmpeg.
#include "video.h"

#include "base/clock.h"
#include "base/paths.h"
#include "com/object.h"
#include "com/timeconv.h"
#include "compose.h"
#include "fonts/fonts.h"
#include "kernel/event.h"
#include "kernel/handle.h"
#include "kernel/wait.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <deque>
#include <mutex>
#include <thread>

namespace qz::stbkit::detail {
namespace {

constexpr DWORD kWidth = 720;
constexpr DWORD kHeight = 480;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;
constexpr DWORD kMaxNotifications = 63;
constexpr DWORD kOldPortDescSize = 72;
constexpr DWORD kOldPortInfoSize = 64;
constexpr DWORD kParkingLines = 15;  // the raster's lines above the visible area, where a hidden port is parked

// ---- reading a clip --------------------------------------------------------------------------------------
// One MPEG-2 program stream opened with libavformat, decoded frame by frame with libavcodec and converted to
// the board's 720 x 480 0xAARRGGBB pixels with libswscale.
class ClipReader {
 public:
  ~ClipReader() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }

  // STB_OK, or STB_ERR_FILE_FORMAT for a file that does not open or is not MPEG-2 video in a program stream.
  static RURER_RESULT Open(const std::string& path, std::unique_ptr<ClipReader>* out) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto reader = std::unique_ptr<ClipReader>(new ClipReader);
    // The name comes from a playlist: a named pipe, device or link there is no clip. libavformat reads the
    // file opened here, through the descriptor's own name, so what it reads is what was checked.
    int fd = -1;
    if (FAILED(qz::OpenDataFile(path, O_RDONLY, 0, &fd))) return STB_ERR_FILE_FORMAT;
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    const int opened = avformat_open_input(&reader->format_, held.c_str(), nullptr, nullptr);
    ::close(fd);
    if (opened < 0) return STB_ERR_FILE_FORMAT;
    if (std::strcmp(reader->format_->iformat->name, "mpeg") != 0) return STB_ERR_FILE_FORMAT;
    if (avformat_find_stream_info(reader->format_, nullptr) < 0) return STB_ERR_FILE_FORMAT;
    const int index = av_find_best_stream(reader->format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return STB_ERR_FILE_FORMAT;
    const AVCodecParameters* par = reader->format_->streams[index]->codecpar;
    if (par->codec_id != AV_CODEC_ID_MPEG2VIDEO) return STB_ERR_FILE_FORMAT;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) return STB_ERR_FILE_FORMAT;
    reader->codec_ = avcodec_alloc_context3(codec);
    if (!reader->codec_ || avcodec_parameters_to_context(reader->codec_, par) < 0) return STB_ERR_FILE_FORMAT;
    reader->codec_->thread_count = 1;
    // A damaged picture is an error of the stream, not something to conceal.
    reader->codec_->err_recognition = AV_EF_EXPLODE | AV_EF_BITSTREAM | AV_EF_BUFFER;
    if (avcodec_open2(reader->codec_, codec, nullptr) < 0) return STB_ERR_FILE_FORMAT;
    reader->frame_ = av_frame_alloc();
    reader->packet_ = av_packet_alloc();
    if (!reader->frame_ || !reader->packet_) return STB_ERR_FILE_FORMAT;
    reader->stream_ = index;
    *out = std::move(reader);
    return STB_OK;
  }

  // The next frame into Frame(): 1 a frame, 0 the end of the file, -1 a frame that cannot be decoded.
  int Next() {
    for (;;) {
      int r = avcodec_receive_frame(codec_, frame_);
      if (r == 0) {
        if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) return -1;
        return 1;
      }
      if (r == AVERROR_EOF) return 0;
      if (r != AVERROR(EAGAIN)) return -1;
      if (drained_) return 0;
      r = av_read_frame(format_, packet_);
      if (r == AVERROR_EOF) {
        drained_ = true;
        if (avcodec_send_packet(codec_, nullptr) < 0) return 0;
        continue;
      }
      if (r < 0) return -1;
      if (packet_->stream_index != stream_) {
        av_packet_unref(packet_);
        continue;
      }
      r = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (r < 0 && r != AVERROR(EAGAIN)) return -1;
    }
  }

  // The last frame of Next as board pixels.
  bool Convert(std::vector<DWORD>* out) {
    sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, static_cast<AVPixelFormat>(frame_->format),
                                static_cast<int>(kWidth), static_cast<int>(kHeight), AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!sws_) return false;
    out->resize(kPixels);
    uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out->data()), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(kWidth * 4), 0, 0, 0};
    // A picture without alpha comes out opaque (alpha 0xFF).
    sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    return true;
  }

 private:
  ClipReader() = default;

  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  int stream_ = -1;
  bool drained_ = false;
};

// ---- streams -------------------------------------------------------------------------------------------------
struct Stream {
  DWORD handle = 0;
  DWORD channel = 0;
  STBTPlayParams params{};
  DWORD state = STB_STATE_PAUSED;
  std::unique_ptr<ClipReader> reader;
  int ahead = 0;             // the outcome of decoding the next frame to show (1 ready, 0 end, -1 error)
  uint64_t fileFrame = 0;    // file frames decoded so far (the next frame's number is fileFrame - 1)
  uint64_t shownFile = 0;    // the file frame shown
  bool started = false;      // has shown a frame
  bool scheduled = false;    // starts (or resumes) at startAt
  uint64_t startAt = 0;      // a frame boundary (even vertical)
  uint64_t base = 0;         // frames shown at vertical v: (v - base) / 2 + 1
  uint64_t startingVertical = 0;
  DWORD shown = 0;           // frames shown since the start
  uint64_t startedOrder = 0;  // order of starts, for the current stream
  std::vector<DWORD> notify;  // frames still to report
  ComPtr<IDecoderNotifySink> sink;
  std::vector<DWORD> pixels;  // the shown frame as board pixels
  bool pixelsValid = false;
  bool pictureWanted = true;  // play modes 0 and 1
};

struct Report {
  ComPtr<IDecoderNotifySink> sink;
  bool notify = false;
  DWORD handle = 0;
  DWORD value = 0;
  STBTDecoderStatus status{};
};

struct Port {
  bool created = false;
  bool shown = false;
  DDVIDEOPORTINFO info{};
  uint32_t updates = 0;
};

struct FailureOf {
  RURER_RESULT result = STB_OK;
  int count = 0;
};

// Kept for the life of the process: a presenting thread may compose until the kit's threads stop at exit.
const std::vector<DWORD>& Black() {
  static const std::vector<DWORD>* const black = new std::vector<DWORD>(kPixels, 0xFF000000u);
  return *black;
}

}  // namespace

class VideoEngine {
 public:
  explicit VideoEngine(BoardState& board) : board_(board) {
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (wake_) thread_ = std::thread([this] { Run(); });
  }
  ~VideoEngine() {
    StopThread();
    if (wake_) CloseHandle(wake_);
  }
  VideoEngine(const VideoEngine&) = delete;
  VideoEngine& operator=(const VideoEngine&) = delete;

  // Stops the callback thread; no report is delivered after it.
  void StopThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    SetEvent(wake_);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // ---- the decoder ---------------------------------------------------------------------------------------
  RURER_RESULT Play(const char* path, STBTPlayParams* params, DWORD* handle, IUnknown* callback) {
    if (!path || !params || !handle) return STB_ERR_BAD_PARAMETER;
    std::unique_lock lock(mutex_);
    // No report goes out while a Play runs: the caller stores the handle it returns before the first report
    // on that stream can reach it.
    ++plays_;
    struct Done {
      VideoEngine* engine;
      std::unique_lock<std::mutex>& lock;
      ~Done() {
        if (!lock.owns_lock()) lock.lock();
        --engine->plays_;
        engine->Wake();
      }
    } done{this, lock};
    if (RURER_RESULT r; Injected(DecoderCall::kPlay, &r)) return r;
    CatchUp(Vertical());
    // A channel whose stream is stopped (or that has none), the older first.
    int channel = -1;
    for (int c = 0; c < 2; ++c) {
      const Stream* s = channels_[c].get();
      if (s && s->state != STB_STATE_STOPPED) continue;
      if (channel < 0 || (s ? s->handle : 0) < (channels_[channel] ? channels_[channel]->handle : 0)) channel = c;
    }
    if (channel < 0) return STB_ERR_CHAN_NOT_READY;
    std::string file(path);
    lock.unlock();  // opening and the first decode run without the lock
    auto stream = std::make_unique<Stream>();
    RURER_RESULT r = ClipReader::Open(file, &stream->reader);
    if (r != STB_OK) return r;
    stream->params = *params;
    stream->pictureWanted = params->dwPlayMode != 2;
    // Decode ahead to the start frame.
    for (;;) {
      stream->ahead = stream->reader->Next();
      if (stream->ahead != 1) break;
      if (++stream->fileFrame > params->dwStartFrame) break;
    }
    if (stream->ahead == 1 && PastStop(*stream)) stream->ahead = 0;
    if (callback) (void)callback->QueryInterface(&stream->sink);
    lock.lock();
    if (stopping_) return STB_ERR_CHAN_NOT_READY;
    const uint64_t v = Vertical();
    CatchUp(v);
    // Another Play may have taken the channel meanwhile.
    if (channels_[channel] && channels_[channel]->state != STB_STATE_STOPPED) {
      channel = 1 - channel;
      if (channels_[channel] && channels_[channel]->state != STB_STATE_STOPPED) return STB_ERR_CHAN_NOT_READY;
    }
    stream->handle = ++nextHandle_;
    stream->channel = static_cast<DWORD>(channel);
    *handle = stream->handle;
    Stream& s = *stream;
    channels_[channel] = std::move(stream);
    const DWORD mode = params->dwStartMode;
    if (mode == STB_START_PAUSED) {
      s.state = STB_STATE_PAUSED;
    } else {
      s.state = STB_STATE_PLAY_PENDING;
      s.scheduled = true;
      const uint64_t next = NextBoundary(v);
      s.startAt = next;
      if (mode == STB_START_AT_VERTICAL && params->dwStartVertical > v) {
        s.startAt = (uint64_t{params->dwStartVertical} + 1) & ~uint64_t{1};
      }
      s.base = s.startAt;
    }
    QueueStatus(s, v);
    Wake();
    return STB_OK;
  }

  RURER_RESULT GetStatus(DWORD handle, STBTDecoderStatus* status) {
    if (!status) return STB_ERR_BAD_PARAMETER;
    std::lock_guard lock(mutex_);
    if (RURER_RESULT r; Injected(DecoderCall::kGetStatus, &r)) return r;
    const uint64_t v = Vertical();
    CatchUp(v);
    Stream* s = Find(handle);
    if (!s) return STB_ERR_UNKNOWN_HANDLE;
    *status = StatusOf(*s, v);
    return STB_OK;
  }

  RURER_RESULT NotifyAt(DWORD handle, DWORD* frames, DWORD count, IUnknown* callback) {
    if ((count && !frames) || count > kMaxNotifications) return STB_ERR_BAD_PARAMETER;
    std::lock_guard lock(mutex_);
    if (RURER_RESULT r; Injected(DecoderCall::kNotifyAt, &r)) return r;
    CatchUp(Vertical());
    Stream* s = Find(handle);
    if (!s) return STB_ERR_UNKNOWN_HANDLE;
    s->notify.assign(frames, frames + count);
    // Frames already shown are not reported.
    std::erase_if(s->notify, [&](DWORD f) { return s->started && f <= s->shown; });
    if (callback) {
      ComPtr<IDecoderNotifySink> sink;
      if (SUCCEEDED(callback->QueryInterface(&sink))) {
        s->sink = std::move(sink);
      }
    }
    return STB_OK;
  }

  RURER_RESULT Pause(DWORD handle) {
    std::lock_guard lock(mutex_);
    if (RURER_RESULT r; Injected(DecoderCall::kPause, &r)) return r;
    const uint64_t v = Vertical();
    CatchUp(v);
    Stream* s = Find(handle);
    if (!s) return STB_ERR_UNKNOWN_HANDLE;
    if (s->state != STB_STATE_PLAYING) return STB_ERR_INVALID_STATE;
    s->state = STB_STATE_PAUSED;
    QueueStatus(*s, v);
    Wake();
    return STB_OK;
  }

  RURER_RESULT Resume(DWORD handle) {
    std::lock_guard lock(mutex_);
    if (RURER_RESULT r; Injected(DecoderCall::kResume, &r)) return r;
    const uint64_t v = Vertical();
    CatchUp(v);
    Stream* s = Find(handle);
    if (!s) return STB_ERR_UNKNOWN_HANDLE;
    if (s->state != STB_STATE_PAUSED) return STB_ERR_INVALID_STATE;
    s->state = STB_STATE_RESUME_REQUESTED;
    s->scheduled = true;
    s->startAt = NextBoundary(v);
    s->base = s->startAt - 2 * uint64_t{s->shown};
    Wake();
    return STB_OK;
  }

  RURER_RESULT Stop(DWORD handle) {
    std::lock_guard lock(mutex_);
    if (RURER_RESULT r; Injected(DecoderCall::kStop, &r)) return r;
    const uint64_t v = Vertical();
    CatchUp(v);
    Stream* s = Find(handle);
    if (!s) return STB_ERR_UNKNOWN_HANDLE;
    if (s->state != STB_STATE_STOPPED) End(*s, STB_STATE_STOPPED, v);
    Wake();
    return STB_OK;
  }

  bool ReportsPending() {
    std::lock_guard lock(mutex_);
    return delivering_ || !reports_.empty();
  }

  void FailNext(DecoderCall call, RURER_RESULT result, int count) {
    std::lock_guard lock(mutex_);
    failures_[static_cast<size_t>(call)] = FailureOf{result, count};
  }

  // ---- video ports ---------------------------------------------------------------------------------------
  HRESULT SetSource(DWORD port, DWORD source) {
    if (port > 1 || source > 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    sources_[port] = source;
    return S_OK;
  }

  HRESULT CreatePort(DWORD id) {
    if (id > 1) return DDERR_INVALIDPARAMS;
    std::lock_guard lock(mutex_);
    ports_[id].created = true;
    return DD_OK;
  }
  HRESULT PlacePort(DWORD id, const DDVIDEOPORTINFO* info, bool update) {
    if (!info || (info->dwSize != sizeof(DDVIDEOPORTINFO) && info->dwSize != kOldPortInfoSize)) {
      return DDERR_INVALIDPARAMS;
    }
    if (info->dwVPFlags & ~(DDVP_CROP | DDVP_PRESCALE)) return DDERR_INVALIDPARAMS;
    std::lock_guard lock(mutex_);
    Port& p = ports_[id];
    p.info = *info;
    p.info.lpddpfInputFormat = p.info.lpddpfVBIInputFormat = p.info.lpddpfVBIOutputFormat = nullptr;
    p.shown = true;
    if (update) ++p.updates;
    return DD_OK;
  }
  HRESULT StopPort(DWORD id) {
    std::lock_guard lock(mutex_);
    ports_[id].shown = false;
    return DD_OK;
  }

  VideoPortSnapshot PortSnapshot(DWORD id) {
    VideoPortSnapshot snap;
    if (id > 1) return snap;
    std::lock_guard lock(mutex_);
    const Port& p = ports_[id];
    snap.created = p.created;
    snap.shown = p.shown;
    snap.source = sources_[ControlPortOf(id)];
    snap.info = p.info;
    snap.updates = p.updates;
    return snap;
  }

  // How many video ports EnumVideoPorts reports (IDs from 0).
  void SetReportedPorts(DWORD count) {
    std::lock_guard lock(mutex_);
    reportedPorts_ = std::min<DWORD>(count, 2);
  }
  DWORD ReportedPorts() {
    std::lock_guard lock(mutex_);
    return reportedPorts_;
  }

  void SetExternalClip(const std::string& path) {
    std::lock_guard lock(mutex_);
    externalPath_ = path;
    external_.reset();
    externalBase_ = Vertical();
  }

  std::vector<DWORD> Picture(DWORD source) {
    std::lock_guard lock(mutex_);
    const uint64_t v = Vertical();
    CatchUp(v);
    return *PictureLocked(source, v);
  }

  void DrawPorts(uint32_t* frame, DWORD width, DWORD height, const RowCover* cover, std::vector<RECT>* drawn) {
    std::lock_guard lock(mutex_);
    if (!ports_[0].shown && !ports_[1].shown) return;
    const uint64_t v = Vertical();
    CatchUp(v);
    for (DWORD id = 0; id < 2; ++id) {
      const Port& p = ports_[id];
      if (!p.shown) continue;
      const std::vector<DWORD>* picture = PictureLocked(sources_[ControlPortOf(id)], v);
      const DDVIDEOPORTINFO& info = p.info;
      RECT crop{0, 0, static_cast<LONG>(kWidth), static_cast<LONG>(kHeight)};
      if (info.dwVPFlags & DDVP_CROP) {
        crop.left = std::clamp<LONG>(info.rCrop.left, 0, kWidth);
        crop.top = std::clamp<LONG>(info.rCrop.top, 0, kHeight);
        crop.right = std::clamp<LONG>(info.rCrop.right, 0, kWidth);
        crop.bottom = std::clamp<LONG>(info.rCrop.bottom, 0, kHeight);
      }
      Placement place;
      place.sl = crop.left;
      place.st = crop.top;
      place.sw = crop.right - crop.left;
      place.sh = crop.bottom - crop.top;
      place.dl = static_cast<LONG>(info.dwOriginX);
      place.dt = static_cast<LONG>(info.dwOriginY);
      place.dw = place.sw;
      place.dh = place.sh;
      if (id == 1 && (info.dwVPFlags & DDVP_PRESCALE) && info.dwPrescaleWidth && info.dwPrescaleHeight) {
        place.dw = static_cast<LONG>(info.dwPrescaleWidth);
        place.dh = static_cast<LONG>(info.dwPrescaleHeight);
      }
      place.blend = false;
      if (Parked(place)) continue;
      DrawLayer(frame, width, height, picture->data(), kWidth, place, cover);
      if (const RECT r = DrawnRect(place, width, height); r.right > r.left) drawn->push_back(r);
    }
  }

  void DrawExternal(uint32_t* frame, DWORD width, DWORD height) {
    std::lock_guard lock(mutex_);
    const std::vector<DWORD>* picture = PictureLocked(1, Vertical());
    Placement place;
    place.sw = place.dw = static_cast<LONG>(kWidth);
    place.sh = place.dh = static_cast<LONG>(kHeight);
    place.blend = false;
    DrawLayer(frame, width, height, picture->data(), kWidth, place);
  }

  // The board's vertical now.
  uint64_t Vertical() {
    std::lock_guard lock(board_.mutex);
    return board_.VerticalsLocked(qz::MonotonicNanos());
  }

 private:
  static DWORD ControlPortOf(DWORD id) { return id == 1 ? 0 : 1; }
  // A port placed wholly within the raster's first kParkingLines lines is parked there, outside the visible
  // area: it is not seen, and those lines show what lies under the ports.
  static bool Parked(const Placement& place) {
    return place.dt >= 0 && place.dt + std::max<LONG>(place.dh, 0) <= static_cast<LONG>(kParkingLines);
  }
  static uint64_t NextBoundary(uint64_t v) { return (v / 2 + 1) * 2; }
  static bool PastStop(const Stream& s) {
    return s.params.dwStopFrame != 0xFFFFFFFFu && s.fileFrame - 1 > s.params.dwStopFrame;
  }

  bool Injected(DecoderCall call, RURER_RESULT* result) {
    FailureOf& f = failures_[static_cast<size_t>(call)];
    if (f.count <= 0) return false;
    --f.count;
    *result = f.result;
    return true;
  }

  Stream* Find(DWORD handle) {
    if (handle == 0) return Current();
    for (auto& c : channels_) {
      if (c && c->handle == handle) return c.get();
    }
    return nullptr;
  }

  // The stream that plays, or was paused while playing; else the newest.
  Stream* Current() {
    Stream* best = nullptr;
    for (auto& c : channels_) {
      if (!c || !c->started || (c->state != STB_STATE_PLAYING && c->state != STB_STATE_PAUSED &&
                                c->state != STB_STATE_RESUME_REQUESTED)) {
        continue;
      }
      if (!best || c->startedOrder > best->startedOrder) best = c.get();
    }
    if (best) return best;
    for (auto& c : channels_) {
      if (c && (!best || c->handle > best->handle)) best = c.get();
    }
    return best;
  }

  STBTDecoderStatus StatusOf(const Stream& s, uint64_t v) const {
    STBTDecoderStatus st{};
    st.dwState = s.state;
    st.dwStream = s.handle;
    st.dwChannel = s.channel;
    st.dwPlayMode = s.params.dwPlayMode;
    st.dwStartMode = s.params.dwStartMode;
    st.dwFramesShown = s.shown;
    st.dwFileFrames = static_cast<DWORD>(s.fileFrame);
    st.dwStartFrame = s.params.dwStartFrame;
    st.dwStopFrame = s.params.dwStopFrame;
    st.dwNotifications = static_cast<DWORD>(s.notify.size());
    st.dwOffset = static_cast<DWORD>(s.shownFile);
    st.dwStartingVertical = static_cast<DWORD>(s.startingVertical);
    st.dwCurrentVertical = static_cast<DWORD>(v);
    return st;
  }

  void QueueStatus(const Stream& s, uint64_t v) {
    if (!s.sink) return;
    Report r;
    r.sink = s.sink;
    r.handle = s.handle;
    r.status = StatusOf(s, v);
    reports_.push_back(std::move(r));
  }

  void End(Stream& s, DWORD state, uint64_t v) {
    s.state = state;
    s.scheduled = false;
    QueueStatus(s, v);
    if (state == STB_STATE_STOPPED) {
      s.sink = nullptr;
      s.reader.reset();
    }
  }

  // Shows the stream's next frame at vertical v (its decode-ahead frame), then decodes the one after.
  void ShowNext(Stream& s, uint64_t v) {
    if (s.ahead != 1) {
      End(s, s.ahead == 0 ? STB_STATE_STOPPED : STB_STATE_ERROR, v);
      return;
    }
    ++s.shown;
    s.shownFile = s.fileFrame - 1;
    s.pixelsValid = false;
    if (s.pictureWanted) {
      s.pixelsValid = s.reader->Convert(&s.pixels);
      auto it = std::find_if(s.notify.begin(), s.notify.end(), [&](DWORD f) { return f <= s.shown; });
      while (it != s.notify.end()) {
        Report r;
        r.sink = s.sink;
        r.notify = true;
        r.handle = s.handle;
        r.value = *it;
        if (r.sink) reports_.push_back(std::move(r));
        s.notify.erase(it);
        it = std::find_if(s.notify.begin(), s.notify.end(), [&](DWORD f) { return f <= s.shown; });
      }
    }
    s.ahead = s.reader->Next();
    if (s.ahead == 1) {
      ++s.fileFrame;
      if (PastStop(s)) s.ahead = 0;
    }
  }

  // Advances a playing stream to vertical v.
  void AdvanceTo(Stream& s, uint64_t v) {
    if (s.state != STB_STATE_PLAYING || v < s.base) return;
    const uint64_t target = (v - s.base) / 2 + 1;
    while (s.state == STB_STATE_PLAYING && s.shown < target) {
      ShowNext(s, s.base + 2 * uint64_t{s.shown});
    }
  }

  // Brings every stream to vertical v: starts in their order, each stopping the stream that played before.
  void CatchUp(uint64_t v) {
    for (;;) {
      Stream* next = nullptr;
      for (auto& c : channels_) {
        if (c && c->scheduled && c->startAt <= v && (!next || c->startAt < next->startAt)) next = c.get();
      }
      if (!next) break;
      const uint64_t at = next->startAt;
      for (auto& c : channels_) {
        if (c && c.get() != next) AdvanceTo(*c, at > 0 ? at - 1 : 0);
      }
      for (auto& c : channels_) {
        if (c && c.get() != next && c->started &&
            (c->state == STB_STATE_PLAYING || c->state == STB_STATE_PAUSED ||
             c->state == STB_STATE_RESUME_REQUESTED)) {
          End(*c, STB_STATE_STOPPED, at);
        }
      }
      next->scheduled = false;
      const bool first = !next->started;
      next->state = STB_STATE_PLAYING;
      if (first) {
        next->started = true;
        next->startingVertical = at;
      }
      next->startedOrder = ++starts_;
      QueueStatus(*next, at);
      if (first) ShowNext(*next, at);
    }
    for (auto& c : channels_) {
      if (c) AdvanceTo(*c, v);
    }
    if (!reports_.empty()) Wake();
  }

  const std::vector<DWORD>* PictureLocked(DWORD source, uint64_t v) {
    if (source == 0) {
      Stream* s = nullptr;
      for (auto& c : channels_) {
        if (c && c->started && c->pictureWanted &&
            (c->state == STB_STATE_PLAYING || c->state == STB_STATE_PAUSED ||
             c->state == STB_STATE_RESUME_REQUESTED) &&
            (!s || c->startedOrder > s->startedOrder)) {
          s = c.get();
        }
      }
      return s && s->pixelsValid ? &s->pixels : &Black();
    }
    {
      std::lock_guard lock(board_.mutex);
      if (board_.externalInput && board_.externalInput->size() == kPixels) {
        externalPixels_ = *board_.externalInput;
        return &externalPixels_;
      }
    }
    if (!externalPath_.empty() && ExternalClipAt(v)) return &externalPixels_;
    TestCard();
    return &externalPixels_;
  }

  // The configured clip in a loop: one frame each two fields since it was configured.
  bool ExternalClipAt(uint64_t v) {
    const uint64_t wanted = v >= externalBase_ ? (v - externalBase_) / 2 + 1 : 1;
    if (external_ && externalShown_ > wanted) external_.reset();
    for (int reopen = 0; reopen < 3;) {
      if (!external_) {
        if (ClipReader::Open(externalPath_, &external_) != STB_OK) return false;
        externalShown_ = 0;
        externalLoop_ = 0;
      }
      while (externalShown_ + externalLoop_ < wanted) {
        const int r = external_->Next();
        if (r != 1) break;
        ++externalShown_;
      }
      if (externalShown_ + externalLoop_ >= wanted && externalShown_ > 0) {
        return external_->Convert(&externalPixels_);
      }
      // The end (or a bad frame): start the clip again from here.
      const uint64_t loop = externalShown_ + externalLoop_;
      if (externalShown_ == 0) {
        ++reopen;
        external_.reset();
        continue;
      }
      external_.reset();
      if (ClipReader::Open(externalPath_, &external_) != STB_OK) return false;
      externalShown_ = 0;
      externalLoop_ = loop;
    }
    return false;
  }

  // "SATELLITE FEED" and the site's time (the zone TZ names, as every clock of the picture), dark on a light
  // panel over grey bars.
  void TestCard() {
    const uint64_t second = qz::WallTicks() / 10000000u;
    if (cardSecond_ == second && externalPixels_.size() == kPixels && cardShown_) return;
    cardSecond_ = second;
    cardShown_ = true;
    externalPixels_.assign(kPixels, 0xFF000000u);
    static constexpr std::array<DWORD, 7> kBars = {0xFFC0C0C0u, 0xFFC0C000u, 0xFF00C0C0u, 0xFF00C000u,
                                                   0xFFC000C0u, 0xFFC00000u, 0xFF0000C0u};
    for (DWORD y = 0; y < kHeight; ++y) {
      for (DWORD x = 0; x < kWidth; ++x) externalPixels_[y * kWidth + x] = kBars[x * kBars.size() / kWidth];
    }
    for (DWORD y = 150; y < 350; ++y) {
      std::fill_n(externalPixels_.begin() + y * kWidth + 60, kWidth - 120, 0xFFFFFFFFu);
    }
    const FILETIME utc = qz::TicksToFileTime(second * 10000000u);
    FILETIME local = utc;
    if (!FileTimeToLocalFileTime(&utc, &local)) local = utc;
    const uint64_t day = qz::FileTimeToTicks(local) / 10000000u % 86400u;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02u:%02u:%02u", static_cast<unsigned>(day / 3600),
                  static_cast<unsigned>(day / 60 % 60), static_cast<unsigned>(day % 60));
    DrawText(u"SATELLITE FEED", 230);
    std::u16string time;
    for (const char* c = clock; *c; ++c) time.push_back(static_cast<char16_t>(*c));
    DrawText(time, 310);
  }

  // One line of text centred on the test card, baseline at `baseline`.
  void DrawText(const std::u16string& text, LONG baseline) {
    if (!font_) {
      qz::fonts::FontRequest request;
      request.face_name = u"DejaVu Sans";
      request.height = 52;
      request.weight = 700;
      if (FAILED(qz::fonts::Font::Open(request, &font_))) return;
    }
    std::vector<qz::fonts::GlyphBitmap> glyphs(text.size());
    LONG width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      font_->RenderGlyph(text[i], &glyphs[i]);
      width += glyphs[i].cell_inc_x;
    }
    LONG pen = (static_cast<LONG>(kWidth) - width) / 2;
    for (const qz::fonts::GlyphBitmap& g : glyphs) {
      for (LONG row = 0; row < g.height; ++row) {
        const LONG y = baseline - g.origin_y + row;
        if (y < 0 || y >= static_cast<LONG>(kHeight)) continue;
        for (LONG col = 0; col < g.width; ++col) {
          const LONG x = pen + g.origin_x + col;
          if (x < 0 || x >= static_cast<LONG>(kWidth)) continue;
          const DWORD level = g.levels[static_cast<size_t>(row * g.width + col)];
          const DWORD grey = 255 - std::min<DWORD>(level, 64) * 255 / 64;
          DWORD& px = externalPixels_[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
          const DWORD old = px & 0xFF;
          const DWORD g8 = std::min(grey, old);
          px = 0xFF000000u | (g8 << 16) | (g8 << 8) | g8;
        }
      }
      pen += g.cell_inc_x;
    }
  }

  void Wake() {
    if (wake_) SetEvent(wake_);
  }

  // When the callback thread is to wake by itself: at the frame boundary after vertical v, the one it caught up
  // to, while a stream plays or waits for its start, else never (only when woken). Reckoned from v, not from the
  // clock now: a clock that moved on since the catch-up would otherwise have its thread sleep past a start or a
  // frame that fell between.
  uint64_t WakeAt(uint64_t v) {
    bool moving = false;
    for (auto& c : channels_) {
      if (c && (c->state == STB_STATE_PLAYING || c->scheduled)) moving = true;
    }
    if (!moving) return qz::kNoDeadline;
    std::lock_guard lock(board_.mutex);
    if (!board_.initialized) return qz::kNoDeadline;
    const uint64_t next = NextBoundary(v);
    // The time of vertical `next`: the first nanosecond at which VerticalsLocked reaches it.
    const unsigned __int128 nanos =
        board_.pal ? (static_cast<unsigned __int128>(next) * 1000000000u + 49) / 50
                   : (static_cast<unsigned __int128>(next) * 1001u * 1000000000u + 59999) / 60000;
    return board_.initNanos + static_cast<uint64_t>(nanos);
  }

  // The callback thread: follows the vertical clock and delivers the reports in order.
  void Run() {
    for (;;) {
      uint64_t wakeAt;
      std::deque<Report> reports;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        const uint64_t v = Vertical();
        CatchUp(v);
        if (plays_ == 0) reports.swap(reports_);
        wakeAt = plays_ > 0 ? qz::kNoDeadline : reports.empty() ? WakeAt(v) : 0;
        // Taken reports count as pending until delivered: marked before the lock goes, so no one sees the
        // queue empty while they are still on their way.
        if (!reports.empty()) delivering_ = true;
      }
      for (Report& r : reports) {
        if (r.notify) {
          (void)r.sink->NotifyAtStatus(r.handle, r.value);
        } else {
          (void)r.sink->PlayStatus(r.handle, &r.status);
        }
      }
      reports.clear();
      delivering_ = false;
      if (wakeAt != 0) (void)qz::WaitForSingleObjectUntil(wake_, wakeAt);
    }
  }

  BoardState& board_;
  std::mutex mutex_;
  bool stopping_ = false;                              // guarded by mutex_
  std::array<std::unique_ptr<Stream>, 2> channels_;    // guarded by mutex_
  DWORD nextHandle_ = 0;                               // guarded by mutex_
  uint64_t starts_ = 0;                                // guarded by mutex_
  int plays_ = 0;                                      // guarded by mutex_: Play calls running
  std::atomic<bool> delivering_{false};                // the callback thread is calling sinks
  std::deque<Report> reports_;                         // guarded by mutex_
  std::array<FailureOf, 6> failures_{};                // guarded by mutex_
  std::array<DWORD, 2> sources_{};                     // guarded by mutex_; by control port
  std::array<Port, 2> ports_{};                        // guarded by mutex_; by video port ID
  std::string externalPath_;                           // guarded by mutex_
  std::unique_ptr<ClipReader> external_;               // guarded by mutex_
  uint64_t externalBase_ = 0;                          // guarded by mutex_
  uint64_t externalShown_ = 0;                         // guarded by mutex_
  uint64_t externalLoop_ = 0;                          // guarded by mutex_
  std::vector<DWORD> externalPixels_;                  // guarded by mutex_
  uint64_t cardSecond_ = 0;                            // guarded by mutex_
  bool cardShown_ = false;                             // guarded by mutex_
  DWORD reportedPorts_ = 2;                            // guarded by mutex_
  std::unique_ptr<qz::fonts::Font> font_;              // guarded by mutex_
  HANDLE wake_ = nullptr;
  std::mutex threadMutex_;
  std::thread thread_;  // guarded by threadMutex_ once started
};

VideoEngine& VideoOf(BoardState& board) {
  std::lock_guard lock(board.mutex);
  if (!board.video) board.video = std::make_shared<VideoEngine>(board);
  return *board.video;
}

void StopVideoThread(BoardState& board) {
  std::shared_ptr<VideoEngine> engine;
  {
    std::lock_guard lock(board.mutex);
    engine = board.video;
  }
  if (engine) engine->StopThread();
}

RURER_RESULT DecoderGetStatus(BoardState& board, DWORD stream, STBTDecoderStatus* status) {
  return VideoOf(board).GetStatus(stream, status);
}
RURER_RESULT DecoderNotifyAt(BoardState& board, DWORD stream, DWORD* frames, DWORD count, IUnknown* callback) {
  return VideoOf(board).NotifyAt(stream, frames, count, callback);
}
RURER_RESULT DecoderPause(BoardState& board, DWORD stream) { return VideoOf(board).Pause(stream); }
RURER_RESULT DecoderPlay(BoardState& board, const char* path, STBTPlayParams* params, DWORD* stream,
                         IUnknown* callback) {
  return VideoOf(board).Play(path, params, stream, callback);
}
RURER_RESULT DecoderResume(BoardState& board, DWORD stream) { return VideoOf(board).Resume(stream); }
RURER_RESULT DecoderStop(BoardState& board, DWORD stream) { return VideoOf(board).Stop(stream); }
HRESULT SetPortSource(BoardState& board, DWORD port, DWORD source) {
  return VideoOf(board).SetSource(port, source);
}

HRESULT BoardVertical(BoardState& board, DWORD* vertical) {
  if (!vertical) return E_POINTER;
  std::lock_guard lock(board.mutex);
  *vertical = static_cast<DWORD>(board.VerticalsLocked(qz::MonotonicNanos()));
  return S_OK;
}

HRESULT MillisecondsToVerticals(BoardState& board, LONG ms, LONG* verticals) {
  if (!verticals) return E_POINTER;
  std::lock_guard lock(board.mutex);
  // Truncated toward zero, so a span in the past gives a negative count.
  const int64_t v = board.pal ? int64_t{ms} * 50 / 1000 : int64_t{ms} * 60000 / 1001000;
  *verticals = static_cast<LONG>(v);
  return S_OK;
}

namespace {

class VideoPortObject final : public ComClass<VideoPortObject, IDirectDrawVideoPort> {
 public:
  VideoPortObject(std::shared_ptr<BoardState> board, DWORD id) : board_(std::move(board)), id_(id) {}

  HRESULT StartVideo(DDVIDEOPORTINFO* info) override { return VideoOf(*board_).PlacePort(id_, info, false); }
  HRESULT StopVideo() override { return VideoOf(*board_).StopPort(id_); }
  HRESULT UpdateVideo(DDVIDEOPORTINFO* info) override { return VideoOf(*board_).PlacePort(id_, info, true); }

 private:
  const std::shared_ptr<BoardState> board_;
  const DWORD id_;
};

class PortContainer final : public ComClass<PortContainer, IDDVideoPortContainer> {
 public:
  explicit PortContainer(std::shared_ptr<BoardState> board) : board_(std::move(board)) {}

  HRESULT CreateVideoPort(DWORD flags, DDVIDEOPORTDESC* desc, IDirectDrawVideoPort** port,
                          IUnknown* outer) override {
    if (!port) return E_POINTER;
    *port = nullptr;
    if (flags != 0 || outer || !desc) return DDERR_INVALIDPARAMS;
    if (desc->dwSize != sizeof(DDVIDEOPORTDESC) && desc->dwSize != kOldPortDescSize) return DDERR_INVALIDPARAMS;
    if (desc->dwVideoPortID > 1) return DDERR_INVALIDPARAMS;
    if (HRESULT hr = VideoOf(*board_).CreatePort(desc->dwVideoPortID); FAILED(hr)) return hr;
    return VideoPortObject::CreateInstance(nullptr, QZ_IID_PPV_ARGS(port),
                                           board_, desc->dwVideoPortID);
  }
  HRESULT EnumVideoPorts(DWORD flags, DDVIDEOPORTCAPS* caps, LPVOID context,
                         LPDDENUMVIDEOCALLBACK callback) override {
    if (!callback || flags != 0) return DDERR_INVALIDPARAMS;
    const DWORD reported = VideoOf(*board_).ReportedPorts();
    for (DWORD id = 0; id < reported; ++id) {
      if (caps && (caps->dwFlags & 0x2) && caps->dwVideoPortID != id) continue;
      DDVIDEOPORTCAPS c{};
      c.dwSize = sizeof c;
      c.dwFlags = 0x2;
      c.dwMaxWidth = kWidth;
      c.dwMaxHeight = kHeight;
      c.dwVideoPortID = id;
      if (callback(&c, context) == 0) break;
    }
    return DD_OK;
  }

 private:
  const std::shared_ptr<BoardState> board_;
};

}  // namespace

HRESULT CreateVideoPortContainer(std::shared_ptr<BoardState> board, void** ppv) {
  return PortContainer::CreateInstance(nullptr, IID_IDDVideoPortContainer, ppv, std::move(board));
}

void DrawVideoPorts(BoardState& board, uint32_t* frame, DWORD width, DWORD height, const RowCover* cover,
                    std::vector<RECT>* drawn) {
  VideoOf(board).DrawPorts(frame, width, height, cover, drawn);
}

void DrawExternalInput(BoardState& board, uint32_t* frame, DWORD width, DWORD height) {
  VideoOf(board).DrawExternal(frame, width, height);
}

}  // namespace qz::stbkit::detail

namespace qz::stbkit {

void SetExternalClip(DWORD board, const std::string& path) {
  if (std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board)) {
    detail::VideoOf(*b).SetExternalClip(path);
  }
}

void FailNextDecoderCall(DWORD board, DecoderCall call, RURER_RESULT result, int count) {
  if (std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board)) {
    detail::VideoOf(*b).FailNext(call, result, count);
  }
}

void SetReportedVideoPorts(DWORD board, DWORD count) {
  if (std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board)) {
    detail::VideoOf(*b).SetReportedPorts(count);
  }
}

bool DecoderReportsPending(DWORD board) {
  std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board);
  return b && detail::VideoOf(*b).ReportsPending();
}

VideoPortSnapshot VideoPort(DWORD board, DWORD portId) {
  std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board);
  return b ? detail::VideoOf(*b).PortSnapshot(portId) : VideoPortSnapshot{};
}

std::vector<DWORD> SourcePicture(DWORD board, DWORD source) {
  std::shared_ptr<detail::BoardState> b = detail::ReportedBoard(board);
  return b ? detail::VideoOf(*b).Picture(source) : std::vector<DWORD>{};
}

}  // namespace qz::stbkit
