// One language module: its string table and the object map of CoLang. The
// build compiles this file once per language, with LANG_STRINGS naming the
// language's table (strings_<lang>.inc).
#include "foundation/ServerModule.h"
#include "interfaces/ILang.h"
#include "language/CCoLang.h"
#include "platwin/server.h"
#include "platwin/win32.h"

#ifndef LANG_STRINGS
#error "LANG_STRINGS must name the string table of this language module"
#endif

namespace {

const PlatStringEntry kStrings[] = {
#include LANG_STRINGS
};

// The table is registered for this library as soon as it is loaded.
const boundary::ModuleStringTable kStringTable(kStrings);

const platwin::ObjectMapEntry kObjects[] = {
    PLAT_OBJECT_ENTRY(CLSID_CoLang, CCoLang, "QelvLanguage.CoLang.1", "QelvLanguage.CoLang", "CoLang Class"),
};

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, nullptr)
