// IQZLogItemAccount: what a log item answers beside IQZLogItem when it was logged for an operator (a caller from
// another process outside the site's accounts), so that a sink stores it as that operator's record rather than
// as one of the site's: the event-log sink writes it as the operator's (EVENTREPORT::lpOperatorAccount), within
// the operators' share of the log.
//
// An in-process interface of the logger's items and its sinks: no proxy, no type library. An item from another
// process never answers it.
#pragma once

#include "com/unknown.h"

QZ_INTERFACE(IQZLogItemAccount, IUnknown, "9B3F6C2E-5D14-4A7B-8E20-C41D7F0A93B6") {
  // S_OK with *pbstrAccount the operator's account (its name, or its uid in decimal when it has none) for an
  // item logged for an operator; S_FALSE with *pbstrAccount null for an item of the site's own.
  virtual HRESULT GetOperatorAccount(BSTR* pbstrAccount) = 0;
};
