// Matrix: the core's column-first two-dimensional array of floats, its
// column views, resizing, and column and row arithmetic.
#include "core/Matrix.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "core/FloatKernels.h"
#include "foundation/Assert.h"
#include "core/TaggedStore.h"
#include "foundation/ErrorStack.h"
#include "foundation/HeapLib.h"
#include "foundation/NVector.h"

namespace {

// memmove that accepts an empty run: a matrix without rows has no float
// block, so its column pointers are null, and C's copy functions must not
// be handed a null pointer even for zero bytes.
inline void MoveBytes(void* dst, const void* src, size_t bytes) {
  if (bytes) std::memmove(dst, src, bytes);
}

// Labels passed to err_DeclareCode as the source of an error. Several checks have separate labels
// for the column and the row argument, so the report tells which of the two was out of range.
constexpr const char* kSrcGenRow = "Matrix::GenRow (unsigned long)";
constexpr const char* kSrcTrim = "Matrix::TrimColumns (unsigned long, unsigned long)";
constexpr const char* kSrcShift = "Matrix::ShiftColumns (unsigned long, unsigned long, long)";
constexpr const char* kSrcColSumCol = "Matrix::ColSum (unsigned long, unsigned long, unsigned long): uColIdx";
constexpr const char* kSrcColSumRow = "Matrix::ColSum (unsigned long, unsigned long, unsigned long): row index";
constexpr const char* kSrcColSum = "Matrix::ColSum";
constexpr const char* kSrcColSsqCol =
    "Matrix::ColSumOfSquares (unsigned long, unsigned long, unsigned long): uColIdx";
constexpr const char* kSrcColSsqRow =
    "Matrix::ColSumOfSquares (unsigned long, unsigned long, unsigned long): row index";
constexpr const char* kSrcColSsq = "Matrix::ColSumOfSquares";
constexpr const char* kSrcColMeanCol = "Matrix::ColMean (unsigned long, unsigned long, unsigned long): ColIdx";
constexpr const char* kSrcColMeanRow = "Matrix::ColMean (unsigned long, unsigned long, unsigned long): row index";
constexpr const char* kSrcColSumSquares = "Matrix::ColSumSquare  (Vector *)";
constexpr const char* kSrcColVariance = "Matrix::ColVariance  (Vector *)";
constexpr const char* kSrcColStdDev = "Matrix::ColStdDev (Vector *)";
constexpr const char* kSrcColStdDevRoot = "Matrix::ColStdDevRoot (Vector *)";
constexpr const char* kSrcRowSums = "Matrix::RowSums (Vector *)";
constexpr const char* kSrcRowSumSquares = "Matrix::RowSumSquares  ( Vector *)";
constexpr const char* kSrcSsqD = "Matrix::SumOfSquaresD";
constexpr const char* kSrcSsq = "Matrix::SumOfSquares ()";
constexpr const char* kSrcColAddValue = "Matrix::ColAdd (float, unsigned long, unsigned long, unsigned long)";
constexpr const char* kSrcColAddVector = "Matrix::ColAdd (Vector *, unsigned long, unsigned long)";
constexpr const char* kSrcRngScale = "Matrix::ColRngScale (Vector * pOffset, Vector * pFactor)";
constexpr const char* kSrcAdd = "Matrix::Add (Matrix *)";
constexpr const char* kSrcSub = "Matrix::Sub (Matrix *)";
constexpr const char* kSrcRowDiv = "Matrix::RowDiv (unsigned long, float)";

// True when the store's data can be read as one plain run of floats, column after column. Overlay
// and permuted stores fail the test, and callers then read element by element through StoreGet or
// refuse the operation.
bool IsFloatBlock(NVectorFloat* s) {
  return s && s->GetType() == TAGREF_TYPE_NVECTOR_FLOAT && !s->IsOverlay() && !s->IsPermuted();
}

// Element (c, r) (0-based logical) of any two-dimensional numeric store.
float StoreGet(NVectorFloat* s, ULONG c, ULONG r) {
  // Dimension 0 counts columns and dimension 1 rows, the same order in which InitStore creates a
  // store.
  const ULONG index[2] = {c, r};
  return NVectorFloat::GetFrom(s, index, 2);
}

}  // namespace

// ------------------------------------------------------------ construction

bool Matrix::InitStore(ULONG cols, ULONG rows) {
  NVectorFloat* s = new NVectorFloat(2, cols, rows);
  if (!s) return false;
  // The constructor has no return value, so a store that did not get the requested size shows only
  // in its high marks. The visible size is set further down, after the new store is held, so a
  // failure leaves the old one in place.
  if (s->GetHighMark(0) != cols || s->GetHighMark(1) != rows) {
    s->DeleteIfUntagged();
    return false;
  }
  if (!HoldTagged(m_pStore, m_ulStoreTag, s, true)) return false;
  m_ulCols = cols;
  m_ulRows = rows;
  return true;
}

// Columns [from, to) get their slots; their vectors come with the first
// GetCol of each.
bool Matrix::BuildColumns(ULONG from, ULONG to) {
  if (!m_bColsBuilt) return true;
  VM_ASSERT(from <= to);
  // The slot list only grows here; cutting it is the job of ReleaseColumns, which must also drop
  // the references kept in the slots.
  if (m_cols.size() < to) m_cols.resize(to, nullptr);
  return true;
}

// Creates the Vector view for column i (1-based) and keeps one reference to it in the slot until
// ReleaseColumns drops it. The slot must exist and be empty, otherwise the reference already
// stored there would be lost.
Vector* Matrix::MakeColumn(ULONG i) const {
  VM_ASSERT(i >= 1 && i <= m_cols.size() && m_cols[i - 1] == nullptr);
  Vector* column = new Vector(const_cast<Matrix*>(this), i);
  column->AddRef();
  m_cols[i - 1] = column;
  return column;
}

// Here from is the number of leading columns to keep: with from = 3 the views of columns 1 to 3
// stay and those from column 4 on lose the matrix's reference. A slot may be null, because views
// are made on demand.
void Matrix::ReleaseColumns(ULONG from) {
  for (size_t c = from; c < m_cols.size(); ++c)
    if (m_cols[c]) m_cols[c]->Release();
  if (m_cols.size() > from) m_cols.resize(from);
}

Matrix::Matrix(bool makeColumns) : DataType(vtMatrix), m_bColsBuilt(makeColumns) {
  if (makeColumns) {
    InitStore(0, 0);
  } else {
    // Without columns the store is 1 by 1 while the visible size is set to 0 by 0, so IsActual
    // reports false until Actualize or a resize brings the two together.
    InitStore(1, 1);
    m_ulCols = m_ulRows = 0;
  }
}

Matrix::Matrix(ULONG cols, ULONG rows, bool makeColumns) : DataType(vtMatrix), m_bColsBuilt(makeColumns) {
  // A constructor cannot return a failure, so a size that cannot be allocated ends as an empty
  // matrix. A caller that needs the exact size has to compare the dimensions afterwards.
  if (!InitStore(cols, rows)) InitStore(0, 0);
  BuildColumns(0, StoreCols());
}

// Starts from an empty matrix and reshapes its store in place. Unlike the sized constructor, which
// falls back to an empty matrix, it returns null when the size was not reached, so a non-null
// result has exactly cols by rows.
Matrix* Matrix::GenForOverwrite(ULONG cols, ULONG rows) {
  Matrix* m = new (std::nothrow) Matrix(true);
  if (m == nullptr) return nullptr;
  const ULONG marks[2] = {cols, rows};
  if (m->m_pStore == nullptr || !m->m_pStore->ShapeForOverwrite(marks) || m->StoreCols() != cols ||
      m->StoreRows() != rows) {
    // Nobody has taken a reference yet, so a plain delete is right here.
    delete m;
    return nullptr;
  }
  m->m_ulCols = cols;
  m->m_ulRows = rows;
  m->BuildColumns(0, m->StoreCols());
  return m;
}

Matrix::Matrix(NVectorFloat* store, bool share, bool makeColumns) : DataType(vtMatrix), m_bColsBuilt(makeColumns) {
  // The store itself is shared only when it is a plain two-dimensional float block that may be
  // reshaped, since ColPtr addresses it linearly and Resize changes its marks. Otherwise the
  // values are copied into an own store, and later changes do not reach the source.
  if (share && IsFloatBlock(store) && store->GetNumDims() == 2 && store->CanReshape() &&
      HoldTagged(m_pStore, m_ulStoreTag, store, false)) {
    m_ulCols = StoreCols();
    m_ulRows = StoreRows();
  } else {
    InitStore(0, 0);
    if (store) Copy(store, false);
  }
  BuildColumns(0, StoreCols());
}

