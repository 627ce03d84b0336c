// Compile-time proof that the types interfaces/FoundationC.h gives the hosts
// of the exported C interface are exactly those of the definitions: a
// function whose declaration differs from its PFN_ type fails to compile
// here.
#include "interfaces/FoundationC.h"

#include "foundation/COMStringHelpers.h"
#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

// static_cast picks the declaration of exactly that type (GenErrorBSTR has
// a C++ overload beside the exported one) and is ill-formed for any other.
#define VELMARIN_CHECK_FOUNDATION_C(name) \
  static_assert(sizeof(static_cast<PFN_##name>(&::name)) == sizeof(void (*)()), #name);
VELMARIN_FOUNDATION_C_FUNCTIONS(VELMARIN_CHECK_FOUNDATION_C)
#undef VELMARIN_CHECK_FOUNDATION_C
