// Type codes of the tagged records (the first word of every TagRef), shared by
// writer and reader across modules. A code is a file format constant: never
// renumber one. Record classes add their named codes here as they land;
// ranges that belong to a family are given as first/last pairs. The maker of
// each class is registered by its own layer (foundation/RecordMakers.h).
#pragma once

#include "platwin/types.h"

enum TagRefType : ULONG {
  TAGREF_TYPE_NONE = 0,  // base TagRef, or an object whose construction failed

  // N-dimensional numeric arrays (NVector*).
  TAGREF_TYPE_NVECTOR_CHAR = 1,      // signed 8-bit
  TAGREF_TYPE_NVECTOR_UCHAR = 2,     // unsigned 8-bit
  TAGREF_TYPE_NVECTOR_SHORT = 3,     // signed 16-bit
  TAGREF_TYPE_NVECTOR_USHORT = 4,    // unsigned 16-bit
  TAGREF_TYPE_NVECTOR_INT = 5,       // signed 32-bit
  TAGREF_TYPE_NVECTOR_UINT = 6,      // unsigned 32-bit
  TAGREF_TYPE_NVECTOR_INT64 = 7,     // signed 64-bit
  TAGREF_TYPE_NVECTOR_UINT64 = 8,    // unsigned 64-bit
  TAGREF_TYPE_NVECTOR_FLOAT = 9,     // 32-bit float
  TAGREF_TYPE_NVECTOR_DOUBLE = 10,   // 64-bit float
  TAGREF_TYPE_NVECTOR_DOUBLE2 = 11,  // 64-bit float, a second type of the same size

  // String arrays and mark arrays.
  TAGREF_TYPE_NSTRING_CHAR = 12,   // 8-bit strings
  TAGREF_TYPE_NSTRING_WCHAR = 13,  // wide strings
  TAGREF_TYPE_NMARK = 14,          // marks of 1, 2, 4 or 8 bits

  TAGREF_TYPE_TRANSFORM_OPTIONS = 15,

  // Model records and their parts: 16 to 24 and 53.
  TAGREF_TYPE_MODEL_FIRST = 16,
  TAGREF_TYPE_MODEL_LAST = 24,
  TAGREF_TYPE_MODEL_EXTRA = 53,
  TAGREF_TYPE_MODEL_ALS = 16,
  TAGREF_TYPE_MODEL_SMCR = 17,
  TAGREF_TYPE_MODEL_CLS = 18,
  TAGREF_TYPE_MODEL_KNN = 19,
  TAGREF_TYPE_MODEL_PCA = 20,
  TAGREF_TYPE_MODEL_SIMCA = 21,
  TAGREF_TYPE_SIMCA_CLASS_MODEL = 22,  // one class of a SIMCA model
  TAGREF_TYPE_MODEL_FBREG = 23,        // PLS, PCR and PLS-DA models
  TAGREF_TYPE_FBREG_COMPONENT = 24,    // one Y of a factor-based regression model
  TAGREF_TYPE_MODEL_LWR = 53,

  TAGREF_TYPE_DW_DATA_HOLDER = 25,  // warehouse data holder

  // Algorithm option sets: 26 to 35 and 41.
  TAGREF_TYPE_OPTIONS_FIRST = 26,
  TAGREF_TYPE_OPTIONS_LAST = 35,
  TAGREF_TYPE_OPTIONS_EXTRA = 41,
  TAGREF_TYPE_ALS_OPTIONS = 26,
  TAGREF_TYPE_SMCR_OPTIONS = 27,
  TAGREF_TYPE_CLS_OPTIONS = 28,
  TAGREF_TYPE_HCA_OPTIONS = 29,
  TAGREF_TYPE_KNN_OPTIONS = 30,
  TAGREF_TYPE_PCA_OPTIONS = 31,
  TAGREF_TYPE_PCR_OPTIONS = 32,
  TAGREF_TYPE_PLS_OPTIONS = 33,
  TAGREF_TYPE_SIMCA_OPTIONS = 34,
  TAGREF_TYPE_DW_DATA_OPTIONS = 35,  // options object of a data subset built for a run
  TAGREF_TYPE_PLSDA_OPTIONS = 41,

  TAGREF_TYPE_NETCDF_MODEL = 36,        // in-memory netCDF model
  TAGREF_TYPE_ORIGIN_STAMP = 37,
  TAGREF_TYPE_CHEMSTATION_HEADER = 38,  // header block of a ChemStation file
  TAGREF_TYPE_SPC_HEADER = 39,
  TAGREF_TYPE_BYTE_BUFFER = 40,

  // Model holders: the code names the algorithm that built the model.
  TAGREF_TYPE_MODEL_HOLDER_FIRST = 44,
  TAGREF_TYPE_MODEL_HOLDER_LAST = 52,
  TAGREF_TYPE_HOLDER_PLSDA = 44,  // the holders of type 23 (kinds 12, 5, 6)
  TAGREF_TYPE_HOLDER_PLS = 45,
  TAGREF_TYPE_HOLDER_PCR = 46,
  TAGREF_TYPE_HOLDER_ALS = 47,    // from here: the held model's type + 31
  TAGREF_TYPE_HOLDER_SMCR = 48,
  TAGREF_TYPE_HOLDER_CLS = 49,
  TAGREF_TYPE_HOLDER_KNN = 50,
  TAGREF_TYPE_HOLDER_PCA = 51,
  TAGREF_TYPE_HOLDER_SIMCA = 52,

  // File-dialog requests, exchanged with the dialog server, never stored.
  TAGREF_TYPE_DLG_OPEN_SINGLE = 1003,
  TAGREF_TYPE_DLG_SAVE = 1004,
  TAGREF_TYPE_DLG_OPEN_MULTIPLE = 1005,

  // Warehouse payload records: 1022 to 1038 (1022 the cluster data record).
  TAGREF_TYPE_CLUSTER_DATA = 1022,
  TAGREF_TYPE_DW_PAYLOAD_FIRST = 1022,
  TAGREF_TYPE_DW_PAYLOAD_LAST = 1038,
};

// Whether a code names a record class of the system, whether or not the
// running program carries a maker for it (the native reader tells "a class
// not carried here" from "no class at all" by it).
constexpr bool IsKnownTagRefType(ULONG type) {
  return (type >= 15 && type <= 41) || type == 43 || (type >= 44 && type <= 54) || (type >= 1001 && type <= 1005) ||
         (type >= 1008 && type <= 1018) || (type >= 1022 && type <= 1038);
}