Matrix::Matrix(Matrix* src) : Matrix(true) {
  if (src) Copy(src, false);
}

// Restore gets no length, so the block must be complete. ArchiveBlockSize is the check to run
// first when the number of available bytes is known.
Matrix::Matrix(const BYTE* data) : Matrix(true) {
  if (data) Restore(data);
}

Matrix* Matrix::Concat(ULONG count, NVectorFloat* const* stores) {
  Matrix* m = new Matrix(true);
  m->AppendStores(count, stores);
  return m;
}

// The first store fixes the row count, and stores with another row count, no columns or other than
// two dimensions are skipped without a report. For example, stores of 2x5, 3x4 and 1x5 (columns by
// rows) appended to an empty matrix give 3 columns of 5 rows.
void Matrix::AppendStores(ULONG count, NVectorFloat* const* stores) {
  if (!stores || count == 0) return;
  NVectorFloat* first = stores[0];
  if (!first || first->GetNumDims() != 2) return;
  ULONG rows = first->GetHighMark(1);
  for (ULONG k = 0; k < count; ++k) {
    NVectorFloat* s = stores[k];
    if (!s || s->GetNumDims() != 2 || s->GetHighMark(1) != rows || s->GetHighMark(0) == 0) continue;
    ULONG at = m_ulCols, add = s->GetHighMark(0);
    // A failed resize ends the loop; the columns appended so far remain.
    if (!Resize(at + add, rows)) break;
    for (ULONG c = 0; c < add; ++c) {
      // Fetched after Resize, because reshaping may move the float block or change the distance
      // between columns.
      float* dst = ColPtr(at + c + 1);
      if (IsFloatBlock(s)) {
        MoveBytes(dst, s->GetData() + 4 * static_cast<size_t>(c) * rows, 4 * static_cast<size_t>(rows));
      } else {
        for (ULONG r = 0; r < rows; ++r) dst[r] = StoreGet(s, c, r);
      }
    }
  }
}

Matrix::~Matrix() {
  // The column views point into the store, so they are let go before the store is.
  ReleaseColumns(0);
  DropTagged(m_pStore, m_ulStoreTag);
}

DataType* Matrix::Instantiate(const BYTE*, const BYTE* data) { return new Matrix(data); }

// ----------------------------------------------------------------- archive

// A block beyond the 32-bit size word reports the largest size, which no
// real block has (sizes are 8 + a multiple of 4); Archive then refuses it.
ULONG Matrix::GetArchiveSize() {
  // Computed in 64 bits so that a large matrix does not wrap around in a 32-bit product. Three
  // columns of two rows need 8 + 4 * 3 * 2 = 32 bytes.
  unsigned long long need = 8ull + 4ull * m_ulCols * m_ulRows;
  return need > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<ULONG>(need);
}

// Writes the visible column count, the visible row count and then the floats column by column. On
// failure size is set to 0 and null is returned, also for the oversize value reported by
// GetArchiveSize.
BYTE* Matrix::Archive(ULONG& size) {
  size = GetArchiveSize();
  BYTE* block = size == 0xFFFFFFFFu ? nullptr : static_cast<BYTE*>(i_malloc0(size, nullptr));
  if (!block) {
    size = 0;
    return nullptr;
  }
  DT_Write32(block, m_ulCols);
  DT_Write32(block + 4, m_ulRows);
  BYTE* p = block + 8;
  // Copied per column because the store may have more rows than are visible. With 5 stored and 3
  // visible rows the columns start 20 bytes apart in the store but only 12 bytes apart in the
  // block.
  for (ULONG c = 1; c <= m_ulCols; ++c, p += 4 * static_cast<size_t>(m_ulRows))
    MoveBytes(p, ColPtr(c), 4 * static_cast<size_t>(m_ulRows));
  return block;
}

// Reads what Archive wrote and returns the address just behind it, so that a caller can go on with
// whatever follows in the same buffer. Null means nothing was restored.
const BYTE* Matrix::Restore(const BYTE* block) {
  if (!block) return nullptr;
  ULONG cols = DT_Read32(block), rows = DT_Read32(block + 4);
  if (!Resize(cols, rows)) return nullptr;
  size_t bytes = 4ull * cols * rows;
  // After a successful Resize the store has exactly the archived number of rows, so the packed
  // columns of the block fit in one copy.
  if (bytes) MoveBytes(m_pStore->GetData(), block + 8, bytes);
  return block + 8 + bytes;
}

// Size of the archive block at data, or 0 when its header or its floats do not fit into the
// available bytes.
size_t Matrix::ArchiveBlockSize(const BYTE* data, size_t available) {
  if (!data || available < 8) return 0;
  ULONG cols = DT_Read32(data), rows = DT_Read32(data + 4);
  size_t room = (available - 8) / 4;  // floats that fit
  // Dividing the room instead of multiplying the counts keeps hostile or huge counts from wrapping
  // around. With 32 bytes there is room for 6 floats: 3 columns of 2 rows pass (3 > 6 / 2 is
  // false), 4 columns of 2 rows do not.
  if (rows != 0 && cols > room / rows) return 0;
  return 8 + 4 * static_cast<size_t>(cols) * rows;
}

// ---------------------------------------------------------- element access

ULONG Matrix::StoreCols() const { return m_pStore ? m_pStore->GetHighMark(0) : 0; }
ULONG Matrix::StoreRows() const { return m_pStore ? m_pStore->GetHighMark(1) : 0; }

// Start of a 1-based column. The bound is the stored column count, so hidden columns are reachable
// too, and the step is the stored row count: with 10 stored rows column 3 starts at float 20. A
// pointer obtained here must not be used after a resize.
float* Matrix::ColPtr(ULONG col) {
  if (!m_pStore || col == 0 || col > StoreCols()) return nullptr;
  BYTE* d = m_pStore->GetData();
  return d ? reinterpret_cast<float*>(d) + static_cast<size_t>(col - 1) * StoreRows() : nullptr;
}

const float* Matrix::ColPtr(ULONG col) const { return const_cast<Matrix*>(this)->ColPtr(col); }

float Matrix::Get(ULONG col, ULONG row) const {
  // An index out of range gives the same mark as a missing element, so the two cannot be told
  // apart by the result.
  if (col == 0 || row == 0 || col > m_ulCols || row > m_ulRows) return kMissing;
  return ColPtr(col)[row - 1];
}

bool Matrix::Set(ULONG col, ULONG row, float value) {
  if (col == 0 || row == 0 || col > m_ulCols || row > m_ulRows) return false;
  ColPtr(col)[row - 1] = value;
  return true;
}

void Matrix::Set(float value) {
  // Goes to the store as a whole and is not bounded by the visible size; Ident and SlideColumns
  // use it to clear the matrix.
  if (m_pStore) m_pStore->Fill(value);
}

float* Matrix::ShareRef(ULONG col, ULONG row) {
  // The caller gets a raw address into the store, which makes sense only where elements lie in
  // plain column order; hence the refusal of a permuted store.
  if (col == 0 || row == 0 || col > m_ulCols || row > m_ulRows || !m_pStore || m_pStore->IsPermuted()) return nullptr;
  return ColPtr(col) + (row - 1);
}

// Copies only the visible part into a new store without hidden rows or columns. An empty matrix
// gives null, and the caller takes charge of the returned store.
NVectorFloat* Matrix::GenCopy() const {
  if (m_ulCols == 0 || m_ulRows == 0) return nullptr;
  NVectorFloat* s = new NVectorFloat(2, m_ulCols, m_ulRows);
  if (!s || !s->GetData()) {
    if (s) s->DeleteIfUntagged();
    return nullptr;
  }
  float* d = reinterpret_cast<float*>(s->GetData());
  for (ULONG c = 1; c <= m_ulCols; ++c) MoveBytes(d + (c - 1) * static_cast<size_t>(m_ulRows), ColPtr(c), 4 * static_cast<size_t>(m_ulRows));
  return s;
}

// The row is gathered into a new Vector of its own, because its elements lie one column apart in
// the store. Changing that vector does not change the matrix.
Vector* Matrix::GenRow(ULONG row) const {
  if (row == 0 || row > m_ulRows) {
    err_DeclareCode(kSrcGenRow, kErrIndexRange);
    return nullptr;
  }
  Vector* v = new Vector(m_ulCols);
  float* d = v->Data();
  for (ULONG c = 1; c <= m_ulCols; ++c) d[c - 1] = ColPtr(c)[row - 1];
  return v;
}

