// The board kit's MPEG decoder taking the test clip (720 x 480 MPEG-2 in a program stream) into its video
// plane, one frame per frame period of a virtual clock, beside its peer: a plain libavformat / libavcodec
// decode loop with sws_scale into a 720 x 480 BGRA buffer over the same file. Time per frame.
#include "base/clock.h"
#include "com/activation.h"
#include "stbkit/kitcontrol.h"
#include "stbkit/mpeg.h"
#include "stbkit/stbkit.h"

#include "scratchstore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string kClip = std::string(QZ_MPEG_FIXTURES) + "/clip.mpg";

void BM_KitDecodeFrame(benchmark::State& state) {
  // Declared before source, so it is destroyed after it: the time source never outlives the clock
  // it refers to. The benchmark moves time itself, so no iteration waits for a real frame period.
  qz::VirtualClock clock;
  qz::ScopedTimeSource source(clock);
  if (FAILED(qz::stbkit::ConfigureKit(1))) {
    state.SkipWithError("kit");
    return;
  }
  qz::ComPtr<IBoardControl> board;
  if (FAILED(qz::CreateInstance(CLSID_STBRurerControl[0], &board, CLSCTX_INPROC_SERVER))) {
    state.SkipWithError("board");
    return;
  }
  STBBoardInitRecord record{};
  record.words[0] = 4;
  board->InitBoard(&record);
  qz::ComPtr<ISTBTMPEGDecoderControl> decoder = board.As<ISTBTMPEGDecoderControl>();
  DWORD stream = 0;
  // Starts the clip from the beginning, the first time and again whenever it has ended. A nonzero
  // stream is stopped first, because Play overwrites the handle that Stop needs.
  auto start = [&] {
    if (stream) decoder->Stop(stream);
    STBTPlayParams p{};
    p.dwStopFrame = 0xFFFFFFFF;
    return decoder->Play(kClip.c_str(), &p, &stream, nullptr) == STB_OK;
  };
  if (!start()) {
    state.SkipWithError("play");
    return;
  }
  STBTDecoderStatus st{};
  for (auto _ : state) {
    clock.Advance(std::chrono::microseconds(33367));  // one frame period: the next frame decoded and converted
    decoder->GetStatus(stream, &st);
    // The clip has run out. Restarting it and taking its first frame happen outside the timing, so
    // this iteration is charged only for the clock step and the status call that found the end.
    if (st.dwState != STB_STATE_PLAYING) {
      state.PauseTiming();
      start();
      clock.Advance(std::chrono::microseconds(33367));
      decoder->GetStatus(stream, &st);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(st);
  }
  decoder->Stop(stream);
  qz::stbkit::ResetKit();
}
BENCHMARK(BM_KitDecodeFrame)->Unit(benchmark::kMicrosecond);

// The peer: what a program decoding the file itself would do per frame.
struct PlainDecoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  int stream = -1;
  bool drained = false;
  // 720 * 480 pixels of 4 bytes, 1,382,400 in all, allocated once and overwritten by every frame.
  std::vector<uint8_t> out = std::vector<uint8_t>(720 * 480 * 4);

  ~PlainDecoder() { Close(); }
  // Also runs on a decoder that was never opened or only partly opened: the libav free calls
  // accept null and reset the pointers passed by address. sws_freeContext takes its pointer by
  // value, hence the reset by hand.
  void Close() {
    sws_freeContext(sws);
    sws = nullptr;
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    drained = false;
  }
  // Doubles as the rewind: closing first drops the old position and decoder state. After a
  // failure, whatever was already allocated stays until the next Close.
  bool Open() {
    Close();
    if (avformat_open_input(&format, kClip.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    const AVCodec* c = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    codec = avcodec_alloc_context3(c);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    // Keeps decoding on the calling thread, so its work falls inside the measured time.
    codec->thread_count = 1;
    if (avcodec_open2(codec, c, nullptr) < 0) return false;
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    return true;
  }
  // The next frame decoded and scaled; false at the end.
  bool Next() {
    // Asks the decoder for a frame before feeding it, since one packet may yield no frame or
    // several. At the end of the file a null packet starts draining: the frames still held come
    // out one per call, and only then does the call return false.
    for (;;) {
      if (avcodec_receive_frame(codec, frame) == 0) {
        // Makes the scaler on the first frame and returns the same one while size and format stay
        // unchanged.
        sws = sws_getCachedContext(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), 720,
                                   480, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        uint8_t* planes[4] = {out.data(), nullptr, nullptr, nullptr};
        int strides[4] = {720 * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        return true;
      }
      if (drained) return false;
      if (av_read_frame(format, packet) < 0) {
        drained = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      // Packets of other streams are dropped, but each packet read holds a reference that must be
      // released either way.
      if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
    }
  }
};

void BM_KitDecodeFrame_Peer(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  PlainDecoder d;
  if (!d.Open()) {
    state.SkipWithError("open");
    return;
  }
  for (auto _ : state) {
    // At the end of the clip only the reopening is untimed; the first frame of the new pass is
    // timed, so the iteration still pays for one decoded frame.
    if (!d.Next()) {
      state.PauseTiming();
      d.Open();
      state.ResumeTiming();
      d.Next();
    }
    benchmark::DoNotOptimize(d.out.data());
  }
}
BENCHMARK(BM_KitDecodeFrame_Peer)->Unit(benchmark::kMicrosecond);

}  // namespace

QZ_BENCHMARK_MAIN_IN_SCRATCH("mpegdecode_bench")
