// QZPropertyManagerEventCP: the property manager's connection point for IQZConfigurationEvents, and the
// notification of every advised sink after a reload.
#pragma once

#include "com/connpoint.h"
#include "idl/qzcommon.h"

class QZPropertyManagerEventCP {
 public:
  // owner: the container (the property manager), whose object lock guards the sink list.
  template <class Owner>
  explicit QZPropertyManagerEventCP(Owner* owner) : point_(owner) {}

  // For the container's connection point map.
  qz::ConnectionPointBase* Point() { return &point_; }

  // Calls ConfigurationDataChanged on every sink advised when the call starts, in connection order, on the
  // calling thread and with no lock held, so a sink may read the new values from inside its call. A sink that
  // fails (or throws) is chained as "Call Connection" and logged, and the walk goes on. S_OK.
  HRESULT Fire_ConfigurationDataChanged();

 private:
  qz::ConnectionPoint<IQZConfigurationEvents> point_;
};
