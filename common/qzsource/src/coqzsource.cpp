// CoQZSource: one channel row of the listing grid; see coqzsource.h.
#include "coqzsource.h"

#include "base/clock.h"
#include "com/bstr.h"
#include "com/marshal.h"
#include "com/variant.h"
#include "framework/qzlogiffailed.h"
#include "framework/qzmethodframe.h"

#include <cstdint>
#include <mutex>
#include <source_location>

namespace {

constexpr LONG kCategoryListing = 5;
// FILETIME ticks are 100 nanoseconds long, 10,000,000 to a second, so a minute is 600,000,000 of
// them.
constexpr int64_t kTicksPerMinute = 60 * 10000000LL;

// The default argument is evaluated at the call, so the error carries the caller's location, not
// this helper's. It does not return, so callers may read the variant's value right after the
// check.
[[noreturn]] void RaiseWrongType(const CQZMethodContext& ctx, std::u16string_view step, VARTYPE expected,
                                 VARTYPE received, std::source_location loc = std::source_location::current()) {
  qz::ErrorItem(ctx, qz::kMsgUnexpectedVariant, E_FAIL, step, qz::kCategoryError, loc)
      .Param(u"Expected", static_cast<LONG>(expected))
      .Param(u"Received", static_cast<LONG>(received))
      .Throw();
}

// The column's value at the row as text when the read gave a non-null string.
bool ReadText(HRESULT hr, const qz::Variant& v, std::u16string* out) {
  // On false, *out keeps what it held. S_FALSE counts as no value too, since the test is for S_OK
  // exactly.
  if (hr != S_OK || v.vt != VT_BSTR || !v.bstrVal) return false;
  *out = qz::BstrView(v.bstrVal);
  return true;
}

// Signed, because slot arithmetic can go below zero: a 30-minute slot with a 45-minute allowance
// gives -15 minutes, which would wrap around in unsigned ticks.
int64_t Ticks(const FILETIME& ft) { return static_cast<int64_t>(qz::FileTimeToTicks(ft)); }

}  // namespace

// ---- reading the rows ----------------------------------------------------------------------------------------

