// ModelRecords: the record classes of the models layer (the preprocessing
// recipe, the model classes and their parts), by type code
// (foundation/RecordMakers.h).
#pragma once

// Registers, on the first call, the makers of the models layer's record
// classes; true when no code was claimed twice. The registration of a
// program that carries the models layer calls it.
bool RegisterModelRecords();
