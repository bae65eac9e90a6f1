// CoQZRotationBuilder: see coqzrotationbuilder.h.
#include "coqzrotationbuilder.h"

#include "com/activation.h"
#include "com/bstr.h"
#include "framework/qzenumimpl.h"
#include "framework/qzcreateinstance.h"
#include "framework/qzerrors.h"
#include "framework/qzlogiffailed.h"
#include "halvora/qzmessagecodes.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

using QZEnumRotationItems = QZEnumXXXXImpl<IQZEnumRotationItems, CLSID_QZEnumRotationItems, IQZRotationItem*,
                                           QZEnumInterfacePolicy<IQZRotationItem>>;

// Combines a frequency into a common multiple as the rotation always has: the first non-zero value, then a
// product whenever the running value is not already a multiple.
int64_t Combine(int64_t c, int64_t f) {
  // 0 stands for "no frequency yet", so the first value is taken as it is. The callers pass only
  // frequencies above 0, which also keeps the remainder below from dividing by 0.
  if (c == 0) return f;
  // The result is a multiple of both inputs but not always the least one, and it depends on the
  // order. Frequencies 2, 3, 4 go 2, 6, 24 although 12 would do; 4 then 2 stays at 4, while 2 then
  // 4 gives 8.
  return c % f != 0 ? c * f : c;
}

// Saturates at one past the limit so that a product of many frequencies cannot overflow.
int64_t Bounded(int64_t c) { return std::min<int64_t>(c, CoQZRotationBuilder::kMaxRotationCycles + 1); }

// Folds ASCII letters and compares the whole value, so "Yes" and "TRUE" count as on, while "yes "
// with a trailing blank or an empty value counts as off. Units from 128 up are copied unchanged
// and can match none of the three words.
bool IsSwitchedOn(const std::u16string& value) {
  std::u16string lower;
  for (char16_t ch : value) lower.push_back(ch < 128 ? static_cast<char16_t>(std::towlower(ch)) : ch);
  return lower == u"yes" || lower == u"true" || lower == u"1";
}

// One (cycle, scene) step: a failure is logged and the construction goes on with the next scene.
template <class Step>
void GuardedStep(const CQZMethodContext& ctx, Step&& step) {
  // The frame's result is dropped on purpose: a throw inside step ends that step, and the caller's
  // loop runs on.
  qz::LoggingFrame(ctx, [&] { step(); });
}

}  // namespace