void Matrix::DefaultFill(float value) {
  if (m_pStore) m_pStore->SetFillValue(value);
}

bool Matrix::ReplaceNAN(float value) { return m_pStore && m_pStore->ReplaceNaN(value); }

bool Matrix::Contains(float value, float tolerance) const {
  // The search covers the store, so a match may lie in a column or row that Limit has hidden.
  return m_pStore && m_pStore->ContainsNear(value, tolerance);
}

// ------------------------------------------------------------------- shape

bool Matrix::IsActual() const { return m_ulCols == StoreCols() && m_ulRows == StoreRows(); }

// Makes hidden columns and rows visible again by taking over the store's size; no data is moved.
bool Matrix::Actualize() {
  m_ulCols = StoreCols();
  m_ulRows = StoreRows();
  return true;
}

// Sets the store and the visible size to the same values, so an earlier Limit is lost. Methods
// that must keep hidden rows pass StoreRows() and put the visible count back afterwards.
bool Matrix::Resize(ULONG cols, ULONG rows) {
  if (!m_pStore) return false;
  ULONG old = StoreCols();
  // Views of columns that are about to disappear are released before the store shrinks beneath
  // them.
  if (cols < old) ReleaseColumns(cols);
  if (!m_pStore->SetHighMarks(cols, rows) || StoreCols() != cols || StoreRows() != rows) {
    // ReleaseColumns may already have cut the slot list, so it is extended again to the columns
    // the store really has.
    BuildColumns(0, StoreCols());
    return false;
  }
  m_ulCols = cols;
  m_ulRows = rows;
  BuildColumns(0, cols);
  return true;
}

// Changes only what is visible and leaves the data alone. As the bound is the store's size, a
// later call can also widen the view: with 10 stored columns, a limit of 4 can be followed by a
// limit of 10.
bool Matrix::Limit(ULONG cols, ULONG rows) {
  if (cols > StoreCols() || rows > StoreRows()) return false;
  m_ulCols = cols;
  m_ulRows = rows;
  return true;
}

bool Matrix::LimitColumns(ULONG n) {
  if (n > StoreCols()) return false;
  m_ulCols = n;
  return true;
}

bool Matrix::LimitRows(ULONG n) {
  if (n > StoreRows()) return false;
  m_ulRows = n;
  return true;
}

void Matrix::FixRowEndIndex(ULONG& end) const {
  // An end of 0 means up to the last visible row, and an end past it is cut back. This is why
  // whole columns are requested as (1, 0) elsewhere.
  if (end == 0 || end > m_ulRows) end = m_ulRows;
}

// Corrects end in place and then checks the range; callers compute their lengths from the
// corrected value. On a matrix without visible rows end becomes 0 and the range is refused.
bool Matrix::GoodRows(ULONG start, ULONG& end) const {
  FixRowEndIndex(end);
  return start >= 1 && start <= end;
}

bool Matrix::CopyStore(NVectorFloat* src, bool transpose) {
  if (!src || src->GetNumDims() != 2) return false;
  ULONG sc = src->GetHighMark(0), sr = src->GetHighMark(1);
  // An empty source is refused with this matrix unchanged; Copy from a Matrix handles that case
  // itself.
  if (sc == 0 || sr == 0) return false;
  ULONG cols = transpose ? sr : sc, rows = transpose ? sc : sr;
  if (src == m_pStore) {
    // Copying the own store: work from a duplicate.
    NVectorFloat* dup = new NVectorFloat(2, sc, sr);
    if (!dup) return false;
    // The inner call has a different store as its source, so it cannot come back to this branch.
    bool ok = dup->Duplicate(src) && CopyStore(dup, transpose);
    dup->DeleteIfUntagged();
    return ok;
  }
  if (!Resize(cols, rows)) return false;
  if (IsFloatBlock(src) && src->GetData()) {
    const float* s = reinterpret_cast<const float*>(src->GetData());
    if (!transpose) {
      // Resize has just given this store the same shape as the source, so both blocks have the
      // same layout and one copy is enough.
      MoveBytes(m_pStore->GetData(), s, 4ull * sc * sr);
    } else {
      for (ULONG c = 0; c < cols; ++c) {
        float* d = ColPtr(c + 1);
        // Column c of the result is row c of the source, and source columns are sr floats apart.
        // With a source of 2 columns and 3 rows, the result's c = 1, r = 1 reads s[1 * 3 + 1], the
        // fifth float.
        for (ULONG r = 0; r < rows; ++r) d[r] = s[static_cast<size_t>(r) * sr + c];
      }
    }
    return true;
  }
  // Sources that are not a plain float block are read through StoreGet one element at a time,
  // which is slower but works from logical indices.
  for (ULONG c = 0; c < cols; ++c) {
    float* d = ColPtr(c + 1);
    for (ULONG r = 0; r < rows; ++r) d[r] = transpose ? StoreGet(src, r, c) : StoreGet(src, c, r);
  }
  return true;
}

bool Matrix::Copy(NVectorFloat* src, bool transpose) { return CopyStore(src, transpose); }

bool Matrix::Copy(Matrix* src, bool transpose) {
  if (!src) return false;
  if (src == this) return transpose ? Transpose() : true;
  ULONG cols = src->m_ulCols, rows = src->m_ulRows;
  // CopyStore refuses empty stores, so here only the shape is taken over, with the two counts
  // swapped when transposing.
  if (src->StoreCols() == 0 || src->StoreRows() == 0) {
    if (!Resize(transpose ? src->StoreRows() : src->StoreCols(), transpose ? src->StoreCols() : src->StoreRows()))
      return false;
  } else if (!CopyStore(src->m_pStore, transpose)) {
    return false;
  }
  // CopyStore brings over hidden cells as well and leaves the whole store visible, so the source's
  // visible size has to be set last.
  return transpose ? Limit(rows, cols) : Limit(cols, rows);
}

bool Matrix::Transpose() {
  // Elements would be overwritten before they were read if the transpose ran in place, so it reads
  // from a full copy.
  Matrix temp(this);
  temp.AddRef();  // a stack object: keep its count above 0
  return Copy(&temp, true);
}

// Builds a new matrix from the visible part only, whereas Transpose carries the hidden cells
// along. The caller owns the result.
Matrix* Matrix::GenTrueTranspose() const {
  Matrix* t = new Matrix(m_ulRows, m_ulCols, true);
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    const float* s = ColPtr(c);
    for (ULONG r = 1; r <= m_ulRows; ++r) t->ColPtr(r)[c - 1] = s[r - 1];
  }
  return t;
}

// Cuts the visible columns from k on into a new matrix and keeps the first k - 1 here. With 5
// columns and k = 4 the result has 2 columns and this matrix 3. Columns hidden behind the visible
// ones are dropped.
Matrix* Matrix::GenSplit(ULONG k) {
  if (k == 0 || k > m_ulCols) return nullptr;
  ULONG n = m_ulCols - k + 1;
  Matrix* m = new Matrix(n, m_ulRows, true);
  for (ULONG c = 0; c < n; ++c)
    MoveBytes(m->ColPtr(c + 1), ColPtr(k + c), 4 * static_cast<size_t>(m_ulRows));
  ULONG rows = m_ulRows;
  // The columns were copied out before this point, as Resize discards them. The stored row count
  // is passed so that hidden rows survive, and the visible count is then put back.
  Resize(k - 1, StoreRows());
  m_ulRows = rows;
  return m;
}

bool Matrix::Ident(ULONG cols, ULONG rows) {
  if (!Resize(cols, rows)) return false;
  Set(0.0f);
  // The matrix need not be square; the diagonal stops at the shorter side.
  for (ULONG i = 1; i <= std::min(cols, rows); ++i) ColPtr(i)[i - 1] = 1.0f;
  return true;
}

// Fills a rectangle given by inclusive 1-based corners. A rectangle that reaches outside the
// visible part is refused, not clipped.
bool Matrix::Fill(ULONG c1, ULONG r1, ULONG c2, ULONG r2, float value) {
  if (c1 == 0 || r1 == 0 || c1 > c2 || r1 > r2 || c2 > m_ulCols || r2 > m_ulRows) return false;
  for (ULONG c = c1; c <= c2; ++c) std::fill(ColPtr(c) + r1 - 1, ColPtr(c) + r2, value);
  return true;
}

