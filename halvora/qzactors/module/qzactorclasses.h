// The actor library's classes, one row each in QZ_ACTOR_CLASSES, in object-map order (registration and look-up
// walk them in this order). A row X(QZAThing, info) names the class CoQZAThing and its registration data (CLSID,
// ProgID, description, component categories); from the rows come the enumerator kRowQZAThing, the table
// kClassTable and the library's object map (module/qzactors.cpp). A class takes its registration data from its
// row:
//
//   static constexpr qz::ClassInfo kClassInfo = qz::actors::kClassTable[qz::actors::kRowQZAText];
#pragma once

#include "com/classinfo.h"
#include "idl/halvora.h"

namespace qz::actors {

// Builds the class table at compile time from one macro list. The list is expanded twice here,
// first into row numbers and then into the entries those numbers index, so a number and its entry
// agree by construction. The library's object map expands the same list again and asserts that
// each class carries the CLSID of its own row. The category arrays come first because the rows
// refer to them by name.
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
// For QZABackgroundPainter and QZIPage, which carry neither storyboard category. That affects only
// the categories: both still have a row and an object-map entry like the other classes.
inline constexpr qz::CategoryInfo kPlainActorCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraActorObjects, u"Halvora Actor Objects"},
};
// Shared by the font, color and background property rows; it has no actor category, so these
// classes aren't listed among the actors.
inline constexpr qz::CategoryInfo kPropertyCategories[] = {
    {CATID_HalvoraObjects, u"Halvora Objects"},
    {CATID_HalvoraPropertyObjects, u"Halvora Property Objects"},
};

// The type library the interactive trigger names.
inline constexpr GUID kInteractiveTriggerTypeLib = QZ_GUID("DABA0000-1998-11D1-B9E5-00805FCD9693");

// Covers the rows that differ only in these four values. QZICTContext and QZAInteractiveTrigger
// spell out their ClassInfo instead, because they also set aggregatable, or a version-independent
// ProgID and a type library. It must stay constexpr for kClassTable to be a constant. The span
// doesn't own its elements, so pass an array with static storage, like those above.
constexpr qz::ClassInfo Row(const CLSID& clsid, const char16_t* progid, const char16_t* description,
                            std::span<const qz::CategoryInfo> categories) {
  // Designated initializers must follow the order in which ClassInfo declares its members. Members
  // not named here keep their defaults.
  return qz::ClassInfo{.clsid = clsid, .progid = progid, .description = description, .categories = categories};
}

