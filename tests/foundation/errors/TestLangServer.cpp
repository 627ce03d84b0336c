// A tiny language module for the error tests: CoLang with a fixed table of
// message templates. Built twice with different texts for the same codes,
// and once as a CoLang that does not answer for ILang.
#include <cstring>

#include "interfaces/ILang.h"
#include "platwin/server.h"

namespace {

struct Text {
  UINT id;
  const char* text;
};

#if defined(TEST_LANG_SET_one)
constexpr Text kTexts[] = {
    {10151, "Heap allocation failed."},
    {20000, "%s"},
    {20997, "Exception: %s"},
    {30001, "Value %5.2f then %s"},
    {30002, "Item %d of %u at %p"},
    {30003, "First"},
    {30004, "Second"},
    {30005, "Third"},
    {30006, "Fourth"},
    {30007, "%s|%s|%s"},
    {30008, "100%% of %ld and %-+5d and %c and %x"},
    {30009, "Cut %"},
    {30010, "Exp %e Gen %g"},
    // One directive each: conversion characters and flags.
    {30011, "[%c]"},
    {30012, "[%C]"},
    {30013, "[%i]"},
    {30014, "[%o]"},
    {30015, "[%X]"},
    {30016, "[%E]"},
    {30017, "[%G]"},
    {30018, "[%#x]"},
    {30019, "[% d]"},
    {30020, "[%+d]"},
    {30021, "[%05d]"},
    {30022, "[%-4s]"},
    {30023, "[%.3s]"},
    {30024, "[%08.3f]"},
    {30025, "[%p]"},
};
#else
constexpr Text kTexts[] = {
    {10151, "Speicher fehlt."},
    {20000, "%s"},
    {20997, "Ausnahme: %s"},
    {30001, "Wert %5.2f dann %s"},
    {30003, "Erste"},
    {30004, "Zweite"},
    {30005, "Dritte"},
    {30006, "Vierte"},
};
#endif

#if defined(TEST_LANG_SET_noquery)
// Some other interface identifier: the object answers IUnknown only.
constexpr IID kAnsweredIid = {0x5E1F0A11, 0x0B7D, 0x4C2E, {0x9A, 0x31, 0x6D, 0x22, 0x47, 0x10, 0x8C, 0x55}};
#else
constexpr IID kAnsweredIid = IID_ILang;
#endif

class CTestLang : public platwin::ObjectRoot, public ILang {
 public:
  PLAT_BEGIN_INTERFACE_MAP(CTestLang)
  PLAT_INTERFACE_ENTRY(kAnsweredIid, ILang)
  PLAT_END_INTERFACE_MAP()

  const char* STDMETHODCALLTYPE GetStr(UINT id) override {
    for (const Text& t : kTexts)
      if (t.id == id) return t.text;
    return "";
  }
};

const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(CLSID_CoLang, CTestLang, "QelvLanguage.CoLang.1", "QelvLanguage.CoLang", "CoLang Class"),
};

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, nullptr)
