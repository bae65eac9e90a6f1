// The QZEventLogProvider component server: the event-log provider and the four library exports.
#include "com/exports.h"
#include "com/objectmap.h"
#include "cqznteventlogprovidersource.h"

QZ_OBJECT_ENTRY(CQZNTEventLogProviderSource)
QZ_IMPLEMENT_DLL_EXPORTS_WITH(CQZNTEventLogProviderSource::RegisterProviderKeys,
                              CQZNTEventLogProviderSource::UnregisterProviderKeys)
