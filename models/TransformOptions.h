// TransformOptions: the preprocessing recipe of a run or a model as a tagged
// record (type code 15): an ordered list of up to 20 transform method codes
// (TransformMethods, interfaces/TransformOpts.h), the settings of each
// method, and twelve helper slots for the arrays some methods need
// (reference spectra, row masks, alignment targets and anchors).
//
// The record also writes the texts that describe a recipe. Method, kind and
// choice names are the English texts; their string-resource ids (for the
// language modules) are given beside them. Each method's name, text id and
// settings (what it puts into the options record and how it is described)
// are its line of the method table, models/TransformMethods.def.
//
// Helper items and slots (slot = child index in files):
//   item   0 1 2 3 4 5 6  7 8 9 10 11 12 13
//   slot   0 1 2 3 4 5 -  7 8 9 10 11 6  7
// Slots 1 to 3 hold mark arrays (NMark, type 14), every other slot a float
// array (NVectorFloat, type 9). Item 6 has no slot here (the model layer
// maps it to item 12).
//
// Stored form (little-endian; the version tested is the one read from part
// 0 while reading and the record's own, 8, while writing):
//   part 0 (12 bytes): version, layout marker, method count (at most 20);
//   part 1 (84 bytes): the 21 list entries (entry 0 unused);
//   part 2: the settings (offsets below), 107 bytes below version 5, 112 at
//     version 5, 116 at versions 6 and 7, 128 from version 8:
//       0 derivative window, 4 smooth window, 8 multiply value (f32),
//       12 normalize-to (f32), 16 subtract value (f32), 20 subtract
//       variable, 24 divide-by variable, 28 reserved window, 32 align
//       window, 36 divide-by mask row, 40 baseline subtract sample,
//       44 baseline mask row, 48 MSC mask row, 52 align target,
//       56 divide-by sample-vector row, 60 divide-by kind (i8), 61 baseline
//       kind (i8), 62 subtract-by-value flag, 63 subtract-at-variable flag,
//       64 divide-by mask flag, 65 baseline mask flag, 66 MSC mask flag,
//       67 keys of slots 0 to 9; from version 5: 107 multiply choice (i8),
//       108 key of slot 10; from version 6: 112 key of slot 11;
//       behind those 116 bytes: 116 multiply row, 120 Whittaker lambda
//       (f32), 124 Whittaker P (f32).
//     A part shorter than its version needs is refused. The three settings
//     behind byte 116 are read when the block holds them (records of older
//     files keep the defaults: multiply row 1, lambda 100000, P 0.01).
//     Below version 5 the multiply choice and slot 10 are cleared.
// Children: 10 for versions 1 to 4, 11 for version 5, 12 from version 6 (0
// for version 0). While the record is read, GetChild gives the stored keys;
// SetChild accepts only the slot's type, and releases an object it
// replaces (never a stored key).
#pragma once

#include "core/ChildSlot.h"
#include "foundation/NMark.h"
#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "foundation/TagRef.h"
#include "foundation/TagRefTypes.h"
#include "interfaces/TransformOpts.h"
#include "models/TransformMethods.h"  // kTransformMethodCodes: the codes 1 to 14

class StreamProxy;

inline constexpr ULONG kTransformOptionsVersion = 8;
inline constexpr ULONG kTransformLayoutMarker = 32761;
inline constexpr ULONG kTransformMaxMethods = 20;
inline constexpr ULONG kTransformSlots = 12;
inline constexpr ULONG kTransformNameBytes = 32;
inline constexpr ULONG kTransformDescriptionBytes = 128;

class TransformOptions : public TagRef {
 public:
  // Type code 15, version 8, the defaults, every helper slot empty.
  TransformOptions();

  // A new record (untagged) with the list and every setting copied and each
  // helper array duplicated; null when any part of the copy fails.
  TransformOptions* Duplicate() const;

  // ---- the method list ----
  ULONG GetCount() const { return m_uMethodCount; }
  // Code at 1-based position i (0 outside 1 to the count).
  ULONG GetMethod(ULONG i) const;
  bool ContainsMethod(ULONG code) const;
  // Codes not yet in the list: 14 minus the count (0 when the list is
  // longer).
  ULONG GetUnusedCount() const;
  // New array of the count codes in list order (i_malloc, freed by the
  // caller with i_free); null for an empty list.
  ULONG* GenMethodList() const;
  // Sets the count and positions 1 to count. A count above 20, or null codes
  // with a count, is refused with error 10158 (source
  // "TransformOptions::SetMethodList") and changes nothing.
  bool SetMethodList(ULONG count, const ULONG* codes);

  // ---- the options record ----
  // Clears the 66 bytes, then fills the fields of each listed method.
  // (Producing the baseline fields derives the baseline fit order.)
  void GetTransformOpts(TransformOpts* opts);
  // Stores the fields of each listed method back.
  void SetTransformOpts(const TransformOpts* opts);

