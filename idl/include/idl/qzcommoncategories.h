// The component categories of the QZCommon family, each with the name it is registered under, and the lists
// its classes name in their registration data (`.categories = kQZCommonLogSinkCategories`).
#pragma once

#include "com/classinfo.h"
#include "idl/qzcommon.h"

inline constexpr qz::CategoryInfo kCategoryQZCommonObjects{CATID_QZCommonObjects, u"QZCommon Objects"};
inline constexpr qz::CategoryInfo kCategoryQZCommonLogObjects{CATID_QZCommonLogObjects, u"QZCommon Log Objects"};
inline constexpr qz::CategoryInfo kCategoryQZCommonLogSinkObjects{CATID_QZCommonLogSinkObjects,
                                                                  u"QZCommon Log Sink Objects"};
inline constexpr qz::CategoryInfo kCategoryQZCommonLogFilterObjects{CATID_QZCommonLogFilterObjects,
                                                                    u"QZCommon Log Filter Objects"};

// Every class of the family.
inline constexpr qz::CategoryInfo kQZCommonCategories[] = {kCategoryQZCommonObjects};
// The process logger.
inline constexpr qz::CategoryInfo kQZCommonLogCategories[] = {kCategoryQZCommonObjects, kCategoryQZCommonLogObjects};
// The logger's sinks.
inline constexpr qz::CategoryInfo kQZCommonLogSinkCategories[] = {kCategoryQZCommonObjects, kCategoryQZCommonLogObjects,
                                                                  kCategoryQZCommonLogSinkObjects};
// The logger's filters.
inline constexpr qz::CategoryInfo kQZCommonLogFilterCategories[] = {
    kCategoryQZCommonObjects, kCategoryQZCommonLogObjects, kCategoryQZCommonLogFilterObjects};
