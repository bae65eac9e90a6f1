// The component categories of the Halvora family, each with the name it is registered under, and the lists
// its classes name in their registration data (`.categories = kHalvoraDeviceCategories`).
#pragma once

#include "com/classinfo.h"
#include "idl/halvora.h"

inline constexpr qz::CategoryInfo kCategoryHalvoraObjects{CATID_HalvoraObjects, u"Halvora Objects"};
inline constexpr qz::CategoryInfo kCategoryHalvoraDeviceObjects{CATID_HalvoraDeviceObjects, u"Halvora Device Objects"};
inline constexpr qz::CategoryInfo kCategoryHalvoraGraphicFormatObjects{CATID_HalvoraGraphicFormatObjects,
                                                                       u"Halvora Graphic Format Objects"};
inline constexpr qz::CategoryInfo kCategoryHalvoraGraphicFilterObjects{CATID_HalvoraGraphicFilterObjects,
                                                                       u"Halvora Graphic Filter Objects"};
inline constexpr qz::CategoryInfo kCategoryHalvoraHTMLTagObjects{CATID_HalvoraHTMLTagObjects,
                                                                 u"Halvora HTML Tag Objects"};

// Every class of the family.
inline constexpr qz::CategoryInfo kHalvoraCategories[] = {kCategoryHalvoraObjects};
// Stage devices.
inline constexpr qz::CategoryInfo kHalvoraDeviceCategories[] = {kCategoryHalvoraObjects, kCategoryHalvoraDeviceObjects};
// Image file formats.
inline constexpr qz::CategoryInfo kHalvoraGraphicFormatCategories[] = {kCategoryHalvoraObjects,
                                                                       kCategoryHalvoraGraphicFormatObjects};
// Graphic filters.
inline constexpr qz::CategoryInfo kHalvoraGraphicFilterCategories[] = {kCategoryHalvoraObjects,
                                                                       kCategoryHalvoraGraphicFilterObjects};
// Markup tags.
inline constexpr qz::CategoryInfo kHalvoraHTMLTagCategories[] = {kCategoryHalvoraObjects,
                                                                 kCategoryHalvoraHTMLTagObjects};