HRESULT CoQZSource::Create(IQZTelePrompter* pIQZTelePrompter, LONG* pCurrentRow, LONG AMaxRows,
                           LONG lAllowablePostTimeslotVar) {
  // pCurrentRow is both input and output. It comes in at the source's first row and on success
  // goes out at the first row of the next source, or at AMaxRows when the grid is used up, so a
  // caller can build one source after another with the same variable.
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pIQZTelePrompter, u"pIQZTelePrompter");
    qz::CheckPointer(ctx, pCurrentRow, u"pCurrentRow");
    IQZTelePrompter* table = pIQZTelePrompter;
    allowance_ = lAllowablePostTimeslotVar;
    first_row_ = *pCurrentRow;

    // The first row names the source.
    qz::Variant v;
    HRESULT hr = table->GetValue(u"grid_source_id", first_row_, v.Out());
    qz::LogIfFailed(hr, table, ctx, u"Unable to obtain grid source id");
    if (hr != S_OK || v.vt != VT_I4) {
      const VARTYPE received = v.vt;
      // With the id at -1, the skip stops at the next row holding an integer id other than -1. The
      // caller's row has thus moved on even though this call fails.
      source_id_ = first_row_ = last_row_ = -1;
      SkipToNextSource(ctx, table, pCurrentRow, AMaxRows, u"Finding next source");
      RaiseWrongType(ctx, u"Unable to obtain Source ID from VARIANT.", VT_I4, received);
    }
    source_id_ = v.lVal;

    hr = table->GetValue(u"channel", first_row_, v.Out());
    qz::LogIfFailed(hr, table, ctx, u"Getting channel");
    ReadText(hr, v, &channel_);
    hr = table->GetValue(u"call_letters", first_row_, v.Out());
    qz::LogIfFailed(hr, table, ctx, u"Getting call_letters");
    ReadText(hr, v, &call_letters_);

    // An extended source without a channel or call letters is a message row. For others, a
    // source_type that cannot be read is only logged and the source stays normal.
    source_type_ = ST_Normal_e;
    if (IsExtendedSource()) {
      if (channel_.empty() || call_letters_.empty()) source_type_ = ST_Message_e;
    } else {
      hr = table->GetValue(u"source_type", first_row_, v.Out());
      qz::LogIfFailed(hr, table, ctx, u"Getting source_type");
      if (hr == S_OK && v.vt == VT_I4 && v.lVal == 2) source_type_ = ST_PPV_e;
    }

    // The source's rows: the first, then every continuation row and every row of the same id and channel.
    std::u16string previousChannel = channel_;
    // The first row is loaded without a test, since it defines the source. For example, with
    // source 7 on channel "5", rows 10 (7, "5"), 11 (0, any channel), 12 (7, "5") and 13 (8, "6")
    // give first_row_ 10 and last_row_ 12, and *pCurrentRow ends at 13.
    for (;;) {
      const LONG row = *pCurrentRow;
      HRESULT loaded = LoadProgramData(table, row);
      // One bad row fails the whole source. The skip comes before the throw so that the caller's
      // row still moves on.
      if (FAILED(loaded)) {
        qz::LogIfFailed(loaded, ctx, u"Loading program data");
        SkipToNextSource(ctx, table, pCurrentRow, AMaxRows, u"Finding next source");
        qz::ErrorItem(ctx, qz::kMsgNoProgramData, E_FAIL, u"Unable to obtain program data.", kCategoryListing)
            .Param(u"SourceID", source_id_)
            .Throw();
      }
      last_row_ = row;
      // AMaxRows is an exclusive bound: with 20, row 19 is the last one read.
      if (++*pCurrentRow >= AMaxRows) break;

      hr = table->GetValue(u"grid_source_id", *pCurrentRow, v.Out());
      qz::ChainIfFailed(hr, table, ctx, u"Unable to obtain grid source id");
      if (v.vt != VT_I4) RaiseWrongType(ctx, u"Unable to obtain Source ID from VARIANT.", VT_I4, v.vt);
      const LONG id = v.lVal;

      qz::Variant channel;
      hr = table->GetValue(u"channel", *pCurrentRow, channel.Out());
      qz::LogIfFailed(hr, table, ctx, u"Getting channel");
      std::u16string rowChannel;
      // A string variant with a null pointer repeats the channel of the row above it. A failed
      // read or another type gives an empty channel, which ends the source unless the id is 0 or
      // the source's own channel is empty.
      if (hr == S_OK && channel.vt == VT_BSTR) rowChannel = channel.bstrVal ? qz::BstrView(channel.bstrVal) : previousChannel;
      previousChannel = rowChannel;

      // Id 0 marks a continuation row, which belongs to the source whatever its channel. The same
      // id on another channel is a source of its own.
      if (id != 0 && (id != source_id_ || rowChannel != channel_)) break;  // the first row of the next source
    }
    iterator_ = 0;
  });
}

