// Shared helpers of the core data-type tests: an error-handling scope per
// test and access to the newest error record.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/ErrorStack.h"

class CoreTypesTest : public ::testing::Test {
 protected:
  void SetUp() override { m_scope = err_StartErrorHandling(); }
  void TearDown() override { err_HaltErrorHandling(m_scope); }

  // Code of the newest record of severity above 0 (0 when none).
  static ULONG LastErrorCode() {
    void* rec = err_IsError();
    ULONG code = 0;
    if (rec) err_GetCode(rec, code);
    return rec ? code : 0;
  }
  static std::string LastErrorSource() {
    void* rec = err_IsError();
    char* text = nullptr;
    if (rec) err_GetSource(rec, text);
    return text ? text : "";
  }
  static void ClearErrors() {
    if (void* rec = err_IsError()) err_ClearAll(rec);
  }

 private:
  ULONG m_scope = 0;
};