// On a matrix without visible rows the range 1 to 0 is refused, so this returns false.
bool Matrix::FillCol(ULONG col, float value) { return Fill(col, 1, col, m_ulRows, value); }
bool Matrix::FillRow(ULONG row, float value) { return Fill(1, row, m_ulCols, row, value); }

bool Matrix::SetColumn(ULONG col, Vector* v, ULONG startRow) {
  if (!v || col == 0 || col > StoreCols() || startRow == 0 || startRow > m_ulRows) return false;
  // GetColumn counts from 0 and col from 1. A view of the very column being written is refused.
  if (v->GetMatrix() == this && v->GetColumn() == col - 1) return false;
  // Surplus values are cut off: with 10 rows, startRow 8 and a vector of 5, only 3 values are
  // written. Rows that receive no value keep their content.
  ULONG n = std::min(v->Size(), m_ulRows - startRow + 1);
  if (n) MoveBytes(ColPtr(col) + startRow - 1, v->Data(), 4 * static_cast<size_t>(n));
  return true;
}

bool Matrix::SetRow(ULONG row, Vector* v, ULONG startCol) {
  // The row is checked against the stored rows and the start column against the visible ones, so a
  // hidden row can be written but hidden columns cannot.
  if (!v || row == 0 || row > StoreRows() || startCol == 0 || startCol > m_ulCols) return false;
  ULONG n = std::min(m_ulCols - startCol + 1, v->Size());
  std::vector<float> values(v->Data(), v->Data() + n);  // v may be a column of this matrix
  for (ULONG k = 0; k < n; ++k) ColPtr(startCol + k)[row - 1] = values[k];
  return true;
}

bool Matrix::AppendCols(Matrix* src, ULONG n) {
  if (!src) return false;
  // A count of 0, or one larger than the source, stands for the source's visible columns.
  if (n == 0 || n > src->m_ulCols) n = src->m_ulCols;
  ULONG at = m_ulCols;
  // An empty matrix takes its row count from the source; otherwise the own visible rows decide,
  // and longer source columns are cut.
  ULONG rows = (at == 0) ? src->m_ulRows : m_ulRows;
  // Resize changes this matrix, so when it is its own source the columns must be read through keep
  // and not through src.
  UnaliasedSource<Matrix> keep(src, this);
  bool ok = Resize(at + n, rows);
  ULONG copyRows = std::min(rows, keep->m_ulRows);
  for (ULONG c = 1; ok && c <= n; ++c)
    MoveBytes(ColPtr(at + c), keep->ColPtr(c), 4 * static_cast<size_t>(copyRows));
  return ok;
}

bool Matrix::InsertColumn(Vector* v, ULONG pos) {
  if (!v || pos == 0 || pos > m_ulCols + 1) return false;
  std::vector<float> values(v->Data(), v->Data() + v->Size());  // v may be a column of this matrix
  ULONG rows = (m_ulCols == 0) ? v->Size() : m_ulRows;
  if (!Resize(m_ulCols + 1, rows)) return false;
  float* d = ColPtr(m_ulCols);
  // Cleared first, so that a vector shorter than the column leaves zeros below its last value.
  std::fill(d, d + rows, 0.0f);
  if (!values.empty()) MoveBytes(d, values.data(), 4 * std::min<size_t>(rows, values.size()));
  // The new column is added at the end and trades places with the one at pos; nothing is shifted.
  // Inserting X at 2 into A B C gives A X C B.
  return SwapColumns(m_ulCols, pos);
}

bool Matrix::InsertColumns(Matrix* src, ULONG pos) {
  if (!src || pos == 0 || pos > m_ulCols + 1) return false;
  UnaliasedSource<Matrix> keep(src, this);
  ULONG at = m_ulCols, n = keep->m_ulCols;
  ULONG rows = (at == 0) ? keep->m_ulRows : m_ulRows;
  bool ok = Resize(at + n, rows);
  ULONG copyRows = std::min(rows, keep->m_ulRows);
  for (ULONG k = 1; ok && k <= n; ++k) {
    MoveBytes(ColPtr(at + k), keep->ColPtr(k), 4 * static_cast<size_t>(copyRows));
    // As in InsertColumn, each new column is swapped into its place, so the columns that stood
    // there move behind the others. Inserting X Y at 1 into A B C gives X Y C A B.
    ok = SwapColumns(at + k, pos + k - 1);
  }
  return ok;
}

bool Matrix::InsertRows(Matrix* src, ULONG pos) {
  // Rows are inserted in front of an existing row; a position past the last
  // row is refused before anything changes.
  if (!src || pos == 0 || pos > m_ulRows) return false;
  UnaliasedSource<Matrix> keep(src, this);
  ULONG oldRows = m_ulRows, add = keep->m_ulRows;
  bool ok = Resize(m_ulCols, oldRows + add);
  if (ok) {
    ULONG common = std::min(m_ulCols, keep->m_ulCols);
    for (ULONG c = 1; c <= m_ulCols; ++c) {
      float* d = ColPtr(c);
      // The tail is moved down before the gap is written, and the runs may overlap. With 4 rows,
      // pos 2 and 3 new rows, the 3 values of rows 2 to 4 go to rows 5 to 7.
      MoveBytes(d + pos - 1 + add, d + pos - 1, 4 * static_cast<size_t>(oldRows - pos + 1));
      if (c <= common) MoveBytes(d + pos - 1, keep->ColPtr(c), 4 * static_cast<size_t>(add));
    }
  }
  return ok;
}

// Works on stored columns, hidden ones included. A start outside the store or a count of 0 leaves
// nothing to delete and counts as success.
bool Matrix::DeleteColumns(ULONG first, ULONG n) {
  ULONG sc = StoreCols();
  if (first == 0 || first > sc || n == 0) return true;
  n = std::min(n, sc - first + 1);
  ULONG rows = StoreRows();
  if (first + n <= sc) {
    // Closes the gap in one move. With 6 stored columns, first 2 and n 2, the 6 - 2 - 2 + 1 = 3
    // columns from 4 on move to column 2.
    MoveBytes(ColPtr(first), ColPtr(first + n), 4ull * rows * (sc - first - n + 1));
  }
  ULONG visibleRows = m_ulRows;
  // Only deleted columns that were visible reduce the visible count. With 4 visible columns,
  // deleting 2 from column 4 on takes away one visible and one hidden column.
  ULONG visibleGone = first <= m_ulCols ? std::min(n, m_ulCols - first + 1) : 0;
  ULONG visibleCols = m_ulCols - visibleGone;
  if (!Resize(sc - n, rows)) return false;
  // Resize has made the whole store visible, so the reduced visible size is set again.
  m_ulCols = visibleCols;
  m_ulRows = visibleRows;
  return true;
}

bool Matrix::DeleteRows(ULONG first, ULONG n) {
  ULONG sr = StoreRows();
  if (first == 0 || first > sr || n == 0) return true;
  n = std::min(n, sr - first + 1);
  ULONG sc = StoreCols(), newRows = sr - n;
  // Gather the remaining rows column by column, reshape, and put them back.
  std::vector<float> packed;
  packed.reserve(static_cast<size_t>(sc) * newRows);
  for (ULONG c = 1; c <= sc; ++c) {
    const float* s = ColPtr(c);
    // The two ranges are the rows before the deleted ones and the rows after them.
    packed.insert(packed.end(), s, s + first - 1);
    packed.insert(packed.end(), s + first - 1 + n, s + sr);
  }
  ULONG visibleCols = m_ulCols;
  ULONG visibleGone = first <= m_ulRows ? std::min(n, m_ulRows - first + 1) : 0;
  ULONG visibleRows = m_ulRows - visibleGone;
  if (!Resize(sc, newRows)) return false;
  // The store now has newRows rows per column, exactly the spacing in which the values were
  // packed, so one copy puts them back.
  if (!packed.empty()) MoveBytes(ColPtr(1), packed.data(), 4 * packed.size());
  m_ulCols = visibleCols;
  m_ulRows = visibleRows;
  return true;
}

