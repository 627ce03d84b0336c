// Buffers: the index error that every Buffer instance declares, and the
// instances that the core itself uses, compiled once here.
#include "core/Buffer.h"

#include "core/Matrix.h"
#include "core/TriMatrix.h"
#include "core/Vector.h"
#include "foundation/ErrorStack.h"

void Buffer_IndexError(const char* source) { err_DeclareCode(source, kErrIndexRange); }

template class Buffer<float>;
template class Buffer<ULONG>;
template class Buffer<SVector*>;
template class Buffer<Matrix*>;
template class PointerBuffer<Matrix*>;
