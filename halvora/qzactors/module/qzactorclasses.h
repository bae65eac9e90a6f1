// The actor library's class table: the 21 classes in object-map order (registration and look-up walk it in this
// order), each with its ProgID, description and component categories. A class takes its registration data from
// its row:
//
//   static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAText];
#pragma once

#include "com/classinfo.h"
#include "idl/halvora.h"

namespace qz::actors {

inline constexpr qz::CategoryInfo kActorCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraActorObjects, u"Halvora Actor Objects"},
    {CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"},
    {CATID_HalvoraStoryBoardInteractiveObjects, u"Halvora StoryBoard Interactive Objects"},
};
// Actors that storyboards register but that take no interaction.
inline constexpr qz::CategoryInfo kRegistrableActorCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraActorObjects, u"Halvora Actor Objects"},
    {CATID_HalvoraStoryBoardRegistrableObjects, u"Halvora StoryBoard Registrable Objects"},
};
inline constexpr qz::CategoryInfo kPlainActorCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraActorObjects, u"Halvora Actor Objects"},
};
inline constexpr qz::CategoryInfo kPropertyCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraPropertyObjects, u"Halvora Property Objects"},
};

// The type library the interactive trigger names.
inline constexpr GUID kInteractiveTriggerTypeLib = QZ_GUID("DABA0000-1998-11D1-B9E5-00805FCD9693");

enum ClassRow : int {
  kRowQZAVideo,
  kRowQZAGroup,
  kRowQZAVector,
  kRowQZAText,
  kRowQZPFont,
  kRowQZPColor,
  kRowQZAClock,
  kRowQZABitmap,
  kRowQZAGridHeader,
  kRowQZPBackground,
  kRowQZATemplate,
  kRowQZACompoundText,
  kRowQZICTContext,
  kRowQZAInsertion,
  kRowQZAMuppetMaster,
  kRowQZABackgroundPainter,
  kRowQZAPageSequencer,
  kRowQZIPage,
  kRowQZAReplicator,
  kRowQZAutonomousGridActor,
  kRowQZAInteractiveTrigger,
  kClassCount,
};

constexpr qz::ClassInfo Row(const CLSID& clsid, const char16_t* progid, const char16_t* description,
                            std::span<const qz::CategoryInfo> categories) {
  return qz::ClassInfo{.clsid = clsid, .progid = progid, .description = description, .categories = categories};
}

inline constexpr qz::ClassInfo kClassTable[kClassCount] = {
    Row(CLSID_QZAVideo, u"Halvora.QZAVideo", u"QZAVideo Class", kActorCategories),
    Row(CLSID_QZAGroup, u"Halvora.QZAGroup", u"QZAGroup Class", kActorCategories),
    Row(CLSID_QZAVector, u"Halvora.QZAVector", u"QZAVector Class", kActorCategories),
    Row(CLSID_QZAText, u"Halvora.QZAText", u"QZAText Class", kActorCategories),
    Row(CLSID_QZPFont, u"Halvora.QZPFont", u"QZPFont Class", kPropertyCategories),
    Row(CLSID_QZPColor, u"Halvora.QZPColor", u"QZPColor Class", kPropertyCategories),
    Row(CLSID_QZAClock, u"Halvora.QZAClock", u"QZAClock Class", kActorCategories),
    Row(CLSID_QZABitmap, u"Halvora.QZABitmap", u"QZABitmap Class", kActorCategories),
    Row(CLSID_QZAGridHeader, u"Halvora.QZAGridHeader", u"QZAGridHeader Class", kRegistrableActorCategories),
    Row(CLSID_QZPBackground, u"Halvora.QZPBackground", u"QZPBackground Class", kPropertyCategories),
    Row(CLSID_QZATemplate, u"Halvora.QZATemplate", u"QZATemplate Class", kRegistrableActorCategories),
    Row(CLSID_QZACompoundText, u"Halvora.QZACompoundText", u"QZACompoundText Class", kActorCategories),
    qz::ClassInfo{.clsid = CLSID_QZICTContext,
                  .progid = u"Halvora.QZICTContext",
                  .description = u"QZICTContext Class",
                  .aggregatable = false},
    Row(CLSID_QZAInsertion, u"Halvora.QZAInsertion", u"QZAInsertion Class", kActorCategories),
    Row(CLSID_QZAMuppetMaster, u"Halvora.QZAMuppetMaster", u"QZAMuppetMaster Class", kActorCategories),
    Row(CLSID_QZABackgroundPainter, u"Halvora.QZABackgroundPainter", u"QZABackgroundPainter Class",
        kPlainActorCategories),
    Row(CLSID_QZAPageSequencer, u"Halvora.QZAPageSequencer", u"QZAPageSequencer Class", kRegistrableActorCategories),
    Row(CLSID_QZIPage, u"Halvora.QZIPage", u"QZIPage Class", kPlainActorCategories),
    Row(CLSID_QZAReplicator, u"Halvora.QZAReplicator", u"QZAReplicator Class", kRegistrableActorCategories),
    Row(CLSID_QZAutonomousGridActor, u"Halvora.QZAutonomousGridActor", u"QZAutonomousGridActor Class",
        kActorCategories),
    qz::ClassInfo{.clsid = CLSID_QZAInteractiveTrigger,
                  .progid = u"Halvora.QZAInteractiveTrigger.1",
                  .version_independent_progid = u"Halvora.QZAInteractiveTrigger",
                  .description = u"QZAInteractiveTrigger Class",
                  .categories = kActorCategories,
                  .typelib = kInteractiveTriggerTypeLib},
};

}  // namespace qz::actors