// Copies columns first to last over those from dest on, without changing the size. Both matrices
// need the same visible row count; the source may supply hidden columns, but the target range must
// be visible. The sum is formed in 64 bits so that it cannot wrap.
bool Matrix::CopyColumns(Matrix* src, ULONG first, ULONG last, ULONG dest) {
  if (!src || src->m_ulRows != m_ulRows || first == 0 || dest == 0 || first > last || last > src->StoreCols() ||
      static_cast<unsigned long long>(dest) + (last - first) > m_ulCols)
    return false;
  if (src == this && dest == first) return true;
  size_t bytes = 4 * static_cast<size_t>(m_ulRows);
  ULONG n = last - first + 1;
  if (src != this || dest <= first) {
    for (ULONG k = 0; k < n; ++k) MoveBytes(ColPtr(dest + k), src->ColPtr(first + k), bytes);
  } else {
    // When a block moves to the right inside one matrix, the last column must go first. Copying 1
    // to 3 onto 2 in ascending order would overwrite column 2 before it was read.
    for (ULONG k = n; k-- > 0;) MoveBytes(ColPtr(dest + k), src->ColPtr(first + k), bytes);
  }
  return true;
}

bool Matrix::CopyRows(Matrix* src, ULONG first, ULONG last, ULONG dest) {
  if (!src || first == 0 || dest == 0 || first > last || last > src->m_ulRows || dest > m_ulRows) return false;
  // Rows that would fall below the last visible row are left out: copying 4 rows to row 9 of 10
  // writes 2.
  ULONG n = std::min(last - first + 1, m_ulRows - dest + 1);
  ULONG cols = std::min(m_ulCols, src->m_ulCols);
  for (ULONG c = 1; c <= cols; ++c)
    MoveBytes(ColPtr(c) + dest - 1, src->ColPtr(c) + first - 1, 4 * static_cast<size_t>(n));
  return true;
}

bool Matrix::SwapColumns(ULONG i, ULONG j) {
  ULONG sc = StoreCols();
  if (i == 0 || j == 0 || i > sc || j > sc || !IsFloatBlock(m_pStore)) return false;
  // Full stored columns are exchanged, so hidden rows stay with their column.
  if (i != j) std::swap_ranges(ColPtr(i), ColPtr(i) + StoreRows(), ColPtr(j));
  return true;
}

bool Matrix::SwapRows(ULONG i, ULONG j) {
  ULONG sr = StoreRows();
  if (i == 0 || j == 0 || i > sr || j > sr) return false;
  // Runs over the stored columns, so the hidden part of both rows is exchanged as well.
  for (ULONG c = 1; c <= StoreCols(); ++c) std::swap(ColPtr(c)[i - 1], ColPtr(c)[j - 1]);
  return true;
}

// Moves the block first to last by shift columns, and the columns it passes over close up on its
// other side. Nothing is overwritten: the affected span is rotated. A positive shift may extend
// the matrix, a negative one must not pass column 1.
bool Matrix::ShiftColumns(ULONG first, ULONG last, int shift) {
  ULONG sc = StoreCols();
  if (first == 0 || first > sc || first > last) {
    err_DeclareCode(kSrcShift, kErrIndexRange);
    return false;
  }
  if (shift == 0) return true;
  // Widened before negating, because the smallest int has no positive counterpart in int.
  ULONG s = static_cast<ULONG>(shift < 0 ? -static_cast<long long>(shift) : shift);
  ULONG lo, hi;  // the columns taking part in the rotation
  if (shift > 0) {
    if (static_cast<unsigned long long>(last) + s > 0xFFFFFFFFull) {  // no column has that number
      err_DeclareCode(kSrcShift, kErrIndexRange);
      return false;
    }
    lo = first;
    hi = last + s;
    if (hi > sc) {
      ULONG rows = m_ulRows, cols = m_ulCols;
      if (!Resize(hi, StoreRows())) return false;
      m_ulRows = rows;
      // Resize has set m_ulCols to hi, so the columns added for the shift are visible; the visible
      // row count is restored as it was.
      m_ulCols = std::max(cols, std::min(hi, m_ulCols));
    }
  } else {
    // With s equal to first the block would start at column 0, so s must be smaller.
    if (s >= first || last > sc) {
      err_DeclareCode(kSrcShift, kErrIndexRange);
      return false;
    }
    lo = first - s;
    hi = last;
  }
  size_t rows = StoreRows();
  size_t span = hi - lo + 1;
  std::vector<float> temp(ColPtr(lo), ColPtr(lo) + span * rows);
  // Positive: the covered columns come first, then the block; negative:
  // the block first, then the covered columns.
  size_t split = shift > 0 ? (last - first + 1) : s;
  // The first split columns go to the end of the span. Shifting columns 2 to 3 by 2 takes the span
  // B C D E with split 2 and gives D E B C. Shifting 4 to 5 by -2 takes the span of columns 2 to 5
  // and gives 4 5 2 3.
  std::rotate(temp.begin(), temp.begin() + split * rows, temp.end());
  MoveBytes(ColPtr(lo), temp.data(), 4 * temp.size());
  return true;
}

// Here dest is the new number of column first: moving columns 5 to 6 to dest 2 is a shift of -3.
bool Matrix::MoveColumns(ULONG first, ULONG last, ULONG dest) {
  return ShiftColumns(first, last, static_cast<int>(static_cast<long long>(dest) - first));
}

// Unlike ShiftColumns, this drops the columns pushed over the edge and fills the freed ones with
// zeros, over the whole store. With 5 columns and shift 2, columns 1 to 3 land on 3 to 5 and
// columns 1 and 2 become zero.
bool Matrix::SlideColumns(int shift) {
  if (shift == 0) return true;
  ULONG sc = StoreCols();
  size_t rows = StoreRows();
  ULONG s = static_cast<ULONG>(shift < 0 ? -static_cast<long long>(shift) : shift);
  if (s >= sc) {
    Set(0.0f);
    return true;
  }
  float* base = ColPtr(1);
  size_t keep = (sc - s) * rows;
  if (shift > 0) {
    // The data must move before the freed columns are cleared, otherwise the fill would wipe
    // columns still to be moved.
    MoveBytes(base + s * rows, base, 4 * keep);
    std::fill(base, base + s * rows, 0.0f);
  } else {
    MoveBytes(base, base + s * rows, 4 * keep);
    std::fill(base + keep, base + sc * rows, 0.0f);
  }
  return true;
}

// Repeats the edge columns: A B with 1 before and 2 after becomes A A B B B. A matrix without
// visible columns has no edge to repeat and is refused.
bool Matrix::PadWithColumns(ULONG before, ULONG after) {
  ULONG cols = m_ulCols;
  if (cols == 0) return false;
  if (before + after == 0) return true;
  if (!Resize(cols + before + after, m_ulRows)) return false;
  size_t bytes = 4 * static_cast<size_t>(m_ulRows);
  // Goes from the last column down, so that none is overwritten before it has moved. The two loops
  // that follow read the edge columns at their new places and therefore must come later.
  for (ULONG c = cols; c >= 1; --c) MoveBytes(ColPtr(c + before), ColPtr(c), bytes);
  for (ULONG c = 1; c <= before; ++c) MoveBytes(ColPtr(c), ColPtr(before + 1), bytes);
  for (ULONG c = 1; c <= after; ++c) MoveBytes(ColPtr(before + cols + c), ColPtr(before + cols), bytes);
  return true;
}

bool Matrix::TrimColumns(ULONG front, ULONG back) {
  // At least one column must remain: of 5 columns, front 2 and back 2 leave one, while front 3 and
  // back 2 are refused. The test of back comes first, so that the subtraction cannot wrap.
  if (back > m_ulCols || static_cast<unsigned long long>(front) + 1 > m_ulCols - back) {
    err_DeclareCode(kSrcTrim, kErrIndexRange);
    return false;
  }
  ULONG keep = m_ulCols - front - back;
  if (front) MoveBytes(ColPtr(1), ColPtr(front + 1), 4ull * StoreRows() * keep);
  ULONG rows = m_ulRows;
  if (!Resize(keep, StoreRows())) return false;
  m_ulRows = rows;
  return true;
}

bool Matrix::Overlay(Matrix* src, ULONG col, ULONG row) {
  if (!src) return false;
  // A start outside the visible part means there is nothing to cover, which counts as success.
  if (col == 0 || row == 0 || col > m_ulCols || row > m_ulRows) return true;
  UnaliasedSource<Matrix> source(src, this);  // an overlay of itself reads a copy
  src = source.get();
  // The source is clipped at the right and lower edge: 4 columns laid at column 4 of 5 contribute
  // 2.
  ULONG nc = std::min(src->m_ulCols, m_ulCols - col + 1);
  ULONG nr = std::min(src->m_ulRows, m_ulRows - row + 1);
  for (ULONG c = 0; c < nc; ++c)
    MoveBytes(ColPtr(col + c) + row - 1, src->ColPtr(c + 1), 4 * static_cast<size_t>(nr));
  return true;
}

