// QZHTMLParser: the markup library's exports. Every class of the library has one line in the object map,
// which is spread over qzhtmlparser_elements.cpp (the markup element classes), qzhtmlparser_parser.cpp and
// qzhtmlparser_datatags.cpp (the parser's classes). Registering the library also writes the parser's tag table
// (qzhtmltagregistration.h).
#include "com/exports.h"
#include "com/objectmap.h"
#include "qzhtmltagregistration.h"

// The classes' keys, then the tag table; the tag table goes first on unregistration.
QZ_IMPLEMENT_DLL_EXPORTS_WITH(qz::markup::RegisterTagKeys, qz::markup::UnregisterTagKeys)
