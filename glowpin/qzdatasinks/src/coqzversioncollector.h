// CoQZVersionCollector (QZDatasinks.QZVersionCollector): the data sink that lists the versions of configured
// files. Each sub-key of its settings key names one file in its string value "PATHNAME"; DumpDataToFile writes,
// in sub-key-name order, one record "path;product version;file version|" for every file that has version
// information (the path cut to its first 127 characters, each version as four dotted numbers), as a ".ver"
// file. It has no thread: everything happens on the caller's thread, inside DumpDataToFile.
#pragma once

#include "com/classinfo.h"
#include "com/object.h"
#include "framework/qzclasspolicies.h"
#include "framework/qzmethodframe.h"
#include "idl/glowpin/datasinks.h"

#include <map>
#include <string>

namespace qz::datasinks {
class StatusFile;
}

class CoQZVersionCollector : public qz::ComClass<CoQZVersionCollector, IQZDatasink,
                                                 qz::SupportsErrorInfo<IQZDatasink>,  // ISupportErrorInfo
                                                 qz::FreeThreadedMarshaler>,          // IMarshal
                             public qz::ClassMethods<CoQZVersionCollector, IQZDatasink> {
 public:
  static constexpr qz::ClassInfo kClassInfo{
      .clsid = CLSID_QZVersionCollector,
      .progid = u"QZDatasinks.QZVersionCollector.1",
      .version_independent_progid = u"QZDatasinks.QZVersionCollector",
      .description = u"QZVersionCollector Class",
      .threading_model = qz::ThreadingModel::kFree,
      .typelib = LIBID_QZDatasinksTypeLibrary,
  };

  // Paths are looked up and written by this many characters at most.
  static constexpr size_t kMaxPathChars = 127;

  // ---- IQZDatasink ---------------------------------------------------------------------------------------
  HRESULT Create(LPCWSTR pwszRegKey) override;
  HRESULT Destroy() override;
  HRESULT DumpDataToFile(LPCWSTR pwszFileName) override;

 private:
  // Adds the sub-keys whose file has version information (entries of earlier dumps stay unless replaced);
  // a sub-key that cannot be read is passed over with a record; when the key cannot be listed the table is
  // emptied.
  HRESULT LoadGetVersionInfoMap();
  // The PATHNAME of one configured sub-key.
  HRESULT ReadPathName(const std::u16string& sub_path, std::u16string* path);
  HRESULT LogVersionInfo(qz::datasinks::StatusFile& file);

  std::u16string m_wsRegKey;
  std::map<std::u16string, std::u16string> m_mapVersionFiles;  // sub-key name -> path
};