bool Matrix::Overlay(NVectorFloat* src, ULONG col, ULONG row) {
  if (!src || src->GetNumDims() != 2) return false;
  if (col == 0 || row == 0 || col > m_ulCols || row > m_ulRows) return true;
  ULONG nc = std::min(src->GetHighMark(0), m_ulCols - col + 1);
  ULONG nr = std::min(src->GetHighMark(1), m_ulRows - row + 1);
  for (ULONG c = 0; c < nc; ++c) {
    float* d = ColPtr(col + c) + row - 1;
    // Read through StoreGet, so the source may be a store that is not a plain float block.
    for (ULONG r = 0; r < nr; ++r) d[r] = StoreGet(src, c, r);
  }
  return true;
}

// -------------------------------------------------------- column statistics

namespace {

// Exact running-sum rule of the column sums: the sum overflows when it
// reaches 1e308 minus the next value. Only reached when the fast sum is not
// finite.
double CheckedSum(const float* p, ULONG n, bool squares, const char* source) {
  double s = 0;
  for (ULONG i = 0; i < n; ++i) {
    // The square is formed in float and widened afterwards. If it is infinite, the limit in the
    // next test becomes minus infinity, and the test reports the overflow.
    double x = squares ? static_cast<double>(p[i] * p[i]) : static_cast<double>(p[i]);
    if (s >= kMissingD - x) {
      err_DeclareCode(source, kErrOverflow);
      return kMissingD;
    }
    s += x;
  }
  return s;
}

// Checks a visible column and a row range for the column statistics; error
// 10182 with `colSource` or `rowSource` otherwise. `end` is fixed first.
bool ColumnRangeOK(const Matrix& m, ULONG col, ULONG start, ULONG& end, const char* colSource,
                   const char* rowSource) {
  // The start row must be visible, but it may still lie behind end. Callers treat that as an empty
  // range: sums give 0, the mean gives the missing mark.
  if (col == 0 || col > m.GetCols()) {
    err_DeclareCode(colSource, kErrIndexRange);
    return false;
  }
  m.FixRowEndIndex(end);
  if (start == 0 || start > m.GetRows() || end == 0) {
    err_DeclareCode(rowSource, kErrIndexRange);
    return false;
  }
  return true;
}

}  // namespace

double Matrix::ColSum(ULONG col, ULONG start, ULONG end) const {
  if (!ColumnRangeOK(*this, col, start, end, kSrcColSumCol, kSrcColSumRow)) return kMissingD;
  if (start > end) return 0;
  const float* p = ColPtr(col) + start - 1;
  double s = fk::Sum(p, end - start + 1);
  // A result that is not finite need not be an overflow. The slow pass declares the error only
  // when the running sum meets its limit; a column with a NaN and no overflow before it returns
  // NaN.
  return std::isfinite(s) ? s : CheckedSum(p, end - start + 1, false, kSrcColSum);
}

double Matrix::ColSumOfSquares(ULONG col, ULONG start, ULONG end) const {
  if (!ColumnRangeOK(*this, col, start, end, kSrcColSsqCol, kSrcColSsqRow)) return kMissingD;
  if (start > end) return 0;
  const float* p = ColPtr(col) + start - 1;
  double s = fk::SumOfSquares(p, end - start + 1);
  return std::isfinite(s) ? s : CheckedSum(p, end - start + 1, true, kSrcColSsq);
}

float Matrix::ColMean(ULONG col, ULONG start, ULONG end) const {
  if (!ColumnRangeOK(*this, col, start, end, kSrcColMeanCol, kSrcColMeanRow)) return kMissing;
  if (start > end) return kMissing;
  ULONG n = end - start + 1;
  return static_cast<float>(fk::Sum(ColPtr(col) + start - 1, n) / n);
}

bool Matrix::ColSums(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    // The range (1, 0) stands for the whole visible column. The first column without a usable sum
    // gets the missing mark and ends the loop, so later entries are not filled.
    double s = ColSum(c, 1, 0);
    if (s > kMissingAsDouble || s < -static_cast<double>(FLT_MAX)) {  // never stored as -infinity
      v->Set(c, kMissing);
      return false;
    }
    v->Set(c, static_cast<float>(s));
  }
  return true;
}

bool Matrix::ColSumSquares(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    double s = ColSumOfSquares(c, 1, 0);
    // Here, unlike in ColSums, the failing entry is not marked; entries before it are already
    // filled.
    if (s > kMissingAsDouble) {
      err_DeclareCode(kSrcColSumSquares, kErrOverflow);
      return false;
    }
    v->Set(c, static_cast<float>(s));
  }
  return true;
}

bool Matrix::ColMean(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  float* d = v->Data();
  // A column without a mean simply yields the missing mark; the return value tells only whether
  // the vector could be sized.
  for (ULONG c = 1; c <= m_ulCols; ++c) d[c - 1] = ColMean(c, 1, 0);
  return true;
}

bool Matrix::ColMaxs(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  // The temporary Vector is a view on the column and copies nothing. Its constructor wants a
  // matrix that is not const, hence the cast, although the matrix is only read.
  for (ULONG c = 1; c <= m_ulCols; ++c) v->Set(c, Vector(const_cast<Matrix*>(this), c).Max());
  return true;
}

bool Matrix::ColMins(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) v->Set(c, Vector(const_cast<Matrix*>(this), c).Min());
  return true;
}

bool Matrix::ColRanges(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    Vector col(const_cast<Matrix*>(this), c);
    v->Set(c, std::fabs(col.Max() - col.Min()));
  }
  return true;
}

bool Matrix::ColVariance(Vector* v) const {
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    double var = Vector(const_cast<Matrix*>(this), c).Variance();
    if (var > kMissingAsDouble) {
      err_DeclareCode(kSrcColVariance, kErrOverflow);
      return false;
    }
    v->Set(c, static_cast<float>(var));
  }
  return true;
}

bool Matrix::ColStdDev(Vector* v) const {
  // A standard deviation needs at least two rows. Checked before the resize, so the vector is
  // untouched when the matrix is too short.
  if (m_ulRows <= 1) {
    err_DeclareCode(kSrcColStdDev, kErrSizeMismatch);
    return false;
  }
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) v->Set(c, static_cast<float>(Vector(const_cast<Matrix*>(this), c).StdDev()));
  return true;
}

bool Matrix::ColStdDevRoot(Vector* v) const {
  if (m_ulRows <= 1) {
    err_DeclareCode(kSrcColStdDevRoot, kErrSizeMismatch);
    return false;
  }
  if (!v || !v->Resize(m_ulCols)) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    double sd = Vector(const_cast<Matrix*>(this), c).StdDev();
    // The mark for a missing deviation is passed on as it is, not rooted, so that the limit test
    // below catches it.
    double root = sd == kMissingD ? kMissingD : std::sqrt(sd);
    if (root >= kMissingAsDouble) {
      err_DeclareCode(kSrcColStdDevRoot, kErrOverflow);
      return false;
    }
    v->Set(c, static_cast<float>(root));
  }
  return true;
}

bool Matrix::ColAllNonEmptyValues(ULONG col) const {
  if (col == 0 || col > m_ulCols) return false;
  // The comparison is with the exact missing mark, so a NaN counts as a value. A valid column
  // number with no visible rows gives true.
  const float* p = ColPtr(col);
  for (ULONG r = 0; r < m_ulRows; ++r)
    if (p[r] == kMissing) return false;
  return true;
}

bool Matrix::RowAllNonEmptyValues(ULONG row) const {
  if (row == 0 || row > m_ulRows) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c)
    if (ColPtr(c)[row - 1] == kMissing) return false;
  return true;
}

bool Matrix::RowSums(Vector* v) const {
  if (!v) return false;
  // Running float sums, column by column; any of them reaching 1e38 on the
  // way is an overflow, even when later columns would bring it back.
  std::vector<float> acc(m_ulRows, 0.0f);
  bool overflow = false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    const float* p = ColPtr(c);
    for (ULONG r = 0; r < m_ulRows; ++r) {
      acc[r] += p[r];
      // Gathered over both loops and tested afterwards, so v has not been touched when an overflow
      // is reported.
      overflow |= acc[r] >= kMissing || acc[r] <= -kMissing;
    }
  }
  if (overflow) {
    err_DeclareCode(kSrcRowSums, kErrOverflow);
    return false;
  }
  if (!v->Resize(m_ulRows)) return false;
  if (m_ulRows) MoveBytes(v->Data(), acc.data(), 4 * acc.size());
  return true;
}