// The program is appended only after all its columns have been read, so a row that fails adds
// nothing to programs_. Create sees the failure as an HRESULT, not an exception.
HRESULT CoQZSource::LoadProgramData(IQZTelePrompter* table, LONG row) {
  CQZMethodContext ctx(CLSID_QZSource, u"LoadProgramData");
  return qz::FunctionFrame(ctx, [&] {
    Program p;
    p.row = row;
    qz::Variant v;
    qz::ChainIfFailed(table->GetValue(u"air_date_time", row, v.Out()), table, ctx, u"Unable to obtain air_date_time");
    if (v.vt != VT_DATE) RaiseWrongType(ctx, u"Unable to obtain air_date_time from VARIANT.", VT_DATE, v.vt);
    p.begin = CQZDateTime(v.date);

    qz::ChainIfFailed(table->GetValue(u"duration", row, v.Out()), table, ctx, u"Unable to obtain duration");
    if (v.vt != VT_I4) RaiseWrongType(ctx, u"Unable to obtain duration VARIANT.", VT_I4, v.vt);
    p.duration = v.lVal;

    qz::ChainIfFailed(table->GetValue(u"can_expand", row, v.Out()), table, ctx, u"Unable to obtain can_expand");
    // Any type other than an integer counts as not expandable; it does not fail the row.
    p.canExpand = v.vt == VT_I4 && v.lVal != 0;

    if (IsExtendedSource()) {
      // Title_ID is not read for an extended source. Its programs all share -1, so
      // GetNextProgramData counts them as showings of one title when asked to fold.
      p.titleId = -1;
    } else {
      qz::ChainIfFailed(table->GetValue(u"Title_ID", row, v.Out()), table, ctx, u"Unable to obtain title ID");
      if (v.vt != VT_I4) RaiseWrongType(ctx, u"Unable to obtain title ID VARIANT.", VT_I4, v.vt);
      p.titleId = v.lVal;
    }

    qz::ChainIfFailed(table->GetValue(u"prog_type", row, v.Out()), table, ctx, u"Unable to obtain prog_type");
    // A type held as text is converted, "12" to 12. Text that is not a number gives 0 and does not
    // fail the row.
    if (v.vt == VT_BSTR && FAILED(v.ChangeType(VT_I4))) v.Clear();
    p.programType = v.vt == VT_I4 ? v.lVal : 0;

    p.end = p.begin;
    // Widened before multiplying: in 32 bits the product would overflow from 35,792 minutes on. A
    // duration of 90 gives 5,400,000 milliseconds.
    p.end.AddMilliseconds(static_cast<int64_t>(p.duration) * 60000);
    programs_.push_back(p);
  });
}

// The row is advanced before it is read, so the one the caller stands on is never examined.
// Reaching AMaxRows is a success and means that no further source was found.
HRESULT CoQZSource::FindNextSource(IQZTelePrompter* table, LONG* pCurrentRow, LONG AMaxRows) {
  CQZMethodContext ctx(CLSID_QZSource, u"FindNextSource");
  return qz::FunctionFrame(ctx, [&] {
    qz::CheckPointer(ctx, table, u"pIQZTelePrompter");
    qz::CheckPointer(ctx, pCurrentRow, u"pCurrentRow");
    for (;;) {
      if (++*pCurrentRow >= AMaxRows) return;
      qz::Variant v;
      qz::ChainIfFailed(table->GetValue(u"grid_source_id", *pCurrentRow, v.Out()), table, ctx,
                        u"Unable to obtain grid source id");
      if (v.vt == VT_I4) {
        if (v.lVal != source_id_) return;
        continue;
      }
      // A row without an integer id is passed over; only the log tells.
      qz::ErrorItem(ctx, qz::kMsgUnexpectedVariant, S_OK, u"Unable to obtain source from VARIANT.", kCategoryListing)
          .Param(u"Expected", static_cast<LONG>(VT_I4))
          .Param(u"Received", static_cast<LONG>(v.vt))
          .Log();
    }
  });
}

void CoQZSource::SkipToNextSource(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG* pCurrentRow,
                                  LONG AMaxRows, std::u16string_view step) {
  HRESULT hr = FindNextSource(table, pCurrentRow, AMaxRows);
  // Only logged, so that the error the caller is about to raise is the one reported, not this
  // secondary one.
  qz::LogIfFailed(hr, ctx, step);
}

HRESULT CoQZSource::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    // The list and the iterator are reset together under the lock, so the iterator never points
    // past the emptied list. The id, channel and row numbers stay readable afterwards.
    std::lock_guard<std::recursive_mutex> guard(ObjectLock());
    programs_.clear();
    iterator_ = 0;
  });
}

// ---- the source's fields -----------------------------------------------------------------------------------

