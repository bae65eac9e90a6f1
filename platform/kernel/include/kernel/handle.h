// Handles to kernel objects. A HANDLE names one reference to a reference-counted object of this process's
// handle table; the object lives while a handle or a running wait refers to it. Closing a handle never
// affects the thing behind it (a thread keeps running, a child process keeps running).
#pragma once

#include "base/access.h"
#include "base/hresult.h"
#include "base/lasterror.h"
#include "base/types.h"

using HANDLE = void*;
using PHANDLE = HANDLE*;
using LPHANDLE = HANDLE*;

// The "no handle" value some calls return in place of null.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Security attributes of a new object. Objects here are reachable only by the site's accounts and group (named
// objects live in a directory of the service group, mode 0640: the making account writes, the group reads
// and asks the maker for its changes); a security descriptor passed here is not
// interpreted, and handles are never inherited by child processes.
struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

namespace qz::kernel {
// Devices opened by other platform libraries (serial ports, driver handles) are not kernel objects: their
// handles have the low bits 01, which no kernel handle has, bits 2-3 name the kind of device, and
// CloseHandle passes them to the closer that library installed for its kind (FALSE with
// ERROR_INVALID_HANDLE when none is installed). Kinds: 0 serial ports, 1 port-I/O driver.
using DeviceHandleCloser = BOOL (*)(HANDLE);
void SetDeviceHandleCloser(unsigned kind, DeviceHandleCloser closer);
}  // namespace qz::kernel

// Closes a handle. FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL CloseHandle(HANDLE handle);

// Makes a second handle to the object of `source` (within this process: both process handles must be
// GetCurrentProcess()). The thread pseudo-handle GetCurrentThread() becomes a real, waitable handle to the
// calling thread. DUPLICATE_CLOSE_SOURCE closes the source handle.
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD desired_access, BOOL inherit, DWORD options);

// Pseudo-handles of the calling process and thread; they need no closing.
HANDLE GetCurrentProcess();
HANDLE GetCurrentThread();
