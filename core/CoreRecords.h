// CoreRecords: the record classes the numeric and data core defines, by type
// code (foundation/RecordMakers.h).
#pragma once

// Registers, on the first call, the makers of the core's record classes (the
// byte buffer and the cluster data record); true when no code was claimed
// twice. The registration of a program that carries the core calls it.
bool RegisterCoreRecords();
