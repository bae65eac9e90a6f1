// QZPropertyManagerEventCP: notifying the configuration sinks (see qzpropertymanagereventcp.h).
#include "qzpropertymanagereventcp.h"

#include "framework/qzmethodframe.h"

HRESULT QZPropertyManagerEventCP::Fire_ConfigurationDataChanged() {
  CQZMethodContext ctx(CLSID_QZPropertyManager, u"Fire_ConfigurationDataChanged");
  return qz::FunctionFrame(ctx, [&] {
    // A snapshot taken under the container's lock, called outside it.
    for (const auto& connection : point_.Connections()) {
      qz::LoggingFrame(ctx, [&] {
        qz::ChainIfFailed(connection.sink->ConfigurationDataChanged(), connection.sink, ctx, u"Call Connection");
      });
    }
  });
}
