// The creatable ADO classes of this library: reachable through CoCreateInstance by CLSID in every process
// that loads it.
#include "com/objectmap.h"
#include "command.h"
#include "connection.h"
#include "parameter.h"
#include "recordset.h"

QZ_OBJECT_ENTRY(qz::ado::CoConnection)
QZ_OBJECT_ENTRY(qz::ado::CoCommand)
QZ_OBJECT_ENTRY(qz::ado::CoRecordset)
QZ_OBJECT_ENTRY(qz::ado::CoParameter)
