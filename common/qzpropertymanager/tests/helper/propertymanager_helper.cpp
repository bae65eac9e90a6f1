// The second process of the property manager's end-to-end test, as an operator's tool would act: adds rows
// to the site's keyword table through the test procedure usp_test_set_property (values passed as
// parameters), then sets the named event "cfg_reload" so every property manager of the site reloads.
//
//   qzpropertymanager_helper <dsn> [<keyword> <value>]...
//
// Exit status: 0 done, 1 wrong arguments, 2 a database step failed, 3 the event could not be set.
#include "ado/ado.h"
#include "base/utf.h"
#include "com/activation.h"
#include "com/bstr.h"
#include "com/variant.h"
#include "idl/qzcommon.h"
#include "kernel/event.h"
#include "kernel/handle.h"

#include <cstdio>

namespace {

bool Succeeded(HRESULT hr, const char* step) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "%s failed: 0x%08X\n", step, static_cast<unsigned>(hr));
  return false;
}

bool AddRow(_Connection* connection, const char* keyword, const char* value) {
  qz::ComPtr<_Command> command;
  if (!Succeeded(qz::CreateInstance(CLSID_Command, &command, CLSCTX_INPROC_SERVER), "create command")) return false;
  if (!Succeeded(command->putref_ActiveConnection(connection), "attach command")) return false;
  if (!Succeeded(command->put_CommandText(qz::Bstr(u"usp_test_set_property")), "command text")) return false;
  if (!Succeeded(command->put_CommandType(adCmdStoredProc), "command type")) return false;
  qz::ComPtr<Parameters> parameters;
  if (!Succeeded(command->get_Parameters(&parameters), "parameters")) return false;
  const char* names[] = {"@keyword", "@value"};
  const char* values[] = {keyword, value};
  for (int i = 0; i < 2; ++i) {
    qz::ComPtr<_Parameter> parameter;
    if (!Succeeded(command->CreateParameter(qz::Bstr(names[i]), adVarWChar, adParamInput, 2048,
                                            qz::Variant(qz::ToUtf16(values[i])), &parameter),
                   "create parameter") ||
        !Succeeded(parameters->Append(parameter), "append parameter"))
      return false;
  }
  return Succeeded(command->Execute(nullptr, nullptr, LONG{adCmdStoredProc} | LONG{adExecuteNoRecords}, nullptr), "add row");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    std::fprintf(stderr, "usage: %s <dsn> [<keyword> <value>]...\n", argv[0]);
    return 1;
  }
  qz::ComPtr<_Connection> connection;
  if (!Succeeded(qz::CreateInstance(CLSID_Connection, &connection, CLSCTX_INPROC_SERVER), "create connection") ||
      !Succeeded(connection->Open(qz::Bstr(argv[1]), qz::Bstr(u""), qz::Bstr(u""), adConnectUnspecified), "open"))
    return 2;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!AddRow(connection, argv[i], argv[i + 1])) return 2;
  }
  connection->Close();

  HANDLE reload = OpenEventW(EVENT_MODIFY_STATE, FALSE, kQZConfigReloadEventName);
  if (!reload) {
    std::fprintf(stderr, "open cfg_reload failed: %u\n", static_cast<unsigned>(GetLastError()));
    return 3;
  }
  const bool set = SetEvent(reload);
  CloseHandle(reload);
  if (!set) return 3;
  return 0;
}
