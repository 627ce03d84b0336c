// WarehouseRecords: the record classes the warehouse defines, by type code,
// and the registration of every record class the warehouse carries.
#pragma once

// Registers, on the first call, the makers of the record classes of every
// layer the warehouse carries (the foundation's and those in
// WarehouseRecords.cpp); true when no code was claimed twice. The native
// reader calls it before it recreates any record, so a program that carries
// the warehouse needs no call of its own.
bool RegisterWarehouseRecords();
