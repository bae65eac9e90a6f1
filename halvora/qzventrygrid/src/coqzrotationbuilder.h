// CoQZRotationBuilder (Halvora.QZRotationBuilder): turns a set of grid scenes into a rotation list. The list is
// made of cycles numbered from 1; a scene of frequency f shows in every cycle that is a multiple of f. With
// summary cycles on (property "grd_summary_cycle_enabled" yes/true/1), the summary scenes (honor-cycle summary
// 1) take turns instead: at most one per cycle, slotted in before the first due regular scene of a higher
// sequence. Every appearance of a scene is one rotation item, numbered from 0 in list order.
//
// A frequency below 0 counts as 0 (never shown). The number of cycles is worked out in 64 bits and refused
// above kMaxRotationCycles. A summary whose sequence is not below that of any regular scene can never be
// slotted in: it leaves the turn (one warning) so that the summaries after it still show.
//
// No lock: one client drives one builder at a time.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/halvora.h"
#include "idl/halvoracategories.h"

#include <cstdint>
#include <vector>

class CoQZRotationBuilder : public qz::ComClass<CoQZRotationBuilder, IQZRotationBuilder,
                                                qz::SupportsErrorInfo<IQZRotationBuilder>,
                                                qz::FreeThreadedMarshaler>,
                            public qz::ClassMethods<CoQZRotationBuilder, IQZRotationBuilder> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZRotationBuilder,
      .progid = u"Halvora.QZRotationBuilder",
      .description = u"QZRotationBuilder Class",
      .threading_model = qz::ThreadingModel::kFree,
      .categories = kHalvoraCategories,
      .aggregatable = false,
  };

  // The most cycles one rotation may span.
  static constexpr int64_t kMaxRotationCycles = 10000;

  // ---- IQZRotationBuilder ----------------------------------------------------------------------------------
  // Pulls the scenes (appended to those held), builds the rotation over all held scenes, appends its items to
  // those held and returns an enumerator over all held items.
  HRESULT Create(IQZEnumGridScenes* pEnumScenes, IQZEnumRotationItems** ppEnumRotation) override;
  // Lets the held scenes and items go; enumerators handed out stay valid.
  HRESULT Destroy() override;

 private:
  bool GetSummaryCycleEnabled();
  int64_t CalcCyclesRequired();
  int64_t CalcCyclesRequiredSumCycle();
  qz::ComPtr<IQZRotationItem> BuildRotationItem(IQZGridScene* scene);
  void CreateRotation(int64_t cycles, const std::vector<IQZGridScene*>& scenes, bool read_sequence);
  void CreateRotationSumCycle(int64_t cycles);
  // Appends an item for the scene under the next item number.
  void AppendItem(const CQZMethodContext& ctx, IQZGridScene* scene);

  std::vector<qz::ComPtr<IQZGridScene>> scenes_;     // in the order the input handed them out
  std::vector<qz::ComPtr<IQZRotationItem>> items_;   // the rotation list
  LONG next_item_number_ = 0;                        // of the construction running
};
