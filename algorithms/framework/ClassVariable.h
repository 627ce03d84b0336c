// ClassVariable: the class vector of a classification run (PLS-DA, SIMCA,
// KNN): one column of the C block of a warehouse subset, over the subset's
// included samples.
#pragma once

#include "interfaces/IShareData.h"
#include "platwin/types.h"

class Vector;

// The class vector of C-block column `column` (1-based) of `subset`: a new
// vector (reference count 0), or null with the reason declared (source
// `source`): 20050 "Subset data" when the subset holds no data, 20024
// ("CblockIndex", 1, the C block's column count) when the column names none,
// 20050 "Class variable" when it cannot be read.
Vector* GenClassVariable(EXTERN_DATA_WAREHOUSE_ID subset, LONG column, const char* source);