HRESULT CoQZSource::GetNumbersAndLetters(BSTR* ppNumbers, BSTR* ppLetters) {
  return Method(u"GetNumbersAndLetters", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppNumbers, u"ppNumbers");
    qz::CheckPointer(ctx, ppLetters, u"ppLetters");
    *ppNumbers = nullptr;
    *ppLetters = nullptr;
    // Both strings are allocated before either is handed over. If one fails, both outputs stay
    // null and the other is freed by its wrapper; on success the caller owns both.
    qz::Bstr numbers(channel_);
    qz::Bstr letters(call_letters_);
    if (numbers.IsNull() || letters.IsNull())
      qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
    *ppNumbers = numbers.Detach();
    *ppLetters = letters.Detach();
  });
}

HRESULT CoQZSource::GetChannelNumber(BSTR* ppNumbers) {
  return Method(u"GetChannelNumber", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, ppNumbers, u"ppNumbers");
    *ppNumbers = nullptr;
    qz::Bstr numbers(channel_);
    if (numbers.IsNull()) qz::ErrorItem(ctx, qz::kMsgAllocateString, E_FAIL, u"Allocate String").Throw();
    *ppNumbers = numbers.Detach();
  });
}

HRESULT CoQZSource::GetSourceID(LONG* pSourceID) {
  return Method(u"GetSourceID", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSourceID, u"pSourceID");
    *pSourceID = source_id_;
  });
}

HRESULT CoQZSource::GetSourceType(tagQZSourceType* pSourceType) {
  return Method(u"GetSourceType", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pSourceType, u"pSourceType");
    *pSourceType = source_type_;
  });
}

HRESULT CoQZSource::GetFirstTelePrompterRow(LONG* pTelePrompterRow) {
  return Method(u"GetFirstTelePrompterRow", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pTelePrompterRow, u"pTelePrompterRow");
    *pTelePrompterRow = first_row_;
  });
}

HRESULT CoQZSource::GetCurrentTelePrompterRow(LONG* pTelePrompterRow) {
  return Method(u"GetCurrentTelePrompterRow", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pTelePrompterRow, u"pTelePrompterRow");
    *pTelePrompterRow = -1;
    // The iterator stands on the program to be read next, so after GetNextProgramData this is the
    // row following what that call consumed. Past the last program, or with an empty list, the
    // answer is -1 with S_FALSE.
    if (iterator_ >= programs_.size()) return S_FALSE;
    *pTelePrompterRow = programs_[iterator_].row;
    return S_OK;
  });
}

HRESULT CoQZSource::GetLastTelePrompterRow(LONG* pTelePrompterRow) {
  return Method(u"GetLastTelePrompterRow", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pTelePrompterRow, u"pTelePrompterRow");
    *pTelePrompterRow = last_row_;
  });
}

HRESULT CoQZSource::GetProgramCount(LONG* pCount) {
  return Method(u"GetProgramCount", [&](const CQZMethodContext& ctx) {
    qz::CheckPointer(ctx, pCount, u"pCount");
    *pCount = static_cast<LONG>(programs_.size());
  });
}

HRESULT CoQZSource::ResetProgramIterator() {
  return Method(u"ResetProgramIterator", [&](const CQZMethodContext&) { iterator_ = 0; });
}

HRESULT CoQZSource::DecrementProgramIterator() {
  return Method(u"DecrementProgramIterator", [&](const CQZMethodContext&) -> HRESULT {
    // At the first program the iterator stays put. After a folded GetNextProgramData, one step
    // back lands on the last showing counted, not on the program returned.
    if (iterator_ == 0) return S_FALSE;
    --iterator_;
    return S_OK;
  });
}

HRESULT CoQZSource::SetAsSharedChannel() {
  return Method(u"SetAsSharedChannel", [&](const CQZMethodContext&) { shared_ = true; });
}

HRESULT CoQZSource::IsSharedChannel(LONG* pShared) {
  return Method(u"IsSharedChannel", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pShared != nullptr, u"pShared");
    *pShared = shared_ ? 1 : 0;
  });
}

// ---- programs ----------------------------------------------------------------------------------------------

void CoQZSource::Fill(tagQZSourceProgramData* data, const Program& p) const {
  data->eSourceType = source_type_;
  data->lTelePrompterRow = p.row;
  data->ftProgramBegin = p.begin.GetValue();
  data->ftProgramEnd = p.end.GetValue();
  data->fCanExpand = p.canExpand ? 1 : 0;
  data->lGenre = p.programType;
}