double Matrix::RowSumSquare(ULONG row) const {
  if (row == 0 || row > m_ulRows) return kMissingD;
  double s = 0;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    // Squared in double: even the largest float gives only about 1.2e77, so finite elements cannot
    // overflow the sum.
    double x = ColPtr(c)[row - 1];
    s += x * x;
  }
  return s;
}

bool Matrix::RowSumSquares(Vector* v) const {
  if (!v) return false;
  std::vector<double> acc(m_ulRows, 0.0);
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    const float* p = ColPtr(c);
    // Runs column by column, in the order of storage, with one running sum per row. The limit is
    // tested when the sums are narrowed to float, by which time v has been resized and partly
    // filled.
    for (ULONG r = 0; r < m_ulRows; ++r) acc[r] += static_cast<double>(p[r]) * p[r];
  }
  if (!v->Resize(m_ulRows)) return false;
  for (ULONG r = 0; r < m_ulRows; ++r) {
    if (acc[r] >= kMissingAsDouble) {
      err_DeclareCode(kSrcRowSumSquares, kErrOverflow);
      return false;
    }
    v->Data()[r] = static_cast<float>(acc[r]);
  }
  return true;
}

float Matrix::RowMag(ULONG row) const {
  double s = RowSumSquare(row);
  // The missing mark of the double result is translated to the float one before any root is taken.
  return s == kMissingD ? kMissing : static_cast<float>(std::sqrt(s));
}

float Matrix::Mean() const {
  if (m_ulCols == 0) return 0;
  double s = 0;
  // All columns have the same number of rows, so the mean of their means is the mean of the
  // visible elements. Without columns the result is 0.
  for (ULONG c = 1; c <= m_ulCols; ++c) s += ColMean(c, 1, 0);
  return static_cast<float>(s / m_ulCols);
}

// Smallest and largest value of the whole store, hidden cells included. The missing mark is handed
// to the search as the value to leave out. Either pointer may be null, and neither target is
// written when nothing was found.
bool Matrix::RangeNoMT(float* min, float* max) const {
  float lo = 0, hi = 0;
  const float* p = m_pStore && m_pStore->GetData() ? reinterpret_cast<const float*>(m_pStore->GetData()) : nullptr;
  if (!p || !fk::RangePresent(p, static_cast<size_t>(StoreCols()) * StoreRows(), kMissing, lo, hi)) return false;
  if (min) *min = lo;
  if (max) *max = hi;
  return true;
}

float Matrix::MaxNoMT() const {
  float hi;
  return RangeNoMT(nullptr, &hi) ? hi : kMissing;
}

float Matrix::MinNoMT() const {
  float lo;
  return RangeNoMT(&lo, nullptr) ? lo : kMissing;
}

ULONG Matrix::MaxColIndex() const {
  ULONG best = 1;
  float running = Get(1, 1);
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float m = Vector(const_cast<Matrix*>(this), c).Max();
    // Strictly greater, so the first of several equal maxima wins: column maxima of 3, 7 and 7
    // give column 2. A matrix without columns returns 1.
    if (m > running) {
      running = m;
      best = c;
    }
  }
  return best;
}

bool Matrix::IsInvariant(float tolerance) const {
  for (ULONG c = 1; c <= m_ulCols; ++c)
    if (!Vector(const_cast<Matrix*>(this), c).IsInvariant(tolerance)) return false;
  return true;
}

double Matrix::SumOfSquaresD() const {
  double total = 0;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    double s = ColSumOfSquares(c, 1, 0);
    // ColSumOfSquares has already declared its error, so only the mark is passed on.
    if (s == kMissingD) return kMissingD;
    // Tested before adding, in the same form as in CheckedSum, so the total never has to reach
    // infinity to be noticed.
    if (total >= kMissingD - s) {
      err_DeclareCode(kSrcSsqD, kErrOverflow);
      return kMissingD;
    }
    total += s;
  }
  return total;
}

float Matrix::SumOfSquares() const {
  double s = SumOfSquaresD();
  // Covers both a total too large for float and the mark coming from SumOfSquaresD; in the latter
  // case this is a further error on top of the one already declared.
  if (s >= kMissingAsDouble) {
    err_DeclareCode(kSrcSsq, kErrOverflow);
    return kMissing;
  }
  return static_cast<float>(s);
}

double Matrix::TotalSumElemMult(Matrix* b) const {
  // A mismatch in shape returns the mark without declaring an error, unlike Add.
  if (!b || b->m_ulCols != m_ulCols || b->m_ulRows != m_ulRows) return kMissingD;
  double s = 0;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    const float* x = ColPtr(c);
    const float* y = b->ColPtr(c);
    for (ULONG r = 0; r < m_ulRows; ++r) {
      double p = static_cast<double>(x[r]) * y[r];
      if (p > kMissingAsDouble) return kMissingD;
      s += p;
    }
  }
  return s;
}

// ------------------------------------------------------------------ scaling

bool Matrix::ColAdd(float value, ULONG col, ULONG start, ULONG end) {
  // GoodRows corrects end before the length is computed from it, so an end of 0 works here as
  // well.
  if (col == 0 || col > m_ulCols || !GoodRows(start, end)) {
    err_DeclareCode(kSrcColAddValue, kErrIndexRange);
    return false;
  }
  fk::Add(ColPtr(col) + start - 1, end - start + 1, value);
  return true;
}

// Element j of the vector is added to column j, over the given rows.
bool Matrix::ColAdd(Vector* v, ULONG start, ULONG end) {
  if (!v) return false;
  if (!GoodRows(start, end)) {
    err_DeclareCode(kSrcColAddVector, kErrIndexRange);
    return false;
  }
  ULONG n = std::max(v->Size(), m_ulCols);
  for (ULONG j = 1; j <= n; ++j) {
    if (j > m_ulCols) {
      // Reached only after the existing columns have been changed: a vector of 5 on 3 columns adds
      // to those 3 and then reports the error.
      err_DeclareCode(kSrcColAddVector, kErrIndexRange);
      return false;
    }
    if (j > v->Size()) break;  // a shorter vector leaves the other columns alone
    fk::Add(ColPtr(j) + start - 1, end - start + 1, v->Get(j));
  }
  return true;
}

// Undoes ColMeanCenter when given the means that call used or returned.
bool Matrix::InvColMeanCenter(Vector* means) { return ColAdd(means, 1, 0); }

bool Matrix::ColMeanCenter(Vector* means, Matrix* src) {
  if (src && src != this && !Copy(src, false)) return false;
  std::vector<float> m(m_ulCols);
  // The length of the vector decides its role: with one entry per column it supplies the means,
  // with another length it receives the computed ones. A vector of the right length is therefore
  // never overwritten, whatever it holds.
  bool given = means && means->Size() == m_ulCols;
  // Column by column, so that each column is centred while it is in cache.
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    m[c - 1] = given ? means->Get(c) : ColMean(c, 1, 0);
    fk::Add(ColPtr(c), m_ulRows, -m[c - 1]);
  }
  if (means && !given) {
    if (!means->Resize(m_ulCols)) return false;
    if (m_ulCols) MoveBytes(means->Data(), m.data(), 4 * m.size());
  }
  return true;
}

// Maps each column to (value - offset) / factor. By default offset is the minimum and factor the
// range: 2, 4, 6 has offset 2 and factor 4 and becomes 0, 0.5, 1. As in ColMeanCenter, a vector of
// matching length is input and one of another length receives the result.
bool Matrix::ColRngScale(Vector* offset, Vector* factor) {
  if (m_ulCols == 0 || m_ulRows == 0) return false;
  std::vector<float> off(m_ulCols), fac(m_ulCols);
  bool haveOff = offset && offset->Size() == m_ulCols;
  bool haveFac = factor && factor->Size() == m_ulCols;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    Vector col(this, c);
    off[c - 1] = haveOff ? offset->Get(c) : col.Min();
    // The range is measured from the offset really used, so a given offset also affects a computed
    // factor.
    fac[c - 1] = haveFac ? factor->Get(c) : col.Max() - off[c - 1];
  }
  if (offset && !haveOff && offset->Resize(m_ulCols)) MoveBytes(offset->Data(), off.data(), 4 * off.size());
  if (factor && !haveFac && factor->Resize(m_ulCols)) MoveBytes(factor->Data(), fac.data(), 4 * fac.size());
  // The factors are checked before any column is scaled, so a constant column stops the call with
  // the matrix unchanged. The offset and factor vectors may already have been filled.
  for (float f : fac) {
    if (f >= -kFloatEps && f <= kFloatEps) {
      err_DeclareCode(kSrcRngScale, kErrRangeFactor);
      return false;
    }
  }
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float* p = ColPtr(c);
    float o = off[c - 1], f = fac[c - 1];
    for (ULONG r = 0; r < m_ulRows; ++r) p[r] = (p[r] - o) / f;
  }
  return true;
}

