// A model class of the tests, built on ModelBase as every model class is:
// its own type code (no class of the system uses it), version 8, and a
// describe entry that gives the common description, with a per-class text
// for the kinds that show one, and the closing zero byte.
#pragma once

#include "foundation/RecordMakers.h"
#include "models/ModelBase.h"

inline constexpr ULONG kTestModelType = 0x7E40;

class TestModel : public ModelBase {
 public:
  explicit TestModel(const char* name = kModelUnnamed, ULONG kind = IDPCA) : ModelBase(name, kind) {
    m_uType = kTestModelType;
    m_uVersion = kModelVersion;
    m_pDescribe = &DescribeEntry;
  }

  static bool DescribeEntry(ModelBase* self, ByteBuffer* out) {
    return self->Describe(out, static_cast<TestModel*>(self)->m_pszClassText) && out->AppendZero();
  }

  // The per-class sample text (not owned; a literal of the test).
  const char* m_pszClassText = nullptr;
};

inline TagRef* MakeTestModel(ULONG) { return new TestModel; }
