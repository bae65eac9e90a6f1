// ErrorItemSteps: an error-info item's steps as one line for a person reading why a run failed.
#pragma once

#include "idl/qzcommon.h"

#include <string>

// An item's steps: each context's text, origin first, joined by " <- ", the origin's with the item's parameters
// in parentheses (NAME=value, ...). For a class that is not registered it ends with the class and what to do:
// ": class {...} not registered: register its library with qzregsvr".
std::u16string ErrorItemSteps(IQZErrorInfo* item);

// The steps of the item pending on the thread (it stays pending); empty when nothing is pending or what is
// pending is not an item.
std::u16string PendingErrorItemSteps();
