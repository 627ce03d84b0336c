// TextSave: writing a text format's save into a replacement file and
// reporting its failures.
#include "warehouse/formats/TextSave.h"

#include <cstdio>

#include "warehouse/BaseIO.h"

// The constant false lets a caller report and leave in one return statement.
bool TextSave::Fail(const char* source) const {
  m_pIO->ReportSaveFailure(source);
  return false;
}

bool TextSave::Begin(const char* source) {
  m_llWritten = 0;
  // The permission test comes first, so a refused save never starts a new file.
  if (!ReplacementFile::MayReplace(m_pIO->GetStream()) || !m_file.Begin(m_pIO->GetFileName(), nullptr)) {
    return Fail(source);
  }
  return true;
}

bool TextSave::Write(std::string_view text, const char* source) {
  if (m_file.Stream() == nullptr || std::fwrite(text.data(), 1, text.size(), m_file.Stream()) != text.size()) {
    return Fail(source);
  }
  // Counts complete writes only; Commit passes this total on as the new file's length.
  m_llWritten += static_cast<LONGLONG>(text.size());
  return true;
}

bool TextSave::Commit(const char* source) {
  if (!m_file.Commit(m_llWritten, m_pIO->GetStream())) return Fail(source);
  return true;
}
