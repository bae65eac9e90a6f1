// The QZDBConnectionPool component server: the connection pool (a singleton class) and the four library
// exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "coqzdbconnectionpool.h"

QZ_OBJECT_ENTRY(CoQZDBConnectionPool)
QZ_IMPLEMENT_DLL_EXPORTS()
