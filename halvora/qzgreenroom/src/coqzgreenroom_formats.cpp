// CoQZGreenRoom: the default video formats, read from <key>\Stage Manager\Stage\DefaultVideo and switched by the
// automation command "SetDefVidFmt". Only the green room's record changes; devices see it at the next clean-up.
#include "coqzgreenroom.h"

#include "com/safearray.h"
#include "com/variant.h"
#include "framework/qzerrors.h"
#include "framework/qzregistryreaders.h"
#include "halvora/qzmessagecodes.h"
#include "registry/scopedregkey.h"

#include <algorithm>

using qz::videoformat::ParseAspect;
using qz::videoformat::ParseJustify;
using qz::videoformat::ParseSizePos;
using qz::videoformat::SameWord;
using qz::videoformat::StartsWithWord;

// Holds a table of named video formats and one current format: LoadDefaultVideoFormatMap fills the
// table from the registry, and SetDefaultVideoFormat copies one of its records by name into the
// current one. SetCustomDefaultVideoFormat goes round the table and patches a copy of the current
// format from a list of text items. Both setters store a whole record under video_format_lock_,
// and CurrentVideoFormat copies it out under the same lock, so a reader gets the old record or the
// new one, not a mix. A name can be found only after the table is loaded.
bool CoQZGreenRoom::NoCase::operator()(const std::u16string& a, const std::u16string& b) const {
  // Adding 32 turns 'A' (65) into 'a' (97). Code units outside A to Z pass unchanged, so the order
  // does not depend on a locale and accented letters must match exactly.
  const auto lower = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return lower(x) < lower(y); });
}

QZVideoFormat CoQZGreenRoom::CurrentVideoFormat() const {
  // The copy is made before the guard lets go, so the caller works on its own record without the
  // lock.
  std::lock_guard lock(video_format_lock_);
  return current_video_format_;
}

HRESULT CoQZGreenRoom::GetDefaultVideoFormat(LONG* pFormat) {
  if (!pFormat) return E_POINTER;
  const QZVideoFormat f = CurrentVideoFormat();
  // The caller's buffer must hold six LONGs in this order. For a fixed size the first four are
  // left, top, right and bottom; for a fixed aspect the first two are the sides.
  const LONG values[] = {f.first, f.second, f.third, f.fourth, f.mode, f.justify};
  std::copy(std::begin(values), std::end(values), pFormat);
  return S_OK;
}

HRESULT CoQZGreenRoom::LoadDefaultVideoFormatMap() {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"LoadDefaultVideoFormatMap");
  return qz::FunctionFrame(ctx, [&] {
    const std::u16string path = key_ + u"\\Stage Manager\\Stage\\DefaultVideo";
    qz::ScopedRegKey key;
    if (key.OpenForRead(HKEY_LOCAL_MACHINE, path.c_str()) != ERROR_SUCCESS) return;  // the default stays
    std::u16string startup;
    // Read before any format, so a missing startup value fails the load while the table is still
    // untouched.
    if (FAILED(QueryStringFromRegistry(CLSID_QZGreenRoom, key.Get(), path.c_str(), u"StartupFormat", &startup))) {
      qz::DiscardErrorInfo();
      qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Read registry value")
          .Param(u"RegKey", path)
          .Param(u"RegValue", u"StartupFormat")
          .Throw();
    }
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // Reset on each round because the call overwrites it with the name's length. A registry key
      // name has at most 255 characters, so 256 leaves room for the terminator.
      DWORD chars = 256;
      // Any result but success ends the list, the normal end of the subkeys included.
      if (RegEnumKeyExW(key.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(name, chars);
    }
    for (const std::u16string& name : names) {
      const std::u16string formatPath = path + u"\\" + name;
      qz::ScopedRegKey format;
      // A subkey that cannot be opened ends the whole load, unlike a bad value, which costs only
      // its own format. Formats stored before it stay in the table.
      if (format.OpenForRead(key.Get(), name.c_str()) != ERROR_SUCCESS)
        qz::ErrorItem(ctx, qz::kMsgOpenRegistryKey, E_FAIL, u"Open Format Key").Param(u"RegKey", formatPath).Throw();
      // A value missing or malformed leaves this format out, with a logged item naming the value.
      const auto malformed = [&](const char16_t* value) {
        qz::DiscardErrorInfo();
        qz::ErrorItem(ctx, qz::kMsgQueryRegistryValue, E_FAIL, u"Read registry value")
            .Param(u"RegKey", formatPath)
            .Param(u"RegValue", value)
            .Log();
      };
      const auto read = [&](const char16_t* value, std::u16string* text) {
        return SUCCEEDED(QueryStringFromRegistry(CLSID_QZGreenRoom, format.Get(), formatPath.c_str(), value, text));
      };
      std::u16string mode;
      if (!read(u"Mode", &mode)) {
        malformed(u"Mode");
        continue;
      }
      QZVideoFormat record;
      if (SameWord(mode, u"fixedaspect")) {
        std::u16string aspect;
        std::optional<std::pair<LONG, LONG>> sides;
        // The text is parsed only when it was read, and a failure of either kind is reported under
        // the same value name.
        if (!read(u"Aspect", &aspect) || !(sides = ParseAspect(aspect))) {
          malformed(u"Aspect");
          continue;
        }
        std::u16string justify;
        if (!read(u"Justify", &justify)) {
          malformed(u"Justify");
          continue;
        }
        record.first = sides->first;
        record.second = sides->second;
        record.mode = QZVideoFormat::kFixedAspect;
        // An unknown word falls back to left, while a missing Justify value has already dropped
        // the format above.
        record.justify = ParseJustify(justify).value_or(QZVideoFormat::kLeft);
      } else if (SameWord(mode, u"fixedsize")) {
        std::u16string sizePos;
        std::optional<QZVideoFormat> rect;
        if (!read(u"SizePos", &sizePos) || !(rect = ParseSizePos(sizePos))) {
          malformed(u"SizePos");
          continue;
        }
        record = *rect;
      } else {
        continue;  // another mode: left out without a report
      }
      // A repeated load replaces the record of the same name; nothing here removes older names.
      video_formats_[name] = record;
    }
    // Comes last because the name is looked up in the table just filled. A startup format that was
    // left out above makes the load fail, and the current format stays as it was.
    qz::ChainIfFailed(SetDefaultVideoFormat(startup), ctx, u"Set the current default video format");
  });
}