bool Matrix::ColRngScale(Matrix* src, Vector* offset, Vector* factor) {
  if (src && src != this && !Copy(src, false)) return false;
  return ColRngScale(offset, factor);
}

// Reverses ColRngScale and needs both vectors: 0.5 with factor 4 and offset 2 gives 4 again.
// Factors near zero are refused up front, as they are in the forward direction.
bool Matrix::InvColRngScale(Vector* offset, Vector* factor) {
  if (!offset || !factor || offset->Size() != m_ulCols || factor->Size() != m_ulCols) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float f = factor->Get(c);
    if (f >= -kFloatEps && f <= kFloatEps) {
      err_DeclareCode(kSrcRngScale, kErrRangeFactor);
      return false;
    }
  }
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float* p = ColPtr(c);
    float o = offset->Get(c), f = factor->Get(c);
    for (ULONG r = 0; r < m_ulRows; ++r) p[r] = p[r] * f + o;
  }
  return true;
}

namespace {
// Replaces a value within the tolerance around zero, of either sign, by the positive tolerance.
// ColVarNorm divides by the result and InvColVarNorm multiplies by it, so the two cancel for a
// constant column too.
float NotTooSmall(float s) {
  return (s >= -kZeroTolerance && s <= kZeroTolerance) ? static_cast<float>(kZeroTolerance) : s;
}
}  // namespace

bool Matrix::ColVarNorm(Vector* sd) {
  std::vector<float> s(m_ulCols);
  bool given = sd && sd->Size() == m_ulCols;
  // Standard deviations need two rows, as in ColStdDev: one row has none
  // (1e308), and dividing by it would zero the data and report success.
  if (!given && m_ulCols > 0 && m_ulRows <= 1) {
    err_DeclareCode(kSrcColStdDev, kErrSizeMismatch);
    return false;
  }
  // Column by column, so that each column is scaled while it is in cache.
  // After a failing column the rest are left unscaled, but their standard
  // deviations are still computed for `sd`.
  bool ok = true;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    Vector col(this, c);
    s[c - 1] = given ? sd->Get(c) : static_cast<float>(col.StdDev());
    ok = ok && col.Mul(static_cast<float>(1.0 / NotTooSmall(s[c - 1])));
  }
  // The deviations are handed out as computed, without the replacement of tiny ones; InvColVarNorm
  // applies that again itself.
  if (sd && !given && sd->Resize(m_ulCols) && m_ulCols) MoveBytes(sd->Data(), s.data(), 4 * s.size());
  return ok;
}

bool Matrix::InvColVarNorm(Vector* sd) {
  if (!sd || sd->Size() != m_ulCols) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c)
    if (!Vector(this, c).Mul(NotTooSmall(sd->Get(c)))) return false;
  return true;
}

bool Matrix::ColNorm2() {
  bool ok = true;
  // The call stands in front of ok, so the remaining columns are still normalized after one has
  // failed.
  for (ULONG c = 1; c <= m_ulCols; ++c) ok = Vector(this, c).Norm2() && ok;
  return ok;
}

// Uses one minimum and one range for the whole store, so proportions between columns are kept,
// unlike in ColRngScale. A range near zero gives false before anything is changed.
bool Matrix::TotalRangeScale() {
  float lo, hi;
  if (!RangeNoMT(&lo, &hi)) return false;
  float range = hi - lo;
  if (range >= -kFloatEps && range <= kFloatEps) return false;
  float* p = reinterpret_cast<float*>(m_pStore->GetData());
  size_t n = static_cast<size_t>(StoreCols()) * StoreRows();
  for (size_t i = 0; i < n; ++i) p[i] = (p[i] - lo) / range;
  return true;
}

bool Matrix::Add(Matrix* b) {
  if (!b || b->m_ulCols != m_ulCols || b->m_ulRows != m_ulRows) {
    err_DeclareCode(kSrcAdd, kErrSizeMismatch);
    return false;
  }
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float* x = ColPtr(c);
    const float* y = b->ColPtr(c);
    for (ULONG r = 0; r < m_ulRows; ++r) {
      double s = static_cast<double>(x[r]) + y[r];
      // The sum is formed in double to see an overflow before narrowing. The call stops at that
      // element, and those added earlier keep their new values.
      if (s >= kMissingAsDouble || s <= -kMissingAsDouble) {
        err_DeclareCode(kSrcAdd, kErrOverflow);
        return false;
      }
      x[r] = static_cast<float>(s);
    }
  }
  return true;
}

bool Matrix::Sub(float value) {
  for (ULONG c = 1; c <= m_ulCols; ++c) fk::Add(ColPtr(c), m_ulRows, -value);
  return true;
}

bool Matrix::Sub(Matrix* b) {
  if (!b || b->m_ulCols != m_ulCols || b->m_ulRows != m_ulRows) {
    err_DeclareCode(kSrcSub, kErrSizeMismatch);
    return false;
  }
  // The shapes are equal here, so the general form works in place without resizing.
  return Sub(this, b);
}

// Stores a - b in this matrix, over the columns and rows both operands have. This matrix may
// itself be one of the operands.
bool Matrix::Sub(Matrix* a, Matrix* b) {
  if (!a || !b) return false;
  ULONG cols = std::min(a->m_ulCols, b->m_ulCols), rows = std::min(a->m_ulRows, b->m_ulRows);
  if (cols == 0 || rows == 0) return false;
  if (a != this && b != this) {
    if (!Resize(cols, rows)) return false;
  } else if (cols != m_ulCols || rows != m_ulRows) {
    // Shrinking this matrix while it is an operand: keep a copy of it.
    Matrix keep(this);
    keep.AddRef();
    if (!Resize(cols, rows)) return false;
    // The shrunk matrix is now only the target. Every place where it was an operand is taken by
    // the copy, so the inner call does not come back to this branch.
    return Sub(a == this ? &keep : a, b == this ? &keep : b);
  }
  for (ULONG c = 1; c <= cols; ++c) {
    float* d = ColPtr(c);
    const float* x = a->ColPtr(c);
    const float* y = b->ColPtr(c);
    // Each element depends only on the same position in both operands, so writing over one of them
    // is harmless.
    for (ULONG r = 0; r < rows; ++r) d[r] = x[r] - y[r];
  }
  return true;
}

bool Matrix::SubCol(ULONG col, Vector* v) {
  if (!v || col == 0 || col > m_ulCols) return false;
  return Vector(this, col).Sub(v);
}

bool Matrix::Div(float value, float tolerance) {
  for (ULONG c = 1; c <= m_ulCols; ++c)
    if (!Vector(this, c).Div(value, tolerance)) return false;
  return true;
}

bool Matrix::RowMul(ULONG row, float value) {
  if (row == 0 || row > m_ulRows) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float& x = ColPtr(c)[row - 1];
    // Computed in double, so that a product outside the float range is seen before it is narrowed.
    double p = static_cast<double>(x) * value;
    // Capped at the mark, also below the float range (never -infinity).
    x = (p >= kMissingAsDouble || p < -static_cast<double>(FLT_MAX)) ? kMissing : static_cast<float>(p);
  }
  return true;
}

bool Matrix::RowDiv(ULONG row, float value) {
  // The divisor is tested before the row, so a divisor near zero declares an error whatever the
  // row, while a bad row number only returns false.
  if (value >= -kFloatEps && value <= kFloatEps) {
    err_DeclareCode(kSrcRowDiv, kErrDivideByZero);
    return false;
  }
  if (row == 0 || row > m_ulRows) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) ColPtr(c)[row - 1] /= value;
  return true;
}

bool Matrix::RowLog10(ULONG row) {
  if (row == 0 || row > m_ulRows) return false;
  for (ULONG c = 1; c <= m_ulCols; ++c) {
    float& x = ColPtr(c)[row - 1];
    float a = std::fabs(x);
    // The sign is dropped and the size is kept at kFloatEps or above, so zero does not give minus
    // infinity. An element of -100 becomes 2.
    x = std::log10(a <= kFloatEps ? kFloatEps : a);
  }
  return true;
}
