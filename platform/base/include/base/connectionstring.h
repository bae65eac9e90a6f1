// The attributes of a connection string ("name=value;name={value;with;semicolons};name=\"value\""), as the data
// sources read them and as the registry's copy for operators takes a password out of them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// One part of a connection string: the text up to the ';' that ends it (one inside a value in braces or quotes
// does not). A value in braces or quotes ends at its closing character, a doubled one standing for itself; an
// unclosed one runs to the end of the text. Text between the closing character and the ';' counts for nothing.
struct ConnectionAttribute {
  std::u16string_view text;   // the part as written, without its ';'
  bool assigned = false;      // it holds a '=' (a part without one carries nothing)
  std::u16string_view name;   // before the '=', without blanks around it
  std::u16string_view value;  // inside the braces or quotes as written, or after the '=' without blanks around it
  char16_t close = 0;         // u'}' or u'"' for a value in braces or quotes, else 0
};

// Every part of text in order, the empty ones too (";;" has three), so that the parts joined with ';' give the
// text back; one empty part for an empty text. The parts view text.
std::vector<ConnectionAttribute> SplitConnectionString(std::u16string_view text);

// The value as meant: in braces or quotes, a doubled closing character stands for one.
std::u16string ConnectionAttributeValue(const ConnectionAttribute& attribute);

}  // namespace qz
