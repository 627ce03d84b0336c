// Building a run's preprocessing recipe (TransformOptions) from what a COM
// caller hands over: the method list and options record, and the helper
// arrays of single items.
#pragma once

#include "interfaces/TransformOpts.h"
#include "platwin/oleauto.h"
#include "platwin/types.h"

class TransformOptions;

// A new (untagged) recipe from a SAFEARRAY of TransformMethods codes (4- or
// 2-byte integers, or VARIANTs that convert to integers; null or empty: no
// method) and an options record (null: the recipe's defaults). Null with the
// reason on the error stack when the list is refused.
TransformOptions* GenTransformInfo(SAFEARRAY* methods, const TransformOpts* opts);

// Sets one helper item of `options` from a caller's array (source
// "SetTransformHelperItem"): items 0, 4, 5, 7, 8, 10, 11 take a float array
// (one-dimensional); items 1, 2, 3 a byte array as a mark array (a non-zero
// byte marks a variable that takes part; byte c stands for column c + 1);
// item 9 a float matrix of `cols` by `rows` (null with an error pending
// fails); items 6 and 12 are refused with error 20000; a value above 12
// gives false without an error. A null or empty array empties the item.
bool SetTransformHelperItem(TransformOptions* options, ULONG item, SAFEARRAY** sa, LONG cols, LONG rows);
