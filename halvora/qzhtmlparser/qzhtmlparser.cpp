// QZHTMLParser: the markup library's four exports. Every class of the library has one line in the object map,
// which is spread over qzhtmlparser_elements.cpp (the markup element classes), qzhtmlparser_parser.cpp and
// qzhtmlparser_datatags.cpp (the parser's classes). Registering the library also writes the parser's tag table
// (qzhtmltagregistration.h).
#include "com/exports.h"
#include "com/objectmap.h"
#include "qzhtmltagregistration.h"

extern "C" QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  return qz::ThisModule().GetClassObject(clsid, iid, ppv);
}

extern "C" QZ_EXPORT HRESULT DllCanUnloadNow() { return qz::ThisModule().CanUnloadNow(); }

// The classes' keys, then the tag table.
extern "C" QZ_EXPORT HRESULT DllRegisterServer() {
  HRESULT hr = qz::ThisModule().RegisterServer();
  return FAILED(hr) ? hr : qz::markup::RegisterTagKeys();
}

extern "C" QZ_EXPORT HRESULT DllUnregisterServer() {
  HRESULT tags = qz::markup::UnregisterTagKeys();
  HRESULT classes = qz::ThisModule().UnregisterServer();
  return FAILED(classes) ? classes : tags;
}