// Runs in a fixed order: pull the scenes, read the property, count the cycles, lay out the items,
// wrap them in an enumerator. The counting and the layout must take the same branch of the
// property, because the cycle count is worked out differently for summary cycles. A throw leaves
// the scenes and items gathered so far held until Destroy.
HRESULT CoQZRotationBuilder::Create(IQZEnumGridScenes* pEnumScenes, IQZEnumRotationItems** ppEnumRotation) {
  return Method(u"Create", [&](const CQZMethodContext& ctx) {
    qz::CheckParameter(ctx, pEnumScenes != nullptr, u"pEnumScenes");
    qz::CheckParameter(ctx, ppEnumRotation != nullptr, u"ppEnumRotation");

    // Counts this call's scenes alone. scenes_ may still hold those of an earlier Create, so its
    // size would not show that the input was empty.
    size_t pulled = 0;
    ULONG fetched = 1;
    for (;;) {
      IUnknown* object = nullptr;
      // Set again before every call because the last one may have written to it. S_FALSE at the
      // end of an enumeration is not a failure code, so the count is what ends the loop.
      fetched = 1;
      const HRESULT hr = pEnumScenes->Next(1, &object, &fetched);
      // A failing Next ends the input just as its end does: the scenes pulled so far are used, and
      // an error arises only if there were none.
      if (FAILED(hr) || fetched != 1) {
        if (object) object->Release();
        break;
      }
      // Takes over the reference that Next handed out without adding another. It is released at
      // the end of the pass, while scene keeps a reference of its own.
      qz::ComPtr<IUnknown> held = qz::ComPtr<IUnknown>::Adopt(object);
      qz::ComPtr<IQZGridScene> scene;
      const HRESULT queried = held->QueryInterface(&scene);
      if (FAILED(queried)) {
        qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI for Grid Scene").Param(u"IID", IID_IQZGridScene).Throw();
      }
      scenes_.push_back(scene);
      ++pulled;
    }
    if (pulled == 0) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridNoScenes, E_FAIL,
                    u"QZGridRotation must have scenes with which to build the rotation.", qz::halvora::kCategoryGrid)
          .Throw();
    }

    bool summary_cycles = false;
    qz::ChainedStep(ctx, u"Get summary cycle enabled.", [&] { summary_cycles = GetSummaryCycleEnabled(); });
    int64_t cycles = 0;
    if (summary_cycles) {
      qz::ChainedStep(ctx, u"Calc cycles required summary cycle enabled.",
                      [&] { cycles = CalcCyclesRequiredSumCycle(); });
    } else {
      qz::ChainedStep(ctx, u"Calc cycles required no summary cycle.", [&] { cycles = CalcCyclesRequired(); });
    }
    // Zero comes out when no scene has a readable frequency above 0. With summary cycles on it
    // also comes out when all such scenes are summaries, since a summary needs a regular scene to
    // be slotted in before.
    if (cycles == 0) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridZeroCycles, E_FAIL,
                    u"QZGridRotation calculated zero cycles required. All scenes have zero frequency?????",
                    qz::halvora::kCategoryGrid)
          .Throw();
    }
    // The counts stop growing at one past the limit, so this test still catches a product that
    // would have been far larger.
    if (cycles > kMaxRotationCycles) {
      qz::ErrorItem(ctx, qz::halvora::kMsgGridTooManyCycles, E_FAIL, u"QZGridRotation needs too many cycles.",
                    qz::halvora::kCategoryGrid)
          .Param(u"Maximum Cycles", static_cast<LONG>(kMaxRotationCycles))
          .Throw();
    }

    // Numbering belongs to one construction and starts again at 0, while items_ keeps what an
    // earlier Create appended.
    next_item_number_ = 0;
    if (summary_cycles) {
      qz::ChainedStep(ctx, u"Create Rotation for summary cycle enalbed.", [&] { CreateRotationSumCycle(cycles); });
    } else {
      // Borrowed pointers: scenes_ holds the references and does not change while the rotation is
      // laid out.
      std::vector<IQZGridScene*> all;
      for (const auto& scene : scenes_) all.push_back(scene.Get());
      qz::ChainedStep(ctx, u"Create Rotation for summary cycle not enalbed.",
                      [&] { CreateRotation(cycles, all, false); });
    }

    qz::ComPtr<QZEnumRotationItems> enumerator;
    const HRESULT made = QZEnumRotationItems::CreateObject(&enumerator);
    if (FAILED(made)) qz::ErrorItem(ctx, qz::kMsgCreateEnumerator, made, u"Create Enumeration Object").Throw();
    // Borrowed as well, from items_, and needed just for the Init call.
    std::vector<IQZRotationItem*> raw;
    for (const auto& item : items_) raw.push_back(item.Get());
    qz::ChainIfFailed(enumerator->Init(raw.begin(), static_cast<ULONG>(raw.size())), ctx,
                      u"Init on Rotation Item Enumerator");
    // The caller's reference comes from this query; the local pointer's own goes when the frame
    // ends.
    const HRESULT queried =
        enumerator->GetUnknown()->QueryInterface(ppEnumRotation);
    if (FAILED(queried)) {
      *ppEnumRotation = nullptr;
      qz::ErrorItem(ctx, qz::kMsgQueryInterface, queried, u"QI EnumObject for EnumRotation interface")
          .Param(u"IID", IID_IQZEnumRotationItems)
          .Throw();
    }
  });
}

// Lets the scenes go from the last to the first and then the items. The next Create starts from
// empty lists, and a second Destroy finds nothing to do.
HRESULT CoQZRotationBuilder::Destroy() {
  return Method(u"Destroy", [&](const CQZMethodContext&) {
    while (!scenes_.empty()) scenes_.pop_back();
    items_.clear();
  });
}

// Climbs from the first scene through its act and the producer to the property manager, so the
// first scene answers for the whole set. scenes_ must not be empty; Create makes sure of that
// before it calls.
bool CoQZRotationBuilder::GetSummaryCycleEnabled() {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"GetSummaryCycleEnabled");
  IQZGridScene* first = scenes_.front().Get();
  qz::ComPtr<IQZAct> act;
  qz::ChainIfFailed(first->GetParentAct(QZ_IID_PPV_ARGS(&act)), first, ctx,
                    u"Getting act from parent scene.");
  qz::ComPtr<IQZProducer> producer;
  qz::ChainIfFailed(act->GetProducer(QZ_IID_PPV_ARGS(&producer)), act, ctx,
                    u"Getting producer from act.");
  qz::ComPtr<IQZPropertyManager> properties;
  qz::ChainIfFailed(producer->GetPropertyManager(&properties), producer, ctx, u"Get PropertyManager from producer");
  qz::Bstr value;
  const HRESULT hr = properties->GetStringValue(u"grd_summary_cycle_enabled", &value);
  qz::ChainIfFailed(hr, properties, ctx, u"Getting summary cycle enabled");
  // A success code other than S_OK passes the check above but counts as off, whatever the value
  // holds.
  return hr == S_OK && IsSwitchedOn(value.ToU16());
}