  // ---- settings ----
  ULONG GetDerivativeWindow() const { return m_uDerivativeWindow; }
  void SetDerivativeWindow(ULONG w) { m_uDerivativeWindow = w; }
  ULONG GetSmoothWindow() const { return m_uSmoothWindow; }
  void SetSmoothWindow(ULONG w) { m_uSmoothWindow = w; }
  float GetNormalizeTo() const { return m_fNormalizeTo; }
  void SetNormalizeTo(float v) { m_fNormalizeTo = v; }
  LONG GetMultiplyChoice() const { return m_lMultiplyChoice; }
  void SetMultiplyChoice(LONG c) { m_lMultiplyChoice = c; }
  float GetMultiplyValue() const { return m_fMultiplyValue; }
  void SetMultiplyValue(float v) { m_fMultiplyValue = v; }
  ULONG GetMultiplyRow() const { return m_uMultiplyRow; }
  void SetMultiplyRow(ULONG r) { m_uMultiplyRow = r; }
  // 0 (by value) when the by-value flag is 1, else 1 (at a variable).
  LONG GetSubtractChoice() const { return m_bySubtractByValue == 1 ? scByValue : scAtVariable; }
  // Subtraction of a value (by-value flag 1, at-variable flag 0) or at a
  // variable (the reverse).
  void SetSubtractChoice(LONG choice);
  float GetSubtractValue() const { return m_fSubtractValue; }
  void SetSubtractValue(float v) { m_fSubtractValue = v; }
  ULONG GetSubtractVariable() const { return m_uSubtractVariable; }
  void SetSubtractVariable(ULONG v) { m_uSubtractVariable = v; }
  LONG GetDivideByChoice() const { return m_lDivideByChoice; }
  void SetDivideByChoice(LONG k) { m_lDivideByChoice = k; }
  ULONG GetDivideByVariable() const { return m_uDivideByVariable; }
  void SetDivideByVariable(ULONG v) { m_uDivideByVariable = v; }
  ULONG GetDivideByMaskRow() const { return m_uDivideByMaskRow; }
  void SetDivideByMaskRow(ULONG r) { m_uDivideByMaskRow = r; }
  bool GetDivideByUsesMask() const { return m_byDivideByUsesMask != 0; }
  void SetDivideByUsesMask(bool on) { m_byDivideByUsesMask = on ? 1 : 0; }
  ULONG GetDivideBySampleRow() const { return m_uDivideBySampleRow; }
  void SetDivideBySampleRow(ULONG r) { m_uDivideBySampleRow = r; }
  LONG GetBaselineChoice() const { return m_lBaselineChoice; }
  // Sets the kind and derives the fit order (1, 2, 3 for kinds 1, 2, 3;
  // otherwise 0).
  void SetBaselineChoice(LONG kind);
  ULONG GetBaselineFitOrder() const { return m_uBaselineFitOrder; }
  ULONG GetBaselineSubtractSample() const { return m_uBaselineSubtractSample; }
  void SetBaselineSubtractSample(ULONG s) { m_uBaselineSubtractSample = s; }
  ULONG GetBaselineMaskRow() const { return m_uBaselineMaskRow; }
  void SetBaselineMaskRow(ULONG r) { m_uBaselineMaskRow = r; }
  bool GetBaselineUsesMask() const { return m_byBaselineUsesMask != 0; }
  void SetBaselineUsesMask(bool on) { m_byBaselineUsesMask = on ? 1 : 0; }
  ULONG GetMSCMaskRow() const { return m_uMSCMaskRow; }
  void SetMSCMaskRow(ULONG r) { m_uMSCMaskRow = r; }
  bool GetMSCUsesMask() const { return m_byMSCUsesMask != 0; }
  void SetMSCUsesMask(bool on) { m_byMSCUsesMask = on ? 1 : 0; }
  ULONG GetReservedWindow() const { return m_uReservedWindow; }
  void SetReservedWindow(ULONG w) { m_uReservedWindow = w; }
  ULONG GetAlignWindow() const { return m_uAlignWindow; }
  void SetAlignWindow(ULONG w) { m_uAlignWindow = w; }
  ULONG GetAlignTarget() const { return m_uAlignTarget; }
  void SetAlignTarget(ULONG t) { m_uAlignTarget = t; }
  float GetWhittakerLambda() const { return m_fWhittakerLambda; }
  void SetWhittakerLambda(float v) { m_fWhittakerLambda = v; }
  float GetWhittakerP() const { return m_fWhittakerP; }
  void SetWhittakerP(float v) { m_fWhittakerP = v; }
  ULONG GetLayoutMarker() const { return m_uLayoutMarker; }

  // ---- helper items ----
  // Assigns the item's slot (null empties it): the new object is tagged,
  // the previous one released. An object of another type than the slot
  // takes is refused with error 10157 (source
  // "TransformOptions::SetHelperItem"). Item 6 and items of 14 and above
  // are ignored (false, no error).
  bool SetHelperItem(ULONG item, TagRef* object);
  // The object in the item's slot; null for item 6, unknown items and empty
  // slots.
  TagRef* GetHelperItem(ULONG item) const;
  // When method 13 is listed and slot 6 holds a one-dimensional array, its
  // size; else 0.
  ULONG GetAnchorCount() const;
  // The slot of an item (kTransformSlots for none) and the type code a slot
  // takes.
  static ULONG SlotOfItem(ULONG item);
  static ULONG TypeOfSlot(ULONG slot);

