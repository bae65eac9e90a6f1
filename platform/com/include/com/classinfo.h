// The registration data a component class declares once, next to its interface list:
//
//   class CoQZThing : public qz::ComClass<CoQZThing, IQZThing> {
//    public:
//     static constexpr qz::ClassInfo kClassInfo{
//         .clsid = CLSID_QZThing,
//         .progid = u"Halvora.QZThing.1",
//         .version_independent_progid = u"Halvora.QZThing",
//         .description = u"QZThing Class",
//         .categories = kHalvoraDeviceCategories,
//         .factory = qz::FactoryKind::kSingleton,
//         .aggregatable = false,
//         .app_id = APPID_QZThing,                 // optional: the class's application
//         .app_name = u"QZThing",
//         .file_extensions = kQZThingExtensions,  // optional: e.g. u".thg" files are of this class
//     };
//     ...
//
// The library's object map (QZ_OBJECT_ENTRY, com/objectmap.h) makes the class's class object from it, and
// the registrar installed by the registry library (SetClassRegistrar) writes the class's keys from it when
// the library's DllRegisterServer runs.
#pragma once

#include "base/hresult.h"
#include "base/types.h"

#include <span>
#include <string_view>

namespace qz {

// How the class's objects may be called, as written to InprocServer32's ThreadingModel. Apartments do not
// exist on this platform (every object is free-threaded); the value only keeps the registry as expected.
enum class ThreadingModel { kFree, kBoth, kApartment };

// The registry text of a threading model: u"Free", u"Both" or u"Apartment".
constexpr const char16_t* ThreadingModelText(ThreadingModel m) {
  switch (m) {
    case ThreadingModel::kBoth:
      return u"Both";
    case ThreadingModel::kApartment:
      return u"Apartment";
    case ThreadingModel::kFree:
      break;
  }
  return u"Free";
}

// Which class object serves the class.
enum class FactoryKind {
  kOrdinary,               // every CreateInstance makes a new object
  kSingleton,              // one object per process, made at the first request; a failed creation is retried
  kSingletonKeepsFailure,  // as kSingleton, but a failed first creation is returned to every later request
};

// A component category a class implements, with the category's name (written as the "409" value of
// Component Categories\{catid}).
struct CategoryInfo {
  CATID catid;
  const char16_t* description;
};

// Everything the registry and the class object need to know about a class. Null texts are not written.
struct ClassInfo {
  CLSID clsid{};
  const char16_t* progid = nullptr;                      // e.g. u"Halvora.QZMPEGDecoder2.1"
  const char16_t* version_independent_progid = nullptr;  // e.g. u"Halvora.QZMPEGDecoder2" (gets CurVer)
  const char16_t* description = nullptr;                 // default value of the CLSID and ProgID keys
  ThreadingModel threading_model = ThreadingModel::kFree;
  std::span<const CategoryInfo> categories{};  // written under Implemented Categories
  FactoryKind factory = FactoryKind::kOrdinary;
  bool aggregatable = true;  // false: any outer unknown is refused with CLASS_E_NOAGGREGATION
  GUID typelib{};            // written as the TypeLib value when not GUID_NULL
  // The class's application: when not GUID_NULL, written as the AppID value of the CLSID key, and as the key
  // AppID\{app_id} with app_name as its default value (removed again on unregistration).
  GUID app_id{};
  const char16_t* app_name = nullptr;
  // File-name extensions with their dot (u".png") whose class this is: HKCR\<ext> with the ProgID (the
  // versioned one when the class has both) as its default value. Unregistration removes an extension key
  // only while it still names this class's ProgID.
  std::span<const char16_t* const> file_extensions{};
};

// The hook through which the registry library writes and removes a class's keys. DllRegisterServer and
// DllUnregisterServer call it once per class of the library's object map, in map order, with the absolute
// path of the library file. Unregistering a class that is not registered is not an error.
struct ClassRegistrar {
  HRESULT (*register_class)(const ClassInfo& info, std::u16string_view module_path);
  HRESULT (*unregister_class)(const ClassInfo& info, std::u16string_view module_path);
};

// Installs the registrar (the registry library does so when it is loaded); nullptr removes it. The table
// must outlive its installation. Without a registrar, DllRegisterServer and DllUnregisterServer fail with
// REGDB_E_WRITEREGDB.
void SetClassRegistrar(const ClassRegistrar* registrar);
const ClassRegistrar* GetClassRegistrar();

}  // namespace qz
