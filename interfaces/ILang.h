// String server of the language modules. Every language module registers
// the same class; the one registered last answers for the whole system.
#pragma once

#include "platwin/com.h"
#include "platwin/guid.h"
#include "platwin/types.h"

// {69C1CD0F-AA00-4582-AFEA-4BCDEB499529}
inline constexpr CLSID CLSID_CoLang = {0x69C1CD0F, 0xAA00, 0x4582, {0xAF, 0xEA, 0x4B, 0xCD, 0xEB, 0x49, 0x95, 0x29}};
// {E3AD11B3-B625-4AC1-B48E-86014CBB611E}
inline constexpr IID IID_ILang = {0xE3AD11B3, 0xB625, 0x4AC1, {0xB4, 0x8E, 0x86, 0x01, 0x4C, 0xBB, 0x61, 0x1E}};

struct ILang : IUnknown {
  // Text of a string resource, owned by the server: valid for the next 63
  // calls on the same object. An unknown id gives an empty text.
  virtual const char* STDMETHODCALLTYPE GetStr(UINT uiResID) = 0;
};