  // ---- helper needs (each true only when its method is listed) ----
  bool NeedsMultiplyByThis() const;   // multiply by sample: item 10
  bool NeedsDivideByMask() const;     // divide-by with mask, kind not 4 or 5: item 2
  bool NeedsDivideByThis() const;     // divide-by kind 5: item 7
  bool NeedsBLCMask() const;          // baseline with mask, kind not 0: item 3
  bool NeedsBLCSubtractThis() const;  // baseline kind 0: item 4
  bool NeedsMSCMask() const;          // MSC with mask: item 1
  static ULONG DivideByMaskItem() { return thiDivideByMask; }
  static ULONG DivideByThisItem() { return thiDivideByThis; }
  static ULONG BLCSubtractThisItem() { return thiBLCSubtractThis; }
  // True when the list holds any of 8, 9, 10, 11, 13 or 14, or 5 by sample.
  bool NeedsHelpers() const;

  // ---- texts ----
  // The English name texts (empty outside their tables) and their
  // string-resource ids (0 outside).
  static const char* MethodName(ULONG code);
  static ULONG MethodTextId(ULONG code);
  static const char* DivideByChoiceName(LONG kind);
  static ULONG DivideByChoiceTextId(LONG kind);
  static const char* BaselineChoiceName(LONG kind);
  static ULONG BaselineChoiceTextId(LONG kind);
  static const char* MultiplyChoiceName(LONG choice);
  static ULONG MultiplyChoiceTextId(LONG choice);
  // The n-th (1-based) code of 1 to 14 that is not in the list: its name
  // and id; the empty text and 0 when there are fewer.
  ULONG UnusedMethod(ULONG n) const;
  const char* UnusedMethodName(ULONG n) const { return MethodName(UnusedMethod(n)); }
  ULONG UnusedMethodTextId(ULONG n) const { return MethodTextId(UnusedMethod(n)); }
  // New texts (i_malloc, freed by the caller with i_free; null when the
  // heap is full): the name (32 bytes) and the description with this
  // record's settings (128 bytes); the empty text outside 1 to 14.
  static char* GetMethodName(ULONG code);
  char* GetMethodDescription(ULONG code) const;
  // The description into a caller buffer of `size` bytes (cut to fit).
  void DescribeMethod(ULONG code, char* out, ULONG size) const;
  // New one-dimensional string array (untagged) with "   <description>" per
  // listed method in list order; null for an empty list.
  NStringChar* GenDescriptionList() const;

  // ---- entries ----
  static bool DestroyEntry(TagRef* self);
  static ULONG PartCountEntry(TagRef* self);
  static ULONG PartSizeEntry(TagRef* self, ULONG part);
  static bool ReadPartEntry(TagRef* self, ULONG part, ULONG availableBytes, StreamProxy* proxy);
  static bool WritePartEntry(TagRef* self, ULONG part, StreamProxy* proxy);
  static ULONG ChildCountEntry(TagRef* self);
  static TagRef* GetChildEntry(TagRef* self, ULONG index);
  static bool SetChildEntry(TagRef* self, ULONG index, TagRef* child);
  // Size of part 2 stored with `version`.
  static ULONG SettingsPartSize(ULONG version);
  // Number of children of a record of `version`.
  static ULONG ChildCountOf(ULONG version);

  // ---- fields after the TagRef fields ----
  ChildSlot m_Slots[kTransformSlots];
  ULONG m_uLayoutMarker;
  ULONG m_uMethodCount;
  ULONG m_auMethods[kTransformMaxMethods + 1];  // entry 0 unused
  ULONG m_uDerivativeWindow;
  ULONG m_uSmoothWindow;
  float m_fNormalizeTo;
  LONG m_lMultiplyChoice;
  float m_fMultiplyValue;
  ULONG m_uMultiplyRow;
  BYTE m_bySubtractByValue;
  float m_fSubtractValue;
  BYTE m_bySubtractAtVariable;
  ULONG m_uSubtractVariable;
  LONG m_lDivideByChoice;
  ULONG m_uDivideByVariable;
  ULONG m_uDivideByMaskRow;
  BYTE m_byDivideByUsesMask;
  LONG m_lBaselineChoice;
  ULONG m_uBaselineSubtractSample;
  ULONG m_uBaselineMaskRow;
  BYTE m_byBaselineUsesMask;
  ULONG m_uBaselineFitOrder;
  ULONG m_uMSCMaskRow;
  BYTE m_byMSCUsesMask;
  ULONG m_uReservedWindow;
  ULONG m_uAlignWindow;
  ULONG m_uAlignTarget;
  ULONG m_uDivideBySampleRow;
  float m_fWhittakerLambda;
  float m_fWhittakerP;

 private:
  bool Listed(ULONG code) const { return ContainsMethod(code); }
};
