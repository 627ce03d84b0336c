// OldModelIO: model sets in the binary model format of the earlier
// generations (model files, file type 4; ModelIO falls back to it when a
// file is not native). Each model of the file becomes one model record,
// stored as an edttMODEL child of the storage root, which is (or becomes)
// an edttMODELSET node. Reading only: saving is refused by BaseIO.
//
// The whole file is read into memory (BufferedIO) and parsed with a moving
// cursor. All numbers are little-endian 32-bit words.
//
//   file:   u32 marker 0xBFBF1995, u32 offset of the model table, u32 number
//           of models
//   table:  per model: u32 offset of its block (from byte 4 of the file),
//           u32 unused, u32 model kind (ALGO_ID)
//   block:  u32 unused, u32 name length n, two u32 unused, the name (n
//           bytes, NUL-terminated), then the model's words and items
//
// Typed items begin with a u32 kind and a u32 byte size of what follows:
//   2  vector:     u32 unused, u32 count, two u32 unused, count floats;
//                  reading goes on after the floats or at the declared end
//                  (8 + size), whichever is later
//   3  matrix:     u32 rows, u32 columns, rows x columns floats, row after
//                  row (a two-dimensional float array, rows in its first
//                  dimension)
//   14 strings:    u32 count, count NUL-terminated strings
//   15 bit mask:   u32 unused, u32 count, ceil(count / 8) bytes, entry i
//                  being bit 7 - i % 8 of byte i / 8
//   21 transform:  the older transform option record
//   text items (kind and size unchecked): u32 length, two u32 unused, the
//                  text (length bytes, taken up to its zero)
//   origin stamp (kind and size unchecked): a packed stamp block whose
//                  first word is its byte size (OriginStamp.h)
// A reader that meets another kind than its own fails the model (a vector
// reader also posts "wrong data type in ScanVector: %u").
//
// Every parse step (the model set, each model, the common first and last
// part and the part of each kind) reports its failure once with its own
// source, e.g. "Storvik OldModelIO::ParseBase1", and ends the load: a file
// that opens with neither marker is not a model file (10240); a word, item,
// block or table that runs beyond the end of the file is a file cut short
// (10255); a field the reader refuses is named (10315, as is any count or
// choice of a whole model that contradicts the file, models/ModelChecks.h);
// any other part that does not read is named with its model (10323); the
// errors 20956 and 20000 of a refused version are followed by 10240.
// Unlike the readers of the earlier generations this one never reads past
// the end of the file:
//  - every word and item is tested against the end of the buffer, sizes
//    are reckoned in 64 bits (rows x columns x 4, count / 8 rounded up, an
//    item's declared end), and names, texts and strings must end inside the
//    file (a text, name or string running to the end without its zero
//    fails);
//  - counts are tested before anything is made of them: a class count or a
//    number of Ys that the bytes left cannot hold, a mask, vector or string
//    count beyond them, and a transform method count above 20 (the older
//    record allows 50, the recipe holds 20) fail the model;
//  - KNN class membership vectors of unequal length fail the model;
//  - an origin stamp whose check fails is skipped by its own size word (its
//    three texts stay empty); one whose size word does not fit the file
//    fails the model;
//  - padding bits of a mask's last byte past its count are ignored;
//  - a failing model releases the model being built and the helper entries
//    waiting in the scratch slots; models stored before it stay until the
//    storage clears the root.
#pragma once

#include "core/ChildSlot.h"
#include "warehouse/BufferedIO.h"

class ModelBase;
class NMark;
class NStringChar;
class NVectorFloat;
class TransformOptions;

class OldModelIO : public BufferedIO {
 public:
  static constexpr ULONG kFileMarker = 0xBFBF1995u;
  static constexpr ULONG kScratchSlots = 8;

  explicit OldModelIO(Storage* storage);
  ~OldModelIO() override;

  bool Load(ULONG flags) override;

  // Reads the whole file into a new buffer (any earlier one is freed).
  bool FetchFile();
  bool LoadModelSet();

 private:
  // A model kind the reader knows: how its model is made and its own part
  // read, and the source of that part's failures.
  struct KindEntry {
    ULONG kind;
    ModelBase* (*make)(const char* name, ULONG kind);
    bool (OldModelIO::*parse)(ModelBase* model, ULONG v);
    const char* source;
    const char* part;  // what a failure of the part names
  };
  // Null for a kind the reader does not handle.
  static const KindEntry* KindOf(ULONG kind);

  // Model `number` (from 1) of the table: its block (counted from byte 4)
  // and kind.
  bool ParseModel(ULONG number, ULONG blockOffset, ULONG kind);
  // The one report of a failed step: after an error the step declared
  // (20956, 20000), the load failure; a field it refused, 10315 naming it; a read beyond the
  // end, 10255; otherwise 10323 naming the part and the model.
  void ReportStepFailure(const char* source, const char* part, ULONG number) const;
  // Keeps the name of a refused field for the step's report; false.
  bool Refuse(const char* field) {
    m_pszField = field;
    return false;
  }
  bool ParseBase1(ModelBase* model);
  bool ParseBase2(ModelBase* model);
  bool ParsePCA(ModelBase* model, ULONG v);
  bool ParseKNN(ModelBase* model, ULONG v);
  bool ParseSIMCA(ModelBase* model, ULONG v);
  bool ParseFBReg(ModelBase* model, ULONG v);
  bool ParseCLS(ModelBase* model, ULONG v);
  bool ParseSMCR(ModelBase* model, ULONG v);
  bool ParseALS(ModelBase* model, ULONG v);

  // ---- the cursor ----
  // Bytes left after the cursor.
  ULONGLONG Left() const;
  // True when `bytes` are left after the cursor; otherwise the read ran
  // beyond the end (m_bCut) and false.
  bool Fits(ULONGLONG bytes);
  bool Word(ULONG* value);
  bool Float(float* value);
  bool Skip(ULONGLONG bytes);
  // Items: a new object (untagged) at the cursor, or null (and the cursor
  // where it failed).
  NVectorFloat* ScanVector();
  NVectorFloat* ScanMatrix();
  NStringChar* ScanStrings();
  NMark* ScanMask();
  TransformOptions* ScanTransform();
  // A text item into a new heap block of `*text` (i_malloc; the caller
  // frees it).
  bool ScanText(char** text);
  // The origin stamp item: its three texts (heap blocks, null when empty).
  bool ScanStamp(char** id, char** user, char** login);
  // The older transform option record into `t`.
  bool ReadTransformRecord(TransformOptions* t);

  void ClearScratch();

  ChildSlot m_Scratch[kScratchSlots];
  bool m_bCut = false;              // a read of the model ran beyond the end of the file
  bool m_bDeclared = false;         // the step declared its own error
  const char* m_pszField = nullptr;  // the field the model was refused for
};
