// Large blocks of the platform's memory, and safe arrays whose data the
// caller fills.
//
// Blocks of 2 MiB and more of the heaps (HeapAlloc), task memory
// (CoTaskMemAlloc) and safe-array data are mapped on their own and advised
// for huge pages. A freed one is kept, still in memory, for the next large
// request of about its size instead of going back to the system, so that a
// program that builds and drops arrays of the same size run after run does
// not fault their pages in every time. The kept blocks are shared by the
// whole process and never exceed plat_heap_kept_limit() in all (the blocks
// freed longest ago go first; a larger block is never kept). HeapCompact of
// any heap gives every kept block back to the system: a host calls it when
// it goes idle.
#pragma once

#include "platwin/oleauto.h"
#include "platwin/types.h"

// The bytes of the large blocks kept now, and the most ever kept.
PLATWIN_API SIZE_T plat_heap_kept_bytes();
PLATWIN_API SIZE_T plat_heap_kept_limit();

// As SafeArrayCreateVector, but the data are not zero-filled: for a caller
// that writes every element before the array is used. Only for element
// types that own nothing (numbers, dates, currency, ...); null for BSTR,
// VARIANT, interface and record elements.
PLATWIN_API SAFEARRAY* plat_SafeArrayCreateVectorForOverwrite(VARTYPE vt, LONG lowerBound, ULONG elements);
