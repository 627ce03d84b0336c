// The table of foundation functions that each test server hands out: the
// server's own copies, compiled into it.
#pragma once

#include "foundation/ErrorLog.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"

struct FoundationApi {
  decltype(&err_StartErrorHandling) start;
  decltype(&err_HaltErrorHandling) halt;
  decltype(&err_Declare) declare;
  decltype(&err_IsError) isError;
  decltype(&err_NextError) nextError;
  decltype(&err_GetCode) getCode;
  decltype(&err_GetSource) getSource;
  decltype(&err_Clear) clear;
  decltype(&err_ResetLogConfig) resetLogConfig;
  decltype(&i_create_heap) createHeap;
  decltype(&i_malloc) malloc;
  decltype(&i_free) free;
  decltype(&i_DWInterface) dwInterface;
  decltype(&i_DWInterfaceSet) dwInterfaceSet;
};

// Exported by each test server.
using GetFoundationApiFn = const FoundationApi* (*)();
