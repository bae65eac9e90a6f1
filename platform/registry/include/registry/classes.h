// Classes in the registry: the keys that registration writes for each class, the look-ups by ProgID, CLSID
// and file extension that read them, and activation of classes whose library is not loaded yet.
//
// Registration of a class (DllRegisterServer of its library, through the registrar this library installs)
// writes, under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                      default = description (the whole key is rewritten every time)
//     InprocServer32                   default = the library's absolute path, ThreadingModel = Free/Both/...
//     ProgID                           default = the ProgID
//     VersionIndependentProgID         default = the version-independent ProgID
//     TypeLib                          default = {typelib}, when the class names one
//     Implemented Categories\{catid}   one empty key per category
//                                      AppID = {app_id}, when the class names an application
//   <ProgID>                           default = description, CLSID\ default = {clsid}
//   <VersionIndependentProgID>         default = description, CLSID\ default = {clsid}, CurVer\ default = ProgID
//   Component Categories\{catid}       "409" = the category's name (kept on unregistration)
//   AppID\{app_id}                     default = the application's name, when the class names one
//   <.ext>                             default = the ProgID, for each of the class's file extensions
// Unregistration removes the CLSID key, the AppID key, and the ProgID and extension keys that still name
// this class.
//
// Loading this library (linking qzregistry is enough: its static initialisation runs before main) installs
// the registrar, the in-process server resolver used by CoCreateInstance/CoGetClassObject for classes that
// no loaded library provides, and the class-file resolver used to find a class by file extension. Nothing
// has to be called for that.
//
// Only libraries inside the allowed library directories are ever loaded through the registry: the
// directory that holds this library (where the site's libraries are installed, and build/lib in a build
// tree) and the directories listed in QZ_LIBRARY_PATH (separated by ':'). Paths are compared after every
// symbolic link and ".." is resolved. A class whose InprocServer32 names another file is refused with
// E_ACCESSDENIED.
#pragma once

#include "base/types.h"
#include "com/classinfo.h"

#include <string>
#include <string_view>
#include <vector>

// The class of a ProgID: HKCR\<ProgID>\CLSID, following CurVer when the ProgID has one (a
// version-independent ProgID names its current version). E_INVALIDARG for null arguments;
// CO_E_CLASSSTRING when the ProgID is not registered or names no valid CLSID.
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

// The ProgID of a class (HKCR\CLSID\{clsid}\ProgID) in a string from CoTaskMemAlloc that the caller frees.
// E_INVALIDARG for a null out-pointer; REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

namespace qz {

// What the registrar writes and removes for one class (the module path as given).
HRESULT RegisterClassKeys(const ClassInfo& info, std::u16string_view module_path);
HRESULT UnregisterClassKeys(const ClassInfo& info, std::u16string_view module_path);

// The class registered for a file-name extension given with its dot (u".png"): HKCR\<ext>'s default value
// is a ProgID, whose class is returned. MK_E_INVALIDEXTENSION when the extension or its ProgID is not
// registered.
HRESULT ClassFromExtension(std::u16string_view extension, CLSID* clsid);

// The library file registered for a class (HKCR\CLSID\{clsid}\InprocServer32), checked against the allowed
// directories: S_OK and its resolved path; REGDB_E_CLASSNOTREG when the class has no in-process server;
// CO_E_DLLNOTFOUND when the file does not exist; E_ACCESSDENIED when it lies outside the allowed directories.
HRESULT InprocServerOf(REFCLSID clsid, std::string* library_path);

// The allowed library directories (resolved), and whether a file lies inside one of them. *resolved
// receives the file's resolved path when it exists.
std::vector<std::string> AllowedLibraryDirectories();
bool IsAllowedLibrary(const std::string& path, std::string* resolved);

// Programs started for the registry (a class's LocalServer32, a service's ImagePath) likewise come only from
// the allowed program directories: "bin" beside the platform's library directory (build/bin in a build tree)
// and the directories listed in QZ_PROGRAM_PATH (absolute, separated by ':'). The program must be named by
// an absolute path and be an executable regular file; *resolved receives its resolved path when it exists.
std::vector<std::string> AllowedProgramDirectories();
bool IsAllowedProgram(const std::string& path, std::string* resolved);

// The environment for such a program: this process's, without the dynamic loader's variables (LD_*), so
// that no library outside the allowed directories is loaded into it; plus `extra` ("NAME=value" entries,
// replacing variables of the same name).
std::vector<std::string> ProgramEnvironment(const std::vector<std::string>& extra = {});

}  // namespace qz
