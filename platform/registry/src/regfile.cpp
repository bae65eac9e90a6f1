// Export and import of the registry-editor text form. An import is parsed whole before anything is written,
// then applied in one write transaction of the store.
#include "registry/regfile.h"
#include "registry/regname.h"
#include "registry/store.h"

#include "base/utf.h"
#include "handles.h"
#include "keyname.h"
#include "store.h"

#include <cstdio>
#include <optional>
#include <variant>
#include <vector>

namespace qz {
namespace {

using reg::KeyRow;
using reg::Txn;
using reg::ValueRow;

// Turns registry trees into registry-editor text and applies such text back to the store. Export
// finds a key inside one read transaction and walks down from it, writing each key's section, then
// its values, then its sub-keys; what an import must leave out becomes comment lines. Import
// decodes the bytes, joins them into logical lines, turns those into an ordered list of key and
// value operations, and replays the list on a write transaction. A value operation names no key
// and belongs to the last key operation before it, so the order of the list must be kept.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct RootAlias {
  const char16_t* name;
  HKEY root;
};

// Each root has two rows, the long name first, and a null name ends the table. RootKeyName steps
// two rows at a time, so a new root needs both rows in this order, or the step would miss the end.
const RootAlias* Roots() {
  static const RootAlias roots[] = {
      {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {u"HKLM", HKEY_LOCAL_MACHINE},
      {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},   {u"HKCR", HKEY_CLASSES_ROOT},
      {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},   {u"HKCU", HKEY_CURRENT_USER},
      {u"HKEY_USERS", HKEY_USERS},                 {u"HKU", HKEY_USERS},
      {u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG}, {u"HKCC", HKEY_CURRENT_CONFIG},
      {nullptr, nullptr}};
  return roots;
}

// Ignores case for the letters a to z alone; other characters must match exactly. That is enough
// for the root names, which are plain ASCII.
bool SameAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// ---- export ---------------------------------------------------------------------------------------------

void AppendEscaped(std::string& out, std::u16string_view text) {
  out += '"';
  // Works on UTF-8 bytes. Each byte of a multi-byte character is 0x80 or above, so none can be
  // taken for a backslash or a quote.
  for (char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// A string value that the quoted form carries exactly: terminated once, no zero, no line break inside.
bool QuotableString(const ValueRow& v, std::u16string* text) {
  // Data of odd length or under two bytes cannot be terminated UTF-16 text and goes out as hex.
  // The two bytes 00 00 alone are the empty string.
  if (v.type != REG_SZ || v.data.size() % 2 != 0 || v.data.size() < 2) return false;
  size_t n = v.data.size() / 2;
  text->clear();
  for (size_t i = 0; i < n; ++i) {
    char16_t c = static_cast<char16_t>(v.data[2 * i] | (v.data[2 * i + 1] << 8));
    if (i + 1 == n) return c == 0;
    // Surrogates are refused even in a valid pair, so text with characters above U+FFFF is
    // exported as a hex list. The output may be partly filled by then; AppendValue uses it only
    // when the result is true.
    if (c == 0 || c == u'\r' || c == u'\n' || (c >= 0xD800 && c <= 0xDFFF)) return false;
    text->push_back(c);
  }
  return false;
}

void AppendValue(std::string& out, const ValueRow& v) {
  // The offset where the current output line starts, used to decide when a hex list wraps.
  size_t column = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    AppendEscaped(out, v.name);
  }
  out += '=';
  std::u16string text;
  if (QuotableString(v, &text)) {
    AppendEscaped(out, text);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    char buf[16];
    // The data is little-endian: bytes 10 00 00 00 are written as dword:00000010. The top byte is
    // made unsigned first, because 0x80 or more shifted by 24 does not fit an int.
    std::snprintf(buf, sizeof buf, "dword:%08x",
                  v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<unsigned>(v.data[3]) << 24));
    out += buf;
  } else {
    char buf[24];
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      // The type number is kept in hex: a REG_EXPAND_SZ is written as hex(2): and a REG_SZ that
      // the quoted form cannot carry as hex(1):.
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", v.data[i]);
      out += buf;
      if (i + 1 < v.data.size()) {
        out += ',';
        if (out.size() - column > 76) {  // wrap long lists as the editor does
          out += "\\\n  ";
          // Points at the two blanks of the indent, so they count towards the width of the new
          // line.
          column = out.size() - 2;
        }
      }
    }
  }
  out += '\n';
}

// Appends text (which ends in its own line break) as one comment line, its control characters escaped
// (RegEscapeControls), so that nothing of it can start a line of its own.
void AppendComment(std::string& out, std::string_view text) {
  text.remove_suffix(1);  // the line's own end
  out += RegEscapeControls(text);
  out += '\n';
}

// A value as a comment line: an import of the file leaves it out. So are written the values a registry
// command set or deleted (a file taken from the store never turns the head end's value into the site's own)
// and every value of a key written as a comment (see ExportKey).
void AppendCommentedValue(std::string& out, const ValueRow& v) {
  // The value is first built as ordinary text, with the line breaks of a wrapped hex list.
  // AppendComment then escapes those breaks, so the result stays one comment line.
  std::string line;
  if (v.origin == reg::Origin::kCommandSet) {
    line = "; set by a registry command: ";
    AppendValue(line, v);
  } else if (v.origin == reg::Origin::kCommandDeleted) {
    // A deletion mark carries no data (MarkDeleted stores REG_NONE with no bytes), so the name
    // alone is written.
    line = "; deleted by a registry command: ";
    if (v.name.empty()) {
      line += '@';
    } else {
      AppendEscaped(line, v.name);
    }
    line += '\n';
  } else {
    line = "; left out: ";
    AppendValue(line, v);
  }
  AppendComment(out, line);
}

// Writes the key and everything below it. A key a registry command made, a key whose name holds a control
// character (kept from before such names were refused), and every key below either, is written as comment
// lines with all its values: an import leaves it out, and no name can open a section or a value of its own.
void ExportKey(Txn& txn, const KeyRow& key, const std::u16string& fullName, bool commented, std::string& out) {
  const bool badName = qz::RegNameHasControl(key.name);
  // Handed down to the children, so a key left out takes everything below it along. A section
  // written for a key further down would make an import create the left-out parent again, since
  // Apply creates the missing keys of a path.
  commented = commented || key.byCommand || badName;
  const std::string section = "[" + ToUtf8(fullName) + "]\n";
  if (!commented) {
    out += "\n" + section;
  } else {
    out += '\n';
    AppendComment(out, (key.byCommand ? "; made by a registry command: "
                        : badName     ? "; left out, its name holds a control character: "
                                      : "; left out, below a key left out: ") + section);
  }
  for (const ValueRow& v : txn.Values(key.id)) {
    // A control character in the name keeps even the site's own value out: ReadValue refuses such
    // a name, and that one line would fail the import of the whole file.
    if (v.origin == reg::Origin::kSite && !commented && !qz::RegNameHasControl(v.name)) {
      AppendValue(out, v);
    } else {
      AppendCommentedValue(out, v);
    }
  }
  // Sub-keys come after the values because a value line belongs to the section above it; written
  // later, the values would be read as the last child's.
  for (const KeyRow& child : txn.Children(key.id)) {
    ExportKey(txn, child, fullName + u"\\" + child.name, commented, out);
  }
}

// ---- import ---------------------------------------------------------------------------------------------

struct KeyOp {
  HKEY root;
  std::vector<std::u16string> names;
  bool remove;  // [-KEY]
};
// An empty name is the key's default value. When remove is set, type and data stay zero and empty.
struct ValueOp {
  std::u16string name;
  bool remove;  // "name"=-
  DWORD type;
  std::vector<BYTE> data;
};
using Op = std::variant<KeyOp, ValueOp>;

// Thrown by the parsing functions and caught in ImportRegText, which returns code to its caller.
// Bad dword: digits and a wrong byte count for hex(4) or hex(b) replace the default code with
// ERROR_INVALID_DATA.
struct ParseFailure {
  int line;
  std::string message;
  LONG code = ERROR_BAD_FORMAT;
};

std::u16string DecodeText(std::string_view bytes) {
  // The bytes FF FE mark UTF-16LE; they are skipped, and a lone byte at the end is dropped. Other
  // input is taken as UTF-8, whose own mark is removed first, since it would stand before the
  // header text and make Parse refuse the file.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return ToUtf16(bytes);
}

// Logical lines: physical lines joined where a line ends in a backslash (hex lists), each with the number
// of the line it starts on.
struct Line {
  int number;
  std::u16string text;
};

std::vector<Line> SplitLines(const std::u16string& text) {
  std::vector<Line> lines;
  int number = 0;
  size_t pos = 0;
  bool continuing = false;
  // With <= an empty text, or one that ends in a line break, still gives a last empty line. After
  // it pos is text.size() + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find(u'\n', pos);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    ++number;
    if (continuing) {
      size_t start = line.find_first_not_of(u" \t");
      lines.back().text += start == std::u16string::npos ? u"" : line.substr(start);
    } else {
      lines.push_back(Line{number, line});
    }
    std::u16string& last = lines.back().text;
    continuing = !last.empty() && last.back() == u'\\' && last.find(u"=hex") != std::u16string::npos &&
                 last.front() != u'[';
    if (continuing) last.pop_back();
    pos = end + 1;
  }
  return lines;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
std::u16string ReadQuoted(const Line& line, size_t& pos) {
  const std::u16string& t = line.text;
  std::u16string out;
  ++pos;
  while (pos < t.size()) {
    char16_t c = t[pos++];
    if (c == u'"') return out;
    if (c == u'\\') {
      // The size test must come first: a backslash that ends the line has no character after it
      // and is refused too.
      if (pos >= t.size() || (t[pos] != u'\\' && t[pos] != u'"'))
        throw ParseFailure{line.number, "unknown escape in a quoted string (only \\\\ and \\\" are allowed)"};
      c = t[pos++];
    }
    out.push_back(c);
  }
  throw ParseFailure{line.number, "a quoted string has no closing quote"};
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Takes the text after the colon. An empty list gives no bytes, and one comma may end the list:
// 01,02, gives two bytes. But 01,,02 is refused, because a comma stands where a digit must be.
std::vector<BYTE> ReadHexList(const Line& line, std::u16string_view list) {
  std::vector<BYTE> out;
  size_t i = 0;
  auto skipBlanks = [&] {
    while (i < list.size() && (list[i] == u' ' || list[i] == u'\t')) ++i;
  };
  skipBlanks();
  if (i == list.size()) return out;
  for (;;) {
    skipBlanks();
    if (i + 2 > list.size() || HexValue(list[i]) < 0 || HexValue(list[i + 1]) < 0)
      throw ParseFailure{line.number, "a hex list must be two-digit bytes separated by commas"};
    out.push_back(static_cast<BYTE>(HexValue(list[i]) * 16 + HexValue(list[i + 1])));
    i += 2;
    skipBlanks();
    if (i == list.size()) return out;
    if (list[i] != u',') throw ParseFailure{line.number, "a hex list must be two-digit bytes separated by commas"};
    ++i;
    skipBlanks();
    if (i == list.size()) return out;  // a trailing comma, as wrapped lists may leave
  }
}

// Needs a trimmed, non-empty line that starts with a quote or '@'. Parse checks this before the
// call, and t[0] is read here without a test.
ValueOp ReadValue(const Line& line) {
  const std::u16string& t = line.text;
  ValueOp op{};
  size_t pos = 0;
  if (t[0] == u'@') {
    pos = 1;
  } else {
    op.name = ReadQuoted(line, pos);
    if (op.name.size() > QZ_REG_MAX_VALUE_NAME) throw ParseFailure{line.number, "the value name is too long"};
    if (qz::RegNameHasControl(op.name))
      throw ParseFailure{line.number, "a value name cannot hold a control character (below 0x20)"};
  }
  while (pos < t.size() && t[pos] == u' ') ++pos;
  if (pos >= t.size() || t[pos] != u'=') throw ParseFailure{line.number, "expected '=' after the value name"};
  ++pos;
  while (pos < t.size() && t[pos] == u' ') ++pos;
  std::u16string_view rest = std::u16string_view(t).substr(pos);
  while (!rest.empty() && (rest.back() == u' ' || rest.back() == u'\t')) rest.remove_suffix(1);

  if (rest == u"-") {
    op.remove = true;
  } else if (!rest.empty() && rest[0] == u'"') {
    // rest was cut only at its end, so pos is still the index of the opening quote in the whole
    // line, which is what ReadQuoted needs.
    size_t p = pos;
    std::u16string text = ReadQuoted(line, p);
    std::u16string_view after = std::u16string_view(t).substr(p);
    if (after.find_first_not_of(u" \t") != std::u16string_view::npos)
      throw ParseFailure{line.number, "text after the closing quote"};
    op.type = REG_SZ;
    // Stored as UTF-16LE with one terminator, the form QuotableString accepts on export: "A"
    // becomes 41 00 00 00.
    for (char16_t c : text) {
      op.data.push_back(static_cast<BYTE>(c & 0xFF));
      op.data.push_back(static_cast<BYTE>(c >> 8));
    }
    op.data.push_back(0);
    op.data.push_back(0);
  } else if (rest.substr(0, 6) == u"dword:") {
    std::u16string_view digits = rest.substr(6);
    if (digits.empty() || digits.size() > 8) throw ParseFailure{line.number, "dword: takes one to eight hex digits", ERROR_INVALID_DATA};
    DWORD v = 0;
    for (char16_t c : digits) {
      int h = HexValue(c);
      if (h < 0) throw ParseFailure{line.number, "dword: takes one to eight hex digits", ERROR_INVALID_DATA};
      // Eight digits at most fill the 32 bits exactly, so nothing is shifted out. For dword:1f v
      // goes from 1 to 0x1f, and the data is 1f 00 00 00.
      v = (v << 4) | static_cast<DWORD>(h);
    }
    op.type = REG_DWORD;
    op.data = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
  } else if (rest.substr(0, 4) == u"hex:" || rest.substr(0, 4) == u"hex(") {
    size_t colon = rest.find(u':');
    op.type = REG_BINARY;
    if (rest[3] == u'(') {
      size_t close = rest.find(u')');
      // The ')' must stand right before the first colon, with one to eight digits inside so that
      // the number fits a DWORD. In hex(2): the digit is at index 4, close is 5 and colon is 6. A
      // missing colon fails the comparison with close + 1 as well.
      if (close == std::u16string_view::npos || close + 1 != colon || close == 4 || close > 12)
        throw ParseFailure{line.number, "hex(N): needs a type number in hex"};
      DWORD type = 0;
      for (char16_t c : rest.substr(4, close - 4)) {
        int h = HexValue(c);
        if (h < 0) throw ParseFailure{line.number, "hex(N): needs a type number in hex"};
        type = (type << 4) | static_cast<DWORD>(h);
      }
      op.type = type;
    }
    op.data = ReadHexList(line, rest.substr(colon + 1));
    // ReadDword and RegReadQword refuse any other length, so a value stored with one could not be
    // read through them.
    if ((op.type == REG_DWORD && op.data.size() != 4) || (op.type == REG_QWORD && op.data.size() != 8))
      throw ParseFailure{line.number, "hex(4) needs four bytes and hex(b) eight", ERROR_INVALID_DATA};
  } else {
    throw ParseFailure{line.number, "unknown value form (expected \"text\", dword:, hex:, hex(N): or -)"};
  }
  return op;
}

std::vector<Op> Parse(std::string_view bytes) {
  std::vector<Op> ops;
  bool header = false, inKey = false;
  for (const Line& line : SplitLines(DecodeText(bytes))) {
    std::u16string_view t = line.text;
    while (!t.empty() && (t.front() == u' ' || t.front() == u'\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == u' ' || t.back() == u'\t')) t.remove_suffix(1);
    // Comes before the header test, so blank lines and comments may stand above the header.
    if (t.empty() || t[0] == u';') continue;
    if (!header) {
      if (ToUtf8(t) != kHeader) throw ParseFailure{line.number, "the file must start with \"" + std::string(kHeader) + "\""};
      header = true;
      continue;
    }
    if (t[0] == u'[') {
      if (t.back() != u']') throw ParseFailure{line.number, "a key line must end with ']'"};
      std::u16string_view path = t.substr(1, t.size() - 2);
      KeyOp op{};
      if (!path.empty() && path[0] == u'-') {
        op.remove = true;
        path.remove_prefix(1);
      }
      std::u16string sub;
      if (!ParseKeyPath(path, &op.root, &sub)) throw ParseFailure{line.number, "the key must start with a root such as HKEY_LOCAL_MACHINE"};
      std::u16string subz = sub;
      // Must come before SplitKeyPath, which is given a C string: a zero character in the path
      // would end it early, and the operation would hit a key further up.
      if (qz::RegNameHasControl(sub))
        throw ParseFailure{line.number, "a key name cannot hold a control character (below 0x20)"};
      if (reg::SplitKeyPath(subz.c_str(), &op.names) != ERROR_SUCCESS) throw ParseFailure{line.number, "the key path has an empty or too long name"};
      // With no names Apply would stay on the root's own row and delete it with its whole tree,
      // and later lookups below that root would fail.
      if (op.remove && op.names.empty()) throw ParseFailure{line.number, "a hive cannot be deleted"};
      // After a [-KEY] line there is no current key, so value lines are refused until the next
      // [KEY]. Apply relies on this when it dereferences current.
      inKey = !op.remove;
      ops.emplace_back(std::move(op));
      continue;
    }
    if (t[0] != u'"' && t[0] != u'@') throw ParseFailure{line.number, "expected a [key] line or a value line"};
    if (!inKey) throw ParseFailure{line.number, "a value line must follow a [key] line"};
    Line trimmed{line.number, std::u16string(t)};
    ops.emplace_back(ReadValue(trimmed));
  }
  if (!header) throw ParseFailure{1, "the file is empty: no \"" + std::string(kHeader) + "\" header"};
  return ops;
}

// Any result but ERROR_SUCCESS makes the store roll back all the operations done so far. The store
// may also run the whole body again when it was busy; that works because progress is kept in
// locals and ops is not changed.
DWORD Apply(Txn& txn, const std::vector<Op>& ops) {
  std::optional<KeyRow> current;
  for (const Op& op : ops) {
    if (const KeyOp* k = std::get_if<KeyOp>(&op)) {
      std::optional<KeyRow> row = txn.Root(reg::PredefinedRoot(k->root));
      if (!row) return ERROR_BADDB;
      for (size_t i = 0; i < k->names.size() && row; ++i) {
        std::optional<KeyRow> child = txn.Child(*row, k->names[i]);
        // A missing name is created for [KEY]. For [-KEY] row becomes empty and the walk stops, so
        // deleting a key that is not there counts as done.
        if (!child && !k->remove) {
          // Tested on the parent before the child is created: a key already at the depth limit
          // gets no sub-key, and the whole import fails.
          if (reg::KeyDepth(row->path) >= reg::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
          child = txn.CreateChild(*row, k->names[i], {});
        }
        row = std::move(child);
      }
      if (k->remove) {
        if (row) txn.DeleteTree(*row, false);
        current.reset();
      } else {
        txn.Adopt(*row);  // a key the file names is the site's
        current = std::move(row);
      }
      continue;
    }
    const ValueOp& v = std::get<ValueOp>(op);
    if (v.remove) {
      // The result is ignored on purpose: removing a value that does not exist is no error.
      txn.DeleteValue(*current, v.name);
    } else {
      txn.SetValue(*current, v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

bool ParseKeyPath(std::u16string_view text, HKEY* root, std::u16string* subPath) {
  // Cuts at the first backslash: hklm\Software\X gives HKEY_LOCAL_MACHINE and Software\X, and a
  // bare root gives an empty sub-path. The rest of the path is left for the caller to check, and
  // on false neither output is written.
  size_t cut = text.find(u'\\');
  std::u16string_view head = text.substr(0, cut);
  for (const RootAlias* r = Roots(); r->name; ++r) {
    if (SameAscii(head, r->name)) {
      *root = r->root;
      *subPath = cut == std::u16string_view::npos ? std::u16string() : std::u16string(text.substr(cut + 1));
      return true;
    }
  }
  return false;
}

const char16_t* RootKeyName(HKEY root) {
  // Visits the first row of each pair, so the long name is returned and not the short alias.
  for (const RootAlias* r = Roots(); r->name; r += 2)
    if (r->root == root) return r->name;
  return nullptr;
}

LONG ExportRegText(std::u16string_view keyPath, std::string* text) {
  HKEY root = nullptr;
  std::u16string sub;
  // A zero character would end the C string given to SplitKeyPath early, and a different key would
  // be exported.
  if (!ParseKeyPath(keyPath, &root, &sub) || qz::RegNameHasZero(sub)) return ERROR_BAD_PATHNAME;
  std::vector<std::u16string> names;
  DWORD rc = reg::SplitKeyPath(sub.c_str(), &names);
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  std::string out = std::string(kHeader) + "\n";
  rc = reg::Store::Instance().Read([&](Txn& txn) -> DWORD {
    std::optional<KeyRow> row = txn.Root(reg::PredefinedRoot(root));
    std::u16string fullName = RootKeyName(root);
    for (const auto& name : names) {
      if (row) row = txn.Child(*row, name);
      // Takes the name as stored, not as the caller typed it, so the section lines show the key's
      // own case. Once a name is not found, row stays empty and the remaining names are passed
      // over.
      if (row) fullName += u"\\" + row->name;
    }
    if (!row) return ERROR_FILE_NOT_FOUND;
    ExportKey(txn, *row, fullName, false, out);
    return ERROR_SUCCESS;
  });
  if (rc != ERROR_SUCCESS) return static_cast<LONG>(rc);
  *text = std::move(out);
  return ERROR_SUCCESS;
}

LONG ImportRegText(std::string_view bytes, RegTextError* error) {
  std::vector<Op> ops;
  try {
    ops = Parse(bytes);
  } catch (const ParseFailure& f) {
    if (error) *error = RegTextError{f.line, f.message};
    return f.code;
  }
  DWORD rc = reg::Store::Instance().Write([&](Txn& txn) { return Apply(txn, ops); });
  if (rc != ERROR_SUCCESS && error) *error = RegTextError{0, "the store refused the import: " + RegistryErrorText(static_cast<LONG>(rc))};
  return static_cast<LONG>(rc);
}

}  // namespace qz
