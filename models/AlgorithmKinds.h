// The algorithm kinds as one table (models/AlgorithmKinds.def): what each
// algorithm's name, kind code, model record, holder, option set, saved
// file kinds, class counting, model transfer and run road are, and the
// lookups every layer above asks instead of switching over a kind or a
// name.
//
// Adding an algorithm kind is one line of the table; a lookup never names
// a kind of its own.
#pragma once

#include <span>
#include <string>

#include "platwin/types.h"

namespace algkinds {

// The file kinds a model is saved as: bits of the save dialog's filters.
enum : ULONG {
  kSaveQDX = 1u << 0,        // binary model
  kSaveMD2 = 1u << 1,        // enhanced text model
  kSaveMDL = 1u << 2,        // text model
  kSaveCALLinked = 1u << 3,  // Galactic model, once linked to its run
  kSavePGWLinked = 1u << 4,  // Guided Wave model, once linked to its run
};
inline constexpr ULONG SaveNone = 0;
inline constexpr ULONG SaveBinary = kSaveQDX;
inline constexpr ULONG SaveText = kSaveQDX | kSaveMD2;
inline constexpr ULONG SaveRegression = kSaveQDX | kSaveMD2 | kSaveMDL | kSaveCALLinked;
inline constexpr ULONG SavePLS = SaveRegression | kSavePGWLinked;

// The model-transfer adjustment of a kind's predictions.
enum Transfer : ULONG {
  TransferNone = 0,
  TransferRegression = 1,  // paired by Y values (TOCregress)
  TransferClasses = 2,     // paired by class or position (TOCpatrec)
};

// The kinds, by their own tokens.
enum class Kind : ULONG {
#define ALG_KIND(Id, name, kind, record, holder, options, saving, classModel, transfer, run) Id,
#include "models/AlgorithmKinds.def"
#undef ALG_KIND
};

// One line of the table.
struct AlgorithmKind {
  Kind id;
  const char* name;
  ULONG kind;         // ALGO_ID
  ULONG modelType;    // model record type, 0 without a model
  ULONG holderType;   // 0 without a holder
  ULONG optionsType;  // 0 without an option set
  ULONG saving;       // kSave* bits
  bool classModel;
  Transfer transfer;
};

// Every line, in the table's order (ascending kind codes).
std::span<const AlgorithmKind> All();

// The line of `id` (always there).
const AlgorithmKind& Of(Kind id);

// The line of kind code `kind`; null for a code without a line.
const AlgorithmKind* ByKind(ULONG kind);

// The line named `name` ("PLS-DA"); null for null or an unknown name.
const AlgorithmKind* ByName(const char* name);

// The line of the holder type `type`; null when no kind has that holder
// (0 included).
const AlgorithmKind* ByHolderType(ULONG type);

// Whether `type` is the type of a kind's holder (44 to 52 today).
bool IsHolderType(ULONG type);

// The line of the option-set type `type`; null when no kind has that
// option set (0 included).
const AlgorithmKind* ByOptionsType(ULONG type);

// Whether `type` is the type of a kind's model record (16 to 21, 23 and
// 53 today).
bool IsModelRecordType(ULONG type);

// The line of a model record of type `modelType` and kind code `kind`:
// the line of both; failing that, the only line of that record type (a
// record shared by several kinds needs its kind). Null otherwise.
const AlgorithmKind* ByModel(ULONG modelType, ULONG kind);

// The line of a model record type asked for with an algorithm name (a
// predictor asking for "its" model): the only line of that record type,
// whatever the name; for a record shared by several kinds, the line of
// that record named `name`. Null otherwise (null name included).
const AlgorithmKind* ByModelTypeAndName(ULONG modelType, const char* name);

// The name of a model of kind `kind`: the name of its line when the kind
// makes models, "None" otherwise.
const char* ModelAlgorithmName(ULONG kind);

// The names of the kinds whose predictions take `transfer`, in table
// order, joined by ", " and ended by "." ("PLS, PCR, CLS.").
std::string NamesWithTransfer(Transfer transfer);

}  // namespace algkinds
