// Process-wide heaps shared by every module that carries the foundation
// library.
//
// A module finds the other modules' heaps through the heap registry, a block
// in the process heap recognised by its magic first word. Every block handed
// out by i_malloc carries the handle of its heap in front of it, so a block
// allocated by one module can be freed by any other.
//
// Heap indices with fixed roles: 0 the process heap, 1 and 2 general heaps,
// 3 tagged objects, 4 the error stack, 5..8 the size classes of 28, 60, 124
// and 252 usable bytes (picked by i_malloc when no heap is given).
//
// 64-bit layout: heap handles and pointers are pointer-sized, so
//  - the block header in front of each i_* block is one pointer (8 bytes on a
//    64-bit build) holding the owning heap's handle; the size classes keep
//    their usable sizes 28/60/124/252, so a class block is usable size plus
//    the pointer-sized header;
//  - the registry is 1022 pointer-sized words (magic, shared heaps 1..254,
//    word 255 the data-warehouse interface, private heaps 256..1020, chain
//    word 1021); it is found as the first busy block of the process heap of
//    at least 1022 words whose first word is the magic.
#pragma once

// I_PRIVATE_HEAP, the heaps with fixed roles (I_HEAP_*) and the dumps'
// result codes (I_DUMP_*) are those of the exported C interface, shared
// with its hosts.
#include "interfaces/FoundationC.h"
#include "platwin/types.h"

// The foundation's C interface: the i_*, err_* and COM string functions
// that a server carrying this library exports to its host
// (FOUNDATION_C_EXPORT marks them; interfaces/FoundationC.h gives their
// types to the hosts). Like everything else of a module they stay hidden,
// so that each server keeps its own copy, unless the server compiles the
// sources that define them (HeapLib.cpp, ErrorStack.cpp, ErrorLog.cpp,
// COMStringHelpers.cpp) into itself with VELMARIN_EXPORT_FOUNDATION_C
// defined; its version script then lists what leaves the library.
#ifndef FOUNDATION_C_EXPORT
#ifdef VELMARIN_EXPORT_FOUNDATION_C
#define FOUNDATION_C_EXPORT PLATWIN_EXPORT
#else
#define FOUNDATION_C_EXPORT
#endif
#endif

// Size in bytes of the header in front of every i_* block.
constexpr SIZE_T I_BLOCK_HEADER = sizeof(HANDLE);

extern "C" {

// Heap of the given index (created on first request for 1..254), a new
// private heap for I_PRIVATE_HEAP, the process heap for 0 and any other
// index; null when the registry lock cannot be taken.
FOUNDATION_C_EXPORT HANDLE i_create_heap(ULONG index, bool serialised);

// `size` bytes from `heap`; with a null heap a size class (or the module's
// active heap above 252 bytes). Null when there is no room.
FOUNDATION_C_EXPORT void* i_malloc(ULONG size, HANDLE heap);
FOUNDATION_C_EXPORT void* i_malloc0(ULONG size, HANDLE heap);
// A size-class block moves to a new zero-filled block of the class that fits
// `size`; any other block is resized in its own heap. A null block is a
// plain i_malloc(size, null).
FOUNDATION_C_EXPORT void* i_realloc(void* block, ULONG size);
FOUNDATION_C_EXPORT void i_free(void* block);
FOUNDATION_C_EXPORT void i_free0(void* block);

FOUNDATION_C_EXPORT HANDLE i_get_active_heap();
FOUNDATION_C_EXPORT bool i_set_active(HANDLE heap);
FOUNDATION_C_EXPORT bool i_destroy_heap(HANDLE heap);
FOUNDATION_C_EXPORT void i_compressheap(HANDLE heap);
FOUNDATION_C_EXPORT bool i_heapok(HANDLE heap);
FOUNDATION_C_EXPORT bool i_heapsok();
FOUNDATION_C_EXPORT HANDLE i_heapscan();
FOUNDATION_C_EXPORT bool i_verify_heap(const void* block);

// Debugging countdown: see i_stoponblock_count for the current value.
FOUNDATION_C_EXPORT void i_stoponblock(ULONG count, const void* address, ULONG size);
ULONG i_stoponblock_count();

// Test hook: after `allocations` more successful allocations of this
// module's i_malloc/i_malloc0/i_realloc, every further one fails, until the
// hook is called again; I_NO_ALLOCATION_LIMIT removes the limit.
constexpr ULONG I_NO_ALLOCATION_LIMIT = 0xFFFFFFFFu;
void i_fail_after(ULONG allocations);
// The same, counting only the allocations in `heap` (every heap when null);
// allocations in other heaps are not limited.
void i_fail_after_in(ULONG allocations, HANDLE heap);

// Dumps; a null path only counts.
FOUNDATION_C_EXPORT ULONG i_heapdump(const char* path, HANDLE heap);
FOUNDATION_C_EXPORT ULONG i_heapsdump(const char* path);
FOUNDATION_C_EXPORT ULONG i_processheapsdump(const char* path);
FOUNDATION_C_EXPORT bool i_compare_dumps(const char* path1, const char* path2, const char* pathOut);

// The one process-wide data-warehouse interface pointer.
FOUNDATION_C_EXPORT void* i_DWInterface();
FOUNDATION_C_EXPORT void i_DWInterfaceSet(void* pointer);

}  // extern "C"
