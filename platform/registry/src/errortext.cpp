// Texts for the Win32 error values of the registry calls.
#include "base/hresult.h"
#include "registry/store.h"

namespace qz {

// Maps a Win32 error code to a short English phrase through a single switch, keeping no state and
// asking the system for no message text. A code without a case of its own still gives a text, so
// the result is never empty.
std::string RegistryErrorText(LONG code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS: return "the operation completed successfully";
    case ERROR_FILE_NOT_FOUND: return "the key or value does not exist";
    case ERROR_PATH_NOT_FOUND: return "a directory on the way is missing or cannot be made";
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_INVALID_HANDLE: return "the key handle is not valid";
    case ERROR_INVALID_DATA: return "the data is not of the expected type or form";
    case ERROR_OUTOFMEMORY: return "not enough memory";
    case ERROR_BAD_FORMAT: return "the file is not in the registry-editor text form";
    case ERROR_INVALID_PARAMETER: return "a parameter is not valid";
    case ERROR_DISK_FULL: return "the disk is full";
    case ERROR_BAD_PATHNAME: return "the key path is not valid";
    case ERROR_BUSY: return "the registry store stayed busy";
    case ERROR_MORE_DATA: return "more data is available than the buffer holds";
    case ERROR_NO_MORE_ITEMS: return "no more items";
    case ERROR_BADDB: return "the registry store is damaged or is not a registry store";
    case ERROR_CANTOPEN: return "the registry store cannot be opened";
    case ERROR_REGISTRY_IO_FAILED: return "reading or writing the registry store failed";
    case ERROR_KEY_DELETED: return "the key was deleted";
    // The number keeps its sign here although the switch compared it as an unsigned DWORD: -1
    // matches no case and gives "error -1".
    default: return "error " + std::to_string(code);
  }
}

}  // namespace qz