HRESULT CoQZGreenRoom::SetDefaultVideoFormat(const std::u16string& name) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"SetDefaultVideoFormat");
  return qz::FunctionFrame(ctx, [&] {
    auto it = video_formats_.find(name);
    // An unknown name throws before the lock is taken, so the current format is unchanged.
    if (it == video_formats_.end())
      qz::ErrorItem(ctx, qz::halvora::kMsgFindFormat, E_FAIL, u"Find format").Param(u"Format", name).Throw();
    std::lock_guard lock(video_format_lock_);
    current_video_format_ = it->second;
  });
}

HRESULT CoQZGreenRoom::SetCustomDefaultVideoFormat(VARIANT* pvarFormat) {
  CQZMethodContext ctx(CLSID_QZGreenRoom, u"SetCustomDefaultVideoFormat");
  return qz::FunctionFrame(ctx, [&] {
    SAFEARRAY* array = pvarFormat ? pvarFormat->parray : nullptr;
    LONG low = 0;
    // With these bounds an array counts as empty until both calls fill them in; high < low then
    // also catches an array of no elements.
    LONG high = -1;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)) ||
        high < low) {
      qz::ErrorItem(ctx, qz::halvora::kMsgFindFormat, E_FAIL, u"Find format").Param(u"Format", u"").Throw();
    }
    // Gives the text of one element, or an empty string when it cannot be read or is not a string.
    // The element arrives as a copy, which VariantClear frees after the text is taken.
    const auto element = [&](LONG index) {
      VARIANT v;
      VariantInit(&v);
      std::u16string text;
      if (SUCCEEDED(SafeArrayGetElement(array, &index, &v)) && v.vt == VT_BSTR && v.bstrVal)
        text.assign(v.bstrVal, SysStringLen(v.bstrVal));
      VariantClear(&v);
      return text;
    };
    const std::u16string head = element(low);
    if (!SameWord(head, u"custom"))
      qz::ErrorItem(ctx, qz::halvora::kMsgFindFormat, E_FAIL, u"Find format").Param(u"Format", head).Throw();
    // Starts from the current format, so whatever the items do not mention keeps its value.
    // Unknown keywords and values that do not parse are passed over without an error.
    QZVideoFormat format = CurrentVideoFormat();
    // The text after a keyword and the blanks and "=" that follow it.
    const auto rest = [](const std::u16string& text, size_t skip) {
      // For "mode = fixedsize" and a skip of 4, the scan passes positions 4 to 6 and returns
      // "fixedsize" from position 7.
      size_t at = skip;
      while (at < text.size() && (text[at] == u' ' || text[at] == u'=')) ++at;
      return text.substr(at);
    };
    for (LONG i = low + 1; i <= high; ++i) {
      const std::u16string item = element(i);
      if (StartsWithWord(item, u"mode")) {
        const std::u16string word = rest(item, 4);
        if (SameWord(word, u"fixedaspect")) format.mode = QZVideoFormat::kFixedAspect;
        if (SameWord(word, u"fixedsize")) format.mode = QZVideoFormat::kFixedSize;
      } else if (StartsWithWord(item, u"sizepos")) {
        // Sets the four numbers but not the mode, which only a "mode" item changes. Aspect writes
        // the first two numbers as well, so the later of the two items wins there.
        if (auto rect = ParseSizePos(rest(item, 7))) {
          format.first = rect->first;
          format.second = rect->second;
          format.third = rect->third;
          format.fourth = rect->fourth;
        }
      } else if (StartsWithWord(item, u"aspect")) {
        if (auto sides = ParseAspect(rest(item, 6))) {  // a side of 0 or less changes nothing
          format.first = sides->first;
          format.second = sides->second;
        }
      } else if (StartsWithWord(item, u"justify")) {
        if (auto justify = ParseJustify(rest(item, 7))) format.justify = *justify;
      }
    }
    // Taken only now, after all items are applied, so no reader sees a half-patched format.
    std::lock_guard lock(video_format_lock_);
    current_video_format_ = format;
  });
}
