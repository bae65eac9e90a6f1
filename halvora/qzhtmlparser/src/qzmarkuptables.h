// QZMarkupTables: the two tables every parse of a process consults: the tag map (the tag objects by the name
// each reports) and the entity map (entity names to their replacement text), both keyed in upper case and
// compared exactly. The parser's class object fills one set once and lends it to every parser it makes; a set
// is never changed after that, so any number of parses read it at once without a lock, and a parser keeps the
// set it was given alive for as long as it lives.
#pragma once

#include "com/unknown.h"
#include "idl/halvora.h"

#include <map>
#include <memory>
#include <string>

struct QZMarkupTables {
  std::map<std::u16string, qz::ComPtr<IQZHTMLItem>, std::less<>> tags;
  std::map<std::u16string, std::u16string, std::less<>> entities;

  // A set with nothing in it, shared. It lives until the process ends (never destroyed), so objects released
  // during the exit of the process may still take it.
  static std::shared_ptr<const QZMarkupTables> Empty() {
    static const auto* const empty = new std::shared_ptr<const QZMarkupTables>(std::make_shared<const QZMarkupTables>());
    return *empty;
  }
};
