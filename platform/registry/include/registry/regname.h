// Key and value names as the registry itself compares them, for code that must decide about a name before it
// reaches the registry (a guard over which keys may be written). Using these, such a decision and the store
// always agree on what is the same name.
#pragma once

#include <string>
#include <string_view>

namespace qz {

// True when a and b name the same key or value: the store's own comparison, every character upper-cased by
// the C library's Unicode case mapping (so "ſ" (U+017F) is the same letter as "s" and "S"). Names are
// compared one at a time; a key path is compared name by name.
bool RegSameName(std::u16string_view a, std::u16string_view b);

// True when `name` begins with `prefix` under the same comparison.
bool RegNameStartsWith(std::u16string_view name, std::u16string_view prefix);

// True when the text holds a zero character. Every registry call takes zero-terminated names, so such a
// name would be cut short on its way in; the store refuses to keep one (ERROR_INVALID_PARAMETER), and a key
// path or value name from outside that holds one must be refused before it is used.
bool RegNameHasZero(std::u16string_view text);

// True when the text holds a control character (below 0x20: zero, tab, line breaks and the rest). No key or
// value name holds one: every writer is refused such a name (ERROR_INVALID_PARAMETER), so that a name is one
// line in the text form and in every listing.
bool RegNameHasControl(std::u16string_view text);

// UTF-8 text of the registry (a name, string data) as a listing prints it, one line that a terminal shows as it
// is: a control character (below 0x20, DEL, and U+0080 to U+009F) is written as "\n", "\r", "\t", "\xNN" or
// "\u00NN", so that nothing of the text can start a line of its own or act on the terminal. Every listing of
// names and data goes through it: the text form's comment lines, qzreg's query.
std::string RegEscapeControls(std::string_view utf8);

}  // namespace qz
