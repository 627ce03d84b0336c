// ValMap: the validation segment map of a cross-validated calibration.
//
// Every calibration sample is given one segment (pass) number, 1-based, 0 =
// in no segment:
//   CROSS (1)    interleaved: the samples are walked in L runs, run j handing
//                out 1, 2, ..., s (s = n / L) and s + 1 when j <= r;
//   STEP (2)     contiguous: samples (j-1)L+1 .. jL get j, the last r get s+1;
//   CLASSVAR (3) the row of the sample's class value in the sorted class
//                table (GetQrlClassInfo), 0 when it matches none.
// Any other method makes every operation a no-op. The rows of a segment (or
// all rows but a segment) are copied out column by column in sample order.
#pragma once

#include "platwin/types.h"

class Matrix;
class Vector;

class ValMap {
 public:
  // method: ValidationChoice; leaveOut: samples per segment (CROSS, STEP;
  // at least 1); remainder: samples mod leaveOut; classes: the class vector
  // (CLASSVAR only, not held).
  ValMap(ULONG method, ULONG samples, ULONG leaveOut, ULONG remainder, Vector* classes);
  ~ValMap();
  ValMap(const ValMap&) = delete;
  ValMap& operator=(const ValMap&) = delete;

  // Copies the rows of src whose segment is k into dst's rows 1, 2, ...
  // (dst sized by the caller: segment-size rows, src's columns); returns
  // src's row count (0 for a method without a map).
  ULONG ExtractInRows(Matrix* src, Matrix* dst, ULONG k) const;
  // The same for the rows whose segment is not k (the training rows).
  ULONG ExtractOutRows(Matrix* src, Matrix* dst, ULONG k) const;
  // Samples of segment k: CROSS and STEP L when k <= n / L, else r;
  // CLASSVAR the size of class k; 0 for other methods.
  ULONG GetSegmentSize(ULONG k) const;
  // Number of segments: n / L, plus 1 when r > 0 (CROSS, STEP); the number
  // of classes (CLASSVAR); 0 otherwise.
  ULONG GetNumSegments() const;
  // Segment of sample i (1-based); 0 when none or out of range.
  ULONG GetSegment(ULONG sample) const;

  ULONG GetMethod() const { return m_ulMethod; }
  ULONG GetNumSamples() const { return m_ulSamples; }
  // The segment vector (n elements; no new reference) and the sorted class
  // table (CLASSVAR; may be null).
  Vector* GetSegmentVector() const { return m_pSegments; }
  Matrix* GetClassInfo() const { return m_pClassInfo; }

 private:
  void MakeMapFromClassVar(Vector* classes);
  ULONG Extract(Matrix* src, Matrix* dst, ULONG k, bool inSegment) const;
  bool HasMap() const;

  ULONG m_ulMethod = 0;
  ULONG m_ulSamples = 0;
  ULONG m_ulLeaveOut = 0;
  ULONG m_ulRemainder = 0;
  Vector* m_pSegments = nullptr;
  Matrix* m_pClassInfo = nullptr;
};

// New vector with one entry per element of `values`: the row of the sorted
// class table of `classes` whose value equals the element exactly, or 0 when
// none matches (`keep` only decides whether the 0 is written explicitly).
// Null when the class table cannot be built or values is null.
Vector* GenClassIndices(Vector* classes, Vector* values, bool keep);