// Folds the frequencies into a cycle count after which the pattern repeats: 1, 2, 3 go 1, 2, 6. A
// scene whose frequency cannot be read is logged and left out of the count.
int64_t CoQZRotationBuilder::CalcCyclesRequired() {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"CalcCyclesRequired");
  int64_t c = 0;
  for (const auto& scene : scenes_) {
    LONG f = 0;
    const HRESULT hr = scene->GetFrequency(&f);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, scene, ctx, u"Can't get scene frequency");
      continue;
    }
    // Bounding after each step keeps the next product small: at most 10001 times the largest LONG,
    // which fits easily in 64 bits. Once at 10001 the value stays there, as Combine never returns
    // less than it was given.
    if (f > 0) c = Bounded(Combine(c, f));
  }
  return c;
}

// Needs a count that is a multiple of both c, the regular scenes' pattern, and n, the number of
// summaries taking turns. With c = 4 and n = 2 that is 4; with c = 4 and n = 3 it is 12; with c =
// 2 and n = 6 it is 6.
int64_t CoQZRotationBuilder::CalcCyclesRequiredSumCycle() {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"CalcCyclesRequiredSumCycle");
  int64_t c = 0;
  int64_t n = 0;
  for (const auto& scene : scenes_) {
    LONG h = 0;
    HRESULT hr = scene->GetHonorCycleSummary(&h);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, scene, ctx, u"Get honor cycle");
      continue;
    }
    LONG f = 0;
    hr = scene->GetFrequency(&f);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, scene, ctx, u"Can't get scene frequency");
      continue;
    }
    // For a summary the frequency is merely a switch: above 0 it joins the turn, and its size
    // plays no part.
    if (f <= 0) continue;
    if (h == 1) {
      ++n;
    } else {
      c = Bounded(Combine(c, f));
    }
  }
  if (c == 0) return 0;
  if (n == 0) return c;
  // n is returned without a bound here; Create's comparison with the limit still applies to it.
  if (n > c) return n % c == 0 ? n : Bounded(c * n);
  return c % n == 0 ? c : Bounded(c * n);
}

// Fills a new item with the scene's id, sequence and type. Any failure throws, so a half-filled
// item never gets out; the item number is left to AppendItem.
qz::ComPtr<IQZRotationItem> CoQZRotationBuilder::BuildRotationItem(IQZGridScene* scene) {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"BuildRotationItem");
  qz::CheckParameter(ctx, scene != nullptr, u"pIQZGridScene");
  qz::ComPtr<IQZRotationItem> item;
  qz::CreateInstanceOrRaise(ctx, CLSID_QZRotationItem, &item, u"CoCreate QZRotationItem failed");
  LONG frequency = 0, id = 0, sequence = 0;
  qz::ChainIfFailed(scene->GetFrequency(&frequency), scene, ctx, u"Can't get frequency");
  qz::ChainIfFailed(scene->GetInstanceID(&id), scene, ctx, u"Can't get Instance ID");
  qz::ChainIfFailed(scene->GetSequence(&sequence), scene, ctx, u"Can't get Sequence Number");
  qz::ChainIfFailed(item->Create(id, sequence), item, ctx, u"Create of the RotationItem failed");
  tagQZSceneType type = ST_None_e;
  qz::ChainIfFailed(scene->GetSceneType(&type), scene, ctx, u"Can't get Scene Type");
  qz::ChainIfFailed(item->SetSceneType(type), item, ctx, u"Unable to set Scene Type in RotationItem");
  return item;
}

void CoQZRotationBuilder::AppendItem(const CQZMethodContext& ctx, IQZGridScene* scene) {
  qz::ComPtr<IQZRotationItem> item;
  qz::ChainedStep(ctx, u"Building rotation item", [&] { item = BuildRotationItem(scene); });
  // Taken after the build has succeeded, so a scene that cannot be built leaves no gap in the
  // numbers.
  const LONG number = next_item_number_++;
  qz::ChainIfFailed(item->SetItemNumber(number), item, ctx, u"Unable to set Item Number in RotationItem");
  items_.push_back(item);
}

// Walks the cycles and, within each, the scenes in their given order. With A at frequency 1, B at
// 2 and two cycles, the list is A, A, B, numbered 0, 1, 2.
void CoQZRotationBuilder::CreateRotation(int64_t cycles, const std::vector<IQZGridScene*>& scenes,
                                         bool read_sequence) {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"CreateRotation");
  for (int64_t i = 1; i <= cycles; ++i) {
    for (IQZGridScene* scene : scenes) {
      GuardedStep(ctx, [&] {
        LONG f = 0;
        qz::ChainIfFailed(scene->GetFrequency(&f), scene, ctx,
                          read_sequence ? u"No honor cycle frequency" : u"Can't get frequency");
        // The test for 0 must come first, or the remainder would divide by 0. The return leaves
        // this step alone, not the method.
        if (f <= 0 || i % f != 0) return;
        if (read_sequence) {
          LONG s = 0;
          qz::ChainIfFailed(scene->GetSequence(&s), scene, ctx, u"No honor cycle sequence number");
        }
        AppendItem(ctx, scene);
      });
    }
  }
}

