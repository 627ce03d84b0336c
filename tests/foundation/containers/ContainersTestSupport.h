// Shared helpers of the container tests: an error-handling scope per test
// with a log of its own, and a stand-in for the native file driver that
// stores a tagged record part by part and reads it back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/ErrorStack.h"
#include "foundation/TagRef.h"
#include "tests/support/FoundationTestSupport.h"

// Opens an error-handling scope for the test, logging into a folder of its
// own, and closes it afterwards.
class ContainersTest : public testsupport::ErrorScopeTest {
 protected:
  void SetUp() override;
  // Texts of the severity-0 messages posted since the test began, oldest
  // first (read from the test's own log).
  std::vector<std::string> PostedMessages() const;

 private:
  std::string m_logFolder;
};

// One record as the file driver keeps it: its type code, the bytes of each
// part, and nothing else (children are stored as objects of their own).
struct StoredRecord {
  ULONG type = 0;
  std::vector<std::vector<BYTE>> parts;
};

// Writes every part through a stream proxy over a temporary file. Checks that
// each WritePart wrote exactly GetPartSize bytes.
StoredRecord StoreRecord(TagRef* record);

// Reads parts into `fresh` (an object made by the class's default
// constructor), hands over children by the keys their parent stored
// (`objects` maps key -> object), calls FinalizeRead and sets the version to
// 8. Returns the FinalizeRead result, or false when a ReadPart refused.
bool RestoreRecord(TagRef* fresh, const StoredRecord& stored, const std::map<ULONG, TagRef*>& objects = {});

// Reads one part from the given bytes (as a block of exactly that size).
bool ReadOnePart(TagRef* record, ULONG part, const std::vector<BYTE>& bytes);

// Little-endian 32-bit word at a byte offset.
ULONG WordAt(const std::vector<BYTE>& bytes, size_t offset);