// Slots must be asked for in rising time order, because programs are consumed as they are passed.
// A returned program that runs on into the next slot is not seen again unless the caller steps
// back with DecrementProgramIterator.
HRESULT CoQZSource::GetBestProgramData(FILETIME ftSlotBegin, FILETIME ftSlotEnd, FILETIME ftCurrentTime,
                                       tagQZSourceProgramData* pstData) {
  return Method(u"GetBestProgramData", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pstData, u"pstData");
    // The row number doubles as the "nothing found" mark that the final return tests.
    pstData->lTelePrompterRow = -1;
    pstData->fCanExpand = 0;
    pstData->eSourceType = source_type_;

    const int64_t slotBegin = Ticks(ftSlotBegin);
    const int64_t slotEnd = Ticks(ftSlotEnd);
    const int64_t now = Ticks(ftCurrentTime);
    const int64_t allowance = static_cast<int64_t>(allowance_) * kTicksPerMinute;
    // The allowance counted from the start of a previous slot of equal length. For a slot from
    // 20:00 to 20:30 and an allowance of 5 minutes this is 20:00 - 25 minutes = 19:35.
    const int64_t previousSlotBound = slotBegin - ((slotEnd - slotBegin) - allowance);

    while (iterator_ < programs_.size()) {
      const Program& p = programs_[iterator_++];
      const int64_t begin = static_cast<int64_t>(p.begin.GetTicks());
      const int64_t end = static_cast<int64_t>(p.end.GetTicks());
      if (end <= slotBegin) continue;  // over before the slot
      // With that slot, a program from 19:30 to 20:03 is passed over: it began before 19:35 and
      // overruns by 3 minutes. One ending at 20:05 is kept, since the overrun must be strictly
      // less than the allowance.
      if (begin < slotBegin && end < slotEnd && begin < previousSlotBound && end - slotBegin < allowance)
        continue;  // only overruns into the slot, by less than the allowance
      if (begin >= slotEnd) {
        --iterator_;  // a later slot's program: the next call starts with it
        break;
      }
      // Filled before the tests below, so when none of them ends the loop, the last program
      // overlapping the slot is the answer.
      Fill(pstData, p);
      const bool onAir = begin <= now && now < end;
      // Takes a program that is still to come within the current slot. At 20:05, one from 20:10 to
      // 20:20 is not on air yet but is chosen for the slot from 20:00 to 20:30.
      const bool insideAndRunning = begin > slotBegin && end <= slotEnd && previousSlotBound < now && end > now;
      // For a slot that has not begun, the first program not passed over is taken.
      const bool futureSlot = now < slotBegin;
      if (onAir || insideAndRunning || futureSlot) break;
    }
    return pstData->lTelePrompterRow == -1 ? S_FALSE : S_OK;
  });
}

HRESULT CoQZSource::GetNextProgramData(tagQZSourceProgramData* pstData, LONG fUseAddlShowings, LONG* pAddlShowings) {
  return Method(u"GetNextProgramData", [&](const CQZMethodContext& ctx) -> HRESULT {
    qz::CheckPointer(ctx, pstData, u"pstData");
    qz::CheckPointer(ctx, pAddlShowings, u"pAddlShowings");
    pstData->lTelePrompterRow = -1;
    *pAddlShowings = 0;
    if (iterator_ >= programs_.size()) return S_FALSE;

    const Program& p = programs_[iterator_++];
    Fill(pstData, p);
    // Only the value 1 folds, and only neighbours: titles 8, 8, 8, 9, 8 give title 8 with 2
    // additional showings, then 9, then 8 again. The folded programs are consumed and not returned
    // by later calls.
    if (fUseAddlShowings == 1) {
      while (iterator_ < programs_.size() && programs_[iterator_].titleId == p.titleId) {
        ++*pAddlShowings;
        ++iterator_;
      }
    }
    return S_OK;
  });
}
