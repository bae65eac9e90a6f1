// CoQZSource (Halvora.QZSource): one channel row of the program-listing grid with its programs, read from a
// listing recordset table in which every row is one program and the rows of one channel follow each other.
// The grid scene walks the table with one row cursor: each Create consumes the rows of one source and leaves
// the cursor on the first row of the next. The scene then asks, slot by slot, for the program the grid shows
// (GetBestProgramData), or walks the programs one by one (GetNextProgramData).
//
// Grouping rows: a following row belongs to the source when its grid_source_id is 0 (a continuation row) or
// equals the source's id on the same channel text. Sources above 100000 are messages when they lack channel
// text or call letters, and their programs have no title id.
//
// Choosing a program for the slot [begin, end), scanning on from the program iterator (L = slot length,
// A = the allowance, D = begin - (L - A), the previous slot's begin plus the allowance):
//   1. a program that ended by the slot's begin is passed over;
//   2. one that began before the slot and before D, ends inside the slot and overruns into it by less than A
//      is passed over;
//   3. one that begins at or after the slot's end stops the scan and stays at the iterator for the next slot;
//   4. any other program becomes the candidate, and the scan stops with it when it is on the air, or lies
//      inside the slot, is still running and D has passed, or when the slot lies in the future.
// An allowance longer than the slot puts D after the slot's begin: every program that began before the slot
// and ends inside it is then passed over.
//
// Times are compared as FILETIMEs; the air_date_time column, the slot times and the current time share one
// time base (no zone is applied). Only Destroy takes the object lock; one thread at a time uses a source.
#pragma once

#include "com/classinfo.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzdatetime.h"
#include "framework/qzmethodcontext.h"
#include "framework/qzmethodframe.h"
#include "idl/halvoracategories.h"
#include "idl/qzcommon.h"

#include <string>
#include <vector>

class CoQZSource : public qz::ComClass<CoQZSource, IQZSource, qz::SupportsErrorInfo<IQZSource>,
                                       qz::FreeThreadedMarshaler>,
                   public qz::ClassMethods<CoQZSource, IQZSource> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZSource,
      .progid = u"Halvora.QZSource",
      .description = u"QZSource Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
  };

  // ---- IQZSource --------------------------------------------------------------------------------------------
  HRESULT Create(IQZTelePrompter* pIQZTelePrompter, LONG* pCurrentRow, LONG AMaxRows,
                 LONG lAllowablePostTimeslotVar) override;
  HRESULT Destroy() override;
  HRESULT GetNumbersAndLetters(BSTR* ppNumbers, BSTR* ppLetters) override;
  HRESULT GetChannelNumber(BSTR* ppNumbers) override;
  HRESULT GetSourceID(LONG* pSourceID) override;
  HRESULT GetSourceType(tagQZSourceType* pSourceType) override;
  HRESULT GetFirstTelePrompterRow(LONG* pTelePrompterRow) override;
  HRESULT GetCurrentTelePrompterRow(LONG* pTelePrompterRow) override;
  HRESULT GetLastTelePrompterRow(LONG* pTelePrompterRow) override;
  HRESULT GetProgramCount(LONG* pCount) override;
  HRESULT ResetProgramIterator() override;
  HRESULT DecrementProgramIterator() override;
  HRESULT SetAsSharedChannel() override;
  HRESULT IsSharedChannel(LONG* pShared) override;
  HRESULT GetBestProgramData(FILETIME ftSlotBegin, FILETIME ftSlotEnd, FILETIME ftCurrentTime,
                             tagQZSourceProgramData* pstData) override;
  HRESULT GetNextProgramData(tagQZSourceProgramData* pstData, LONG fUseAddlShowings, LONG* pAddlShowings) override;

 private:
  struct Program {
    CQZDateTime begin;
    CQZDateTime end;  // begin + duration minutes
    LONG duration = 0;  // minutes
    bool canExpand = false;
    LONG row = -1;      // the program's row in the table
    LONG titleId = -1;  // -1 for sources above 100000
    LONG programType = 0;
  };

  // Whether the source id is one of the message and extra sources (above 100000, read as unsigned).
  bool IsExtendedSource() const { return static_cast<uint32_t>(source_id_) > 100000u; }
  // Reads the program row `row` and appends it.
  HRESULT LoadProgramData(IQZTelePrompter* table, LONG row);
  // Moves *pCurrentRow on to the first row whose grid_source_id is an integer other than the source's id, or
  // to the row limit.
  HRESULT FindNextSource(IQZTelePrompter* table, LONG* pCurrentRow, LONG AMaxRows);
  // FindNextSource inside Create, whose own failure is what the caller receives: a failure is only logged.
  void SkipToNextSource(const CQZMethodContext& ctx, IQZTelePrompter* table, LONG* pCurrentRow, LONG AMaxRows,
                        std::u16string_view step);
  void Fill(tagQZSourceProgramData* data, const Program& p) const;

  LONG source_id_ = 0;    // -1 after a Create whose first row had no integer id
  LONG first_row_ = -1;
  LONG last_row_ = -1;
  LONG allowance_ = 20;  // minutes
  std::u16string channel_;
  std::u16string call_letters_;
  tagQZSourceType source_type_ = ST_Normal_e;
  bool shared_ = false;
  std::vector<Program> programs_;  // in row order; emptied by Destroy under the object lock
  size_t iterator_ = 0;            // index into programs_; programs_.size() is the end
};