// Splits the scenes into summaries and regulars, drops the summaries that could never be placed,
// then runs the cycles with the rest taking turns. Without a usable summary it falls back to
// CreateRotation over the regulars.
void CoQZRotationBuilder::CreateRotationSumCycle(int64_t cycles) {
  CQZMethodContext ctx(CLSID_QZRotationBuilder, u"CreateRotationSumCycle");
  std::vector<IQZGridScene*> summaries, regulars;
  for (const auto& scene : scenes_) {
    LONG f = 0;
    qz::ChainIfFailed(scene->GetFrequency(&f), scene, ctx, u"Getting frequency");
    if (f <= 0) continue;
    LONG h = 0;
    const HRESULT hr = scene->GetHonorCycleSummary(&h);
    if (FAILED(hr)) {
      qz::LogIfFailed(hr, scene, ctx, u"Get honor cycle");
      continue;
    }
    (h == 1 ? summaries : regulars).push_back(scene.Get());
  }
  if (summaries.empty()) {
    CreateRotation(cycles, regulars, true);
    return;
  }

  // A summary is slotted in before a regular scene of a higher sequence; one whose sequence no regular scene
  // exceeds would hold the turn for ever.
  bool any_regular_sequence = false;
  // Means nothing until any_regular_sequence is set; the first sequence read replaces it, so
  // negative sequences compare correctly too.
  LONG highest_regular = 0;
  for (IQZGridScene* regular : regulars) {
    LONG s = 0;
    if (SUCCEEDED(regular->GetSequence(&s))) {
      highest_regular = any_regular_sequence ? std::max(highest_regular, s) : s;
      any_regular_sequence = true;
    }
  }
  // A failed GetSequence above was passed over, so the error info it may have left is cleared
  // before a later report can pick it up.
  qz::DiscardErrorInfo();
  std::vector<IQZGridScene*> turn;
  for (IQZGridScene* summary : summaries) {
    LONG s = 0;
    qz::ChainIfFailed(summary->GetSequence(&s), summary, ctx, u"Honor cycle sequence number.");
    // The same strict comparison as in the cycle loop below. With regular sequences 10 and 20,
    // summaries at 5 and 15 stay in the turn and one at 20 is left out.
    if (any_regular_sequence && s < highest_regular) {
      turn.push_back(summary);
    } else {
      LONG id = 0;
      summary->GetInstanceID(&id);
      qz::ErrorItem(ctx, qz::halvora::kMsgGridSummaryNeverShown, S_OK,
                    u"A summary scene's sequence is not below any regular scene's: it is left out of the rotation.",
                    qz::halvora::kCategoryGrid)
          .Param(u"Scene", id)
          .Param(u"Sequence", s)
          .Log();
    }
  }
  if (turn.empty()) {
    CreateRotation(cycles, regulars, true);
    return;
  }

  // From here on current_sequence mirrors the sequence of turn[current]; the two must move
  // together.
  size_t current = 0;
  LONG current_sequence = 0;
  qz::ChainIfFailed(turn[current]->GetSequence(&current_sequence), turn[current], ctx,
                    u"Honor cycle sequence number.");
  for (int64_t i = 1; i <= cycles; ++i) {
    // Reset for every cycle, which is what limits a cycle to one summary.
    bool placed = false;
    for (IQZGridScene* regular : regulars) {
      GuardedStep(ctx, [&] {
        LONG f = 0;
        qz::ChainIfFailed(regular->GetFrequency(&f), regular, ctx, u"No honor cycle frequency");
        if (f <= 0 || i % f != 0) return;
        LONG s = 0;
        qz::ChainIfFailed(regular->GetSequence(&s), regular, ctx, u"No honor cycle sequence number");
        // Take regulars at sequence 10 (frequency 1) and 20 (frequency 2) with summaries at 5 and
        // 15. Cycle 1 gives 5, 10. In cycle 2 the summary 15 is not below 10 and waits for 20,
        // giving 10, 15, 20. A summary that finds no place keeps its turn for a later cycle.
        if (!placed && current_sequence < s) {
          placed = true;
          IQZGridScene* summary = turn[current];
          // The turn moves on before the item is built, so a summary that fails to build cannot
          // hold up those after it. Its throw also ends the step, and the regular scene is skipped
          // for this cycle.
          current = (current + 1) % turn.size();
          qz::ChainIfFailed(turn[current]->GetSequence(&current_sequence), turn[current], ctx,
                            u"Honor cycle sequence number.");
          AppendItem(ctx, summary);
        }
        AppendItem(ctx, regular);
      });
    }
  }
}
