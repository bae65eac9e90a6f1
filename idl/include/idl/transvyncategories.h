// The component categories of the Transvyn family, each with the name it is registered under, and the lists
// its classes name in their registration data (`.categories = kTransvynReceiverCategories`).
#pragma once

#include "com/classinfo.h"
#include "idl/transvyn.h"

inline constexpr qz::CategoryInfo kCategoryTransvynObjects{CATID_TransvynObjects, u"Transvyn Objects"};
inline constexpr qz::CategoryInfo kCategoryTransvynMessageObjects{CATID_TransvynMessageObjects,
                                                                  u"Transvyn Message Objects"};
inline constexpr qz::CategoryInfo kCategoryTransvynCommandObjects{CATID_TransvynCommandObjects,
                                                                  u"Transvyn Command Objects"};
inline constexpr qz::CategoryInfo kCategoryTransvynSiteCommandObjects{CATID_TransvynSiteCommandObjects,
                                                                      u"Transvyn Site Command Objects"};
inline constexpr qz::CategoryInfo kCategoryControlsSafeForPersistence{CATID_ControlsSafeForPersistence,
                                                                      u"Controls safely persistable"};
// The same category as a class joins it without writing its name (the clock updater's automation object).
inline constexpr qz::CategoryInfo kCategoryControlsSafeForPersistenceUnnamed{CATID_ControlsSafeForPersistence,
                                                                             nullptr};

// Every class of the family.
inline constexpr qz::CategoryInfo kTransvynCategories[] = {kCategoryTransvynObjects};
// The site commands of QZCmd1.
inline constexpr qz::CategoryInfo kTransvynSiteCommandCategories[] = {
    kCategoryTransvynObjects, kCategoryTransvynSiteCommandObjects, kCategoryControlsSafeForPersistence};
// The command transmitter and the multicast file transmitter.
inline constexpr qz::CategoryInfo kTransvynTransmitterCategories[] = {
    kCategoryTransvynObjects, kCategoryTransvynMessageObjects, kCategoryTransvynCommandObjects,
    kCategoryControlsSafeForPersistence};
// The command receiver and the multicast file receiver.
inline constexpr qz::CategoryInfo kTransvynReceiverCategories[] = {
    kCategoryTransvynObjects, kCategoryTransvynMessageObjects, kCategoryTransvynCommandObjects,
    kCategoryTransvynSiteCommandObjects, kCategoryControlsSafeForPersistence};
