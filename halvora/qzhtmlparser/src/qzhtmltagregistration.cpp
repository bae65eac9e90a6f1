// The tag table's registry keys; see qzhtmltagregistration.h.
#include "qzhtmltagregistration.h"

#include "com/guid.h"
#include "coqzhtmltagaltlist.h"
#include "coqzhtmltagb.h"
#include "coqzhtmltagbig.h"
#include "coqzhtmltagbody.h"
#include "coqzhtmltagbr.h"
#include "coqzhtmltagcase.h"
#include "coqzhtmltagci.h"
#include "coqzhtmltagfield.h"
#include "coqzhtmltagfont.h"
#include "coqzhtmltaghead.h"
#include "coqzhtmltaghtml.h"
#include "coqzhtmltagi.h"
#include "coqzhtmltagimg.h"
#include "coqzhtmltagli.h"
#include "coqzhtmltaglist.h"
#include "coqzhtmltagrating.h"
#include "coqzhtmltags.h"
#include "coqzhtmltagseries.h"
#include "coqzhtmltagsmall.h"
#include "coqzhtmltagsub.h"
#include "coqzhtmltagsup.h"
#include "coqzhtmltagu.h"
#include "cqzhtmlparserclassfactory.h"
#include "registry/regvalue.h"
#include "registry/scopedregkey.h"

#include <array>
#include <string>

namespace qz::markup {

namespace {

// Writes and removes the registry sub-keys through which CQZHTMLParserClassFactory::LoadTags finds
// the tag classes. One compile-time table, built from each class's own kTagName and kClassInfo,
// drives both directions, so they touch the same keys. Registration stops at the first failure,
// while removal goes through the whole table and reports a failure at the end.
struct TagClass {
  const char16_t* name;
  const ClassInfo* info;
};

// Gives one entry per class, in argument order; the pointers stay valid because they refer to
// static members.
template <class... Tags>
constexpr auto TagClasses() {
  return std::array<TagClass, sizeof...(Tags)>{TagClass{Tags::kTagName, &Tags::kClassInfo}...};
}

constexpr auto kTagClasses =
    TagClasses<CoQZHTMLTagHTML, CoQZHTMLTagHEAD, CoQZHTMLTagBODY, CoQZHTMLTagB, CoQZHTMLTagFONT, CoQZHTMLTagBR,
               CoQZHTMLTagI, CoQZHTMLTagSUP, CoQZHTMLTagSUB, CoQZHTMLTagBIG, CoQZHTMLTagSMALL, CoQZHTMLTagU,
               CoQZHTMLTagS, CoQZHTMLTagIMG, CoQZHTMLTagFIELD, CoQZHTMLTagALTLIST, CoQZHTMLTagLI, CoQZHTMLTagLIST,
               CoQZHTMLTagSERIES, CoQZHTMLTagCASE, CoQZHTMLTagCI, CoQZHTMLTagRATING>();

std::u16string KeyOf(const TagClass& tag) { return std::u16string(CQZHTMLParserClassFactory::kTagsKey) + u"\\" + tag.name; }

LONG WriteTagKey(const TagClass& tag) {
  const std::u16string path = KeyOf(tag);
  // Create would open an existing key with its old values still in it, so the tree goes first; on
  // a first registration there is none to find.
  LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return rc;
  ScopedRegKey key;
  rc = key.Create(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WRITE);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegWriteString(key.Get(), nullptr, tag.info->progid);
  // LoadTags reads this value back through CLSIDFromString, which needs the braces.
  if (rc == ERROR_SUCCESS) rc = RegWriteString(key.Get(), u"CLSID", GuidToString(tag.info->clsid));
  return rc;
}

}  // namespace

HRESULT RegisterTagKeys() {
  for (const TagClass& tag : kTagClasses) {
    // Keys written before the failing one stay.
    if (WriteTagKey(tag) != ERROR_SUCCESS) return REGDB_E_WRITEREGDB;
  }
  return S_OK;
}

HRESULT UnregisterTagKeys() {
  HRESULT result = S_OK;
  for (const TagClass& tag : kTagClasses) {
    LONG rc = RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeyOf(tag).c_str());
    // A key already gone counts as removed, so unregistering twice still succeeds.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = REGDB_E_WRITEREGDB;
  }
  return result;
}

}  // namespace qz::markup
