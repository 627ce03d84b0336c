// The algorithm suite's process-wide state: the one warehouse (IShareData of
// a CoForest) that every object of the suite reaches, and the flag that lets
// a model accept prediction data with another number of X variables.
//
// The warehouse is either handed over by the host (SetGlobalDW, before the
// first use) or created in-process on first demand (GetGlobalDW); the first
// pointer wins. Both values are unguarded: the suite's objects reach them
// from the thread of their apartment.
#pragma once

#include "interfaces/IShareData.h"

// The cached warehouse pointer (not add-referenced for the caller). When none
// is cached, creates a CoForest in-process asking for IShareData and caches
// it; when that fails, declares error 20000 "Storvik error: <system text> "
// (source "GetGlobalDW"), posts the same text to the log and returns null.
IShareData* GetGlobalDW();

// The warehouse for a method of the suite: GetGlobalDW, and when there is
// none error 10159 (no warehouse) with `source` unless an error is already
// pending (GetGlobalDW's own). Every class of the suite reaches the
// warehouse through this one accessor.
IShareData* RequireWarehouse(const char* source);

// Caches `warehouse` (which must be an IShareData; it is not queried) with a
// reference of its own, unless a pointer is already cached or `warehouse` is
// null: then false and nothing changes.
bool SetGlobalDW(IShareData* warehouse);

// Releases the cached pointer's reference and clears it (module exit).
void ReleaseGlobalDW();

// Whether a pointer is cached (never creates one).
bool HasGlobalDW();

// The process-wide model X-variable mismatch flag (false at load).
void SetModelXVarMismatchAllowed(bool allowed);
bool GetModelXVarMismatchAllowed();
