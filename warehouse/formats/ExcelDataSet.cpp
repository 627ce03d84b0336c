// ExcelDataSet: the X, C and Y blocks, names and sample names that the
// spreadsheet readers build from a sheet, and their storing in the tree.
#include "warehouse/formats/ExcelDataSet.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/NString.h"
#include "foundation/NVector.h"
#include "warehouse/BaseIO.h"
#include "warehouse/formats/BiffRecords.h"

namespace {

// Sorts the columns of a sheet into three blocks and stores these with their names. Classify gives
// each column a block and a slot, Allocate sizes the arrays by the resulting counts, the setters
// find their target through block and slot, and Commit hands the records over. The calls must come
// in that order. The labels here are indexed by Block, so their order must match the enum.
constexpr LONG kLabels[3] = {edttXVAR_DATA, edttCVAR_DATA, edttYVAR_DATA};

}  // namespace

ExcelDataSet::~ExcelDataSet() {
  for (int b = 0; b < 3; ++b) {
    if (m_data[b] != nullptr) m_data[b]->DeleteIfUntagged();
    if (m_names[b] != nullptr) m_names[b]->DeleteIfUntagged();
  }
  if (m_samples != nullptr) m_samples->DeleteIfUntagged();
}

bool ExcelDataSet::Classify(ULONG columns, const std::function<std::string(ULONG)>& nameOf) {
  try {
    m_kind.assign(columns, kX);
    m_slot.assign(columns, 0);
    std::vector<std::string> names(columns);
    // Columns "Temp", "*Batch", "$Yield" and "pH" get blocks X, C, Y, X and slots 0, 0, 0, 1. The
    // names wait in a vector because the lists can be sized only after the counts are final.
    for (ULONG j = 0; j < columns; ++j) {
      std::string name = nameOf(j);
      Block block = kX;
      if (!name.empty() && (name[0] == '*' || name[0] == '$')) {
        block = name[0] == '*' ? kC : kY;
        name.erase(0, 1);
      }
      m_kind[j] = block;
      m_slot[j] = m_counts[block]++;
      names[j] = std::move(name);
    }
    for (int b = 0; b < 3; ++b) {
      m_names[b] = new NStringChar(1, m_counts[b]);
      if (m_names[b] == nullptr) return false;
    }
    for (ULONG j = 0; j < columns; ++j) {
      if (!names[j].empty() && !m_names[m_kind[j]]->Set(names[j].c_str(), m_slot[j])) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool ExcelDataSet::Allocate(ULONG samples) {
  m_samples = new NStringChar(1, samples);
  if (m_samples == nullptr) return false;
  for (int b = 0; b < 3; ++b) {
    m_data[b] = new NVectorFloat(2, m_counts[b], samples);
    if (m_data[b] == nullptr || m_data[b]->GetHighMark(0) != m_counts[b] || m_data[b]->GetHighMark(1) != samples) {
      return false;
    }
    FillMissing(m_data[b]);
  }
  return true;
}

void ExcelDataSet::FillMissing(NVectorFloat* values) {
  const ULONG rows = values->GetHighMark(0), cols = values->GetHighMark(1);
  float* first = rows > 0 && cols > 0 ? values->Ref(0, 0) : nullptr;
  // The elements of a plain array lie in one row-major block: filled by
  // copying what is filled already, in as many copies as doublings (a
  // sheet's range may hold millions of values).
  const size_t count = static_cast<size_t>(rows) * cols;
  if (first != nullptr && values->Ref(rows - 1, cols - 1) == first + (count - 1)) {
    first[0] = biff::kMissing;
    for (size_t done = 1; done < count;) {
      // Ten values are filled in copies of 1, 2, 4 and 2. n never exceeds `done`, so source and
      // target do not overlap.
      const size_t n = std::min(done, count - done);
      std::memcpy(first + done, first, n * sizeof(float));
      done += n;
    }
  } else {
    values->Fill(biff::kMissing);
  }
}

bool ExcelDataSet::SetSampleName(ULONG sample, const char* name) {
  // A null or empty name counts as success and leaves the entry unset.
  return name == nullptr || name[0] == '\0' || m_samples->Set(name, sample);
}

bool ExcelDataSet::SetValue(ULONG column, ULONG sample, float value) {
  if (column >= m_kind.size() || sample >= m_data[m_kind[column]]->GetHighMark(1)) return false;
  return m_data[m_kind[column]]->Set(value, m_slot[column], sample);
}

bool ExcelDataSet::SetColumn(ULONG column, const float* values, ULONG samples) {
  if (column >= m_kind.size() || values == nullptr) return false;
  NVectorFloat* block = m_data[m_kind[column]];
  // Refusing 0 keeps samples - 1 below from wrapping.
  if (samples == 0 || samples != block->GetHighMark(1)) return false;
  const ULONG slot = m_slot[column];
  // A block's samples of one variable lie side by side (row-major).
  float* to = block->Ref(slot, 0);
  if (to != nullptr && block->Ref(slot, samples - 1) == to + (samples - 1)) {
    std::memcpy(to, values, samples * sizeof(float));
    return true;
  }
  for (ULONG s = 0; s < samples; ++s) {
    if (!block->Set(values[s], slot, s)) return false;
  }
  return true;
}

bool ExcelDataSet::Commit(BaseIO* io, bool storeEmptyX) {
  bool ok = true;
  for (int b = 0; b < 3; ++b) {
    if (m_counts[b] == 0 && !(b == kX && storeEmptyX)) continue;
    // The names go below the block's label, so they are stored only after the block itself
    // succeeded. `ok` stands last in the chain, so a failed block does not keep the later ones
    // from being tried.
    ok = io->Commit(edttDATASET, kLabels[b], m_data[b], true, nullptr) &&
         io->Commit(kLabels[b], edttVAR_NAMES, m_names[b], true, nullptr) && ok;
  }
  return io->Commit(edttDATASET, edttSAMP_NAMES, m_samples, true, nullptr) && ok;
}