// The rows, in registration order.
#define QZ_ACTOR_CLASSES(X)                                                                                        \
  X(QZAVideo, Row(CLSID_QZAVideo, u"Halvora.QZAVideo", u"QZAVideo Class", kActorCategories))                      \
  X(QZAGroup, Row(CLSID_QZAGroup, u"Halvora.QZAGroup", u"QZAGroup Class", kActorCategories))                      \
  X(QZAVector, Row(CLSID_QZAVector, u"Halvora.QZAVector", u"QZAVector Class", kActorCategories))                  \
  X(QZAText, Row(CLSID_QZAText, u"Halvora.QZAText", u"QZAText Class", kActorCategories))                          \
  X(QZPFont, Row(CLSID_QZPFont, u"Halvora.QZPFont", u"QZPFont Class", kPropertyCategories))                       \
  X(QZPColor, Row(CLSID_QZPColor, u"Halvora.QZPColor", u"QZPColor Class", kPropertyCategories))                   \
  X(QZAClock, Row(CLSID_QZAClock, u"Halvora.QZAClock", u"QZAClock Class", kActorCategories))                      \
  X(QZABitmap, Row(CLSID_QZABitmap, u"Halvora.QZABitmap", u"QZABitmap Class", kActorCategories))                  \
  X(QZAGridHeader,                                                                                                 \
    Row(CLSID_QZAGridHeader, u"Halvora.QZAGridHeader", u"QZAGridHeader Class", kRegistrableActorCategories))       \
  X(QZPBackground, Row(CLSID_QZPBackground, u"Halvora.QZPBackground", u"QZPBackground Class", kPropertyCategories)) \
  X(QZATemplate,                                                                                                   \
    Row(CLSID_QZATemplate, u"Halvora.QZATemplate", u"QZATemplate Class", kRegistrableActorCategories))             \
  X(QZACompoundText,                                                                                               \
    Row(CLSID_QZACompoundText, u"Halvora.QZACompoundText", u"QZACompoundText Class", kActorCategories))            \
  X(QZICTContext, qz::ClassInfo{.clsid = CLSID_QZICTContext,                                                       \
                                .progid = u"Halvora.QZICTContext",                                                 \
                                .description = u"QZICTContext Class",                                              \
                                .aggregatable = false})                                                            \
  X(QZAInsertion, Row(CLSID_QZAInsertion, u"Halvora.QZAInsertion", u"QZAInsertion Class", kActorCategories))      \
  X(QZAMuppetMaster,                                                                                               \
    Row(CLSID_QZAMuppetMaster, u"Halvora.QZAMuppetMaster", u"QZAMuppetMaster Class", kActorCategories))            \
  X(QZABackgroundPainter, Row(CLSID_QZABackgroundPainter, u"Halvora.QZABackgroundPainter",                         \
                              u"QZABackgroundPainter Class", kPlainActorCategories))                               \
  X(QZAPageSequencer, Row(CLSID_QZAPageSequencer, u"Halvora.QZAPageSequencer", u"QZAPageSequencer Class",          \
                          kRegistrableActorCategories))                                                            \
  X(QZIPage, Row(CLSID_QZIPage, u"Halvora.QZIPage", u"QZIPage Class", kPlainActorCategories))                     \
  X(QZAReplicator,                                                                                                 \
    Row(CLSID_QZAReplicator, u"Halvora.QZAReplicator", u"QZAReplicator Class", kRegistrableActorCategories))       \
  X(QZAutonomousGridActor, Row(CLSID_QZAutonomousGridActor, u"Halvora.QZAutonomousGridActor",                      \
                               u"QZAutonomousGridActor Class", kActorCategories))                                  \
  X(QZAInteractiveTrigger, qz::ClassInfo{.clsid = CLSID_QZAInteractiveTrigger,                                     \
                                         .progid = u"Halvora.QZAInteractiveTrigger.1",                             \
                                         .version_independent_progid = u"Halvora.QZAInteractiveTrigger",           \
                                         .description = u"QZAInteractiveTrigger Class",                            \
                                         .categories = kActorCategories,                                           \
                                         .typelib = kInteractiveTriggerTypeLib})

// The variadic part is needed even though it is dropped: the preprocessor doesn't treat braces as
// grouping, so the commas inside the braced QZICTContext row split it into several arguments. The
// commas inside Row(...) are protected by its parentheses.
#define QZ_ACTOR_ROW_ENUMERATOR(name, ...) kRow##name,
// Joins the pieces of a split row again, commas included. The comma at the end separates one row
// from the next, and an initializer list accepts it after the last.
#define QZ_ACTOR_ROW_INFO(name, ...) __VA_ARGS__,

// Numbering starts at 0 and follows the list: kRowQZAVideo is 0, kRowQZAGroup 1, kRowQZAText 3.
// Each expansion ends in a comma, so kClassCount lands after the last row,
// kRowQZAInteractiveTrigger at 20, and equals the number of rows, 21. A row inserted in the middle
// shifts the numbers after it, so refer to rows by enumerator and not by a literal number.
enum ClassRow : int { QZ_ACTOR_CLASSES(QZ_ACTOR_ROW_ENUMERATOR) kClassCount };

// Being constexpr lets a class initialize its own constexpr kClassInfo from an entry, and lets the
// object map compare CLSIDs in a static_assert. For example, kClassTable[kRowQZAText] is entry 3,
// the fourth row.
inline constexpr qz::ClassInfo kClassTable[kClassCount] = {QZ_ACTOR_CLASSES(QZ_ACTOR_ROW_INFO)};

#undef QZ_ACTOR_ROW_ENUMERATOR
#undef QZ_ACTOR_ROW_INFO

}  // namespace qz::actors
