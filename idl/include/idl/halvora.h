// The interfaces of the rendering family (type library Halvora), one section per group of interfaces. Every
// operation returns an HRESULT. String out-parameters receive a new BSTR that the caller frees; a getter of an
// empty text gives a null BSTR.
#pragma once

#include "idl/halvora/types.h"
#include "idl/halvora/markup.h"
#include "idl/halvora/parser.h"
#include "idl/halvora/surfaces.h"
#include "idl/halvora/fontengine.h"
#include "idl/halvora/diagnostics.h"
#include "idl/halvora/scheduling.h"
#include "idl/halvora/actors.h"
#include "idl/halvora/buffers.h"
#include "idl/halvora/images.h"
#include "idl/halvora/filters.h"
#include "idl/halvora/stage.h"
#include "idl/halvora/dx7card.h"
#include "idl/halvora/actorframework.h"
#include "idl/halvora/properties.h"
#include "idl/halvora/basicactors.h"
#include "idl/halvora/compoundtext.h"
#include "idl/halvora/scenes.h"
#include "idl/halvora/act.h"
#include "idl/halvora/gridactors.h"
#include "idl/halvora/greenroom.h"
#include "idl/halvora/griddirector.h"
