// The board's video side (stbkit/mpeg.h): the decoder's two channels and their streams, the callback thread
// that delivers the decoder's reports, the two video ports and their sources, and the external input.
//
// Locks: the engine's mutex guards everything below; the board's mutex is taken inside it (to read the
// vertical clock and the external pixels), never the other way round. Reports are queued under the mutex and
// delivered by the callback thread without it.
#pragma once

#include "kitstate.h"
#include "stbkit/mpeg.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qz::stbkit::detail {

class VideoEngine;
struct RowCover;

// The engine of the board, made at first use.
VideoEngine& VideoOf(BoardState& board);
// Stops the board's callback thread for good, if the board has an engine (the process is ending).
void StopVideoThread(BoardState& board);

// ISTBTMPEGDecoderControl and IVideoPortControl of the control object, IBoardControl's vertical calls.
RURER_RESULT DecoderGetStatus(BoardState& board, DWORD stream, STBTDecoderStatus* status);
RURER_RESULT DecoderNotifyAt(BoardState& board, DWORD stream, DWORD* frames, DWORD count, IUnknown* callback);
RURER_RESULT DecoderPause(BoardState& board, DWORD stream);
RURER_RESULT DecoderPlay(BoardState& board, const char* path, STBTPlayParams* params, DWORD* stream,
                         IUnknown* callback);
RURER_RESULT DecoderResume(BoardState& board, DWORD stream);
RURER_RESULT DecoderStop(BoardState& board, DWORD stream);
HRESULT SetPortSource(BoardState& board, DWORD port, DWORD source);
HRESULT BoardVertical(BoardState& board, DWORD* vertical);
HRESULT MillisecondsToVerticals(BoardState& board, LONG ms, LONG* verticals);

// The YUV emulation object's video-port container (a tear-off of the emulation object).
HRESULT CreateVideoPortContainer(std::shared_ptr<BoardState> board, void** ppv);

// Draws the shown video ports onto a composed frame (outside the board's lock), leaving alone the rows `cover`
// hides; the rectangles of the frame they are drawn on (DrawnRect, the hidden rows included) are added to
// `drawn`, in drawing order.
void DrawVideoPorts(BoardState& board, uint32_t* frame, DWORD width, DWORD height, const RowCover* cover,
                    std::vector<RECT>* drawn);
// The external input's picture when the output bypasses to it and no pixels were set.
void DrawExternalInput(BoardState& board, uint32_t* frame, DWORD width, DWORD height);

}  // namespace qz::stbkit::detail
