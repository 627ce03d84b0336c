// Process-wide table of 32-bit identities for objects held by pointer.
// Identities that cross interfaces or go into files (node, storage and
// collection identifiers, model handles) are allocated here, so that a
// stale or never-issued identity is detected instead of dereferenced.
// Identity 0 is never issued. A freed slot is reused only with a new
// generation, so an old identity stays invalid.
#pragma once

#include "platwin/types.h"

// `kind` is a caller-chosen tag; a lookup with another kind fails. Returns
// 0 for a null object or when the table is full (about four million live
// identities). A slot is retired after about a thousand reuses rather than
// let an identity come back.
PLATWIN_API DWORD PlatHandleAlloc(void* object, DWORD kind);
// The object, or null when the identity is 0, stale, unknown or of another kind.
PLATWIN_API void* PlatHandleLookup(DWORD id, DWORD kind);
// FALSE when the identity is not live (or of another kind).
PLATWIN_API BOOL PlatHandleFree(DWORD id, DWORD kind);
// Number of live identities of a kind (diagnostics and tests).
PLATWIN_API DWORD PlatHandleCount(DWORD kind);
