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
#include <string_view>
#include <utility>
#include <vector>

// A tag of the table: the object, and what every occurrence of the tag asks of it, asked once when it is filed.
struct QZMarkupTag {
  explicit QZMarkupTag(qz::ComPtr<IQZHTMLItem> object) : item(std::move(object)) {
    item->QueryInterface(&tag);
    if (tag) tag->QueryInterface(&content);
  }

  qz::ComPtr<IQZHTMLItem> item;
  qz::ComPtr<IQZHTMLTag> tag;                 // null when the object has no IQZHTMLTag
  qz::ComPtr<IQZHTMLItemElement> content;     // null when the tag has no IQZHTMLItemElement
  size_t index = 0;                           // the tag's place in the table's order of names
};

struct QZMarkupTables {
  QZMarkupTables() = default;
  QZMarkupTables(const QZMarkupTables&) = delete;  // the index points into this set's own entries
  QZMarkupTables& operator=(const QZMarkupTables&) = delete;

  std::map<std::u16string, QZMarkupTag, std::less<>> tags;
  std::map<std::u16string, std::u16string, std::less<>> entities;

  // Numbers the tags in the order of their names (QZMarkupTag::index) and indexes them for FindTag, once
  // they are all filed.
  void NumberTags() {
    size_t slots = 8;
    while (slots < 2 * tags.size()) slots *= 2;
    slots_.assign(slots, Slot{});
    size_t index = 0;
    for (auto& [name, tag] : tags) {
      tag.index = index++;
      size_t at = HashOf(name) & (slots - 1);
      while (slots_[at].tag) at = (at + 1) & (slots - 1);
      slots_[at] = Slot{name, &tag};
    }
  }

  // The tag filed under name (exactly), or null; the map's entry without its string comparisons. Only after
  // NumberTags.
  const QZMarkupTag* FindTag(std::u16string_view name, std::u16string_view* filed = nullptr) const {
    if (slots_.empty()) return nullptr;
    for (size_t at = HashOf(name) & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (!slot.tag) return nullptr;
      if (slot.name == name) {
        if (filed) *filed = slot.name;
        return slot.tag;
      }
    }
  }

  // A set with nothing in it, shared. It lives until the process ends (never destroyed), so objects released
  // during the exit of the process may still take it.
  static std::shared_ptr<const QZMarkupTables> Empty() {
    static const auto* const empty = new std::shared_ptr<const QZMarkupTables>(std::make_shared<const QZMarkupTables>());
    return *empty;
  }

 private:
  struct Slot {
    std::u16string_view name;  // the key of the tag's entry in tags
    const QZMarkupTag* tag = nullptr;
  };
  static size_t HashOf(std::u16string_view name) {
    size_t hash = 14695981039346656037u;  // FNV-1a over the UTF-16 units
    for (char16_t c : name) hash = (hash ^ c) * 1099511628211u;
    return hash;
  }
  std::vector<Slot> slots_;  // open addressing over the entries of tags; a power of two long, at most half full
};
