// The Calvex server: the algorithm suite as an in-process COM server. Its
// module object keeps the suite's error handling open while the library is
// loaded, and its object map registers the suite's 29 classes; a class whose
// implementation is not part of the library yet stays registered and
// refuses creation with an explanation.
#include <string>
#include <type_traits>

#include "algorithms/classification/hca/CCoHCA.h"
#include "algorithms/classification/knn/CCoKNN.h"
#include "algorithms/classification/knn/CCoKNNPredict.h"
#include "algorithms/classification/pca/CCoPCA.h"
#include "algorithms/classification/pca/CCoPCAPredict.h"
#include "algorithms/classification/simca/CCoSIMCA.h"
#include "algorithms/classification/simca/CCoSIMCAPredict.h"
#include "algorithms/framework/services/CCoAlgLinkedModel.h"
#include "algorithms/framework/services/CCoFileData.h"
#include "algorithms/framework/services/CCoGeneral.h"
#include "algorithms/framework/services/CCoModel.h"
#include "algorithms/framework/services/CCoWarehouseData.h"
#include "algorithms/regression/cls/CCoCLS.h"
#include "algorithms/regression/cls/CCoCLSPredict.h"
#include "algorithms/regression/lwr/CCoLWRPredict.h"
#include "algorithms/regression/pcr/CCoPCR.h"
#include "algorithms/regression/pcr/CCoPCRPredict.h"
#include "algorithms/regression/pls/CCoPLS.h"
#include "algorithms/regression/pls/CCoPLSPredict.h"
#include "algorithms/regression/plsda/CCoPLSDA.h"
#include "algorithms/regression/plsda/CCoPLSDAPredict.h"
#include "algorithms/resolution/align/CCoRanvik.h"
#include "algorithms/resolution/als/CCoALS.h"
#include "algorithms/resolution/als/CCoALSPredict.h"
#include "algorithms/resolution/ranking/CCoRankSamples.h"
#include "algorithms/resolution/ranking/CCoRankVariables.h"
#include "algorithms/resolution/smcr/CCoSMCR.h"
#include "algorithms/resolution/smcr/CCoSMCRPredict.h"
#include "algorithms/resolution/transform/CCoTransform.h"
#include "foundation/ErrorScope.h"
#include "interfaces/Calvex.h"
#include "platwin/server.h"

namespace {

// The application object of the module: constructed as the library loads
// (the error handling of the suite starts), destroyed when it goes
// (ExitInstance, then the error handling halts as the scope member goes).
class CVmAsObjsApp {
 public:
  // The record types of the suite's type library are registered as the
  // library loads, so that hosts and run objects find them by GUID.
  CVmAsObjsApp() { CCoHCA::RegisterClusterInfoRecord(); }
  ~CVmAsObjsApp() { ExitInstance(); }
  CVmAsObjsApp(const CVmAsObjsApp&) = delete;
  CVmAsObjsApp& operator=(const CVmAsObjsApp&) = delete;

 private:
  // The end of the module, where the cached warehouse is let go.
  //
  // Calvex is never unloaded (the class registry keeps every server it
  // loads, and the library is linked not to be deleted by dlclose), so this
  // runs only as the process exits. By then the warehouse's library, loaded
  // after this one on the suite's first use of a warehouse, has already run
  // its own finalisers: a Release now would run code of a finalised library
  // (and could reach back into the suite's run objects that the warehouse's
  // model nodes hold). The cached pointer is therefore left as it is,
  // without a call into it; the process takes its memory.
  void ExitInstance() {}

  const ErrorScope scope_;
};

const CVmAsObjsApp theApp;

// Creation function of a class that is registered but not built into the
// library yet: no object, E_NOTIMPL, and error information that names the
// class.
template <const CLSID* Clsid>
HRESULT CreateNotBuilt(IUnknown*, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  const platwin::ObjectMapEntry* entry = platwin::Module().Find(*Clsid);
  std::string name = "This class";
  if (entry != nullptr && entry->versionIndependentProgId != nullptr) {
    name = entry->versionIndependentProgId;
    const std::string::size_type dot = name.find('.');
    if (dot != std::string::npos) name.erase(0, dot + 1);  // "VmAsObjs.CoHCA" -> "CoHCA"
  }
  const std::string text = name + " is not built yet.";
  return PlatReportError(*Clsid, riid, text.c_str(), E_NOTIMPL);
}

// The implementation named by a class that is registered only.
struct NotBuilt;

// One line of the object map: the coclass, created by its implementation
// or, while that is NotBuilt, refusing creation.
template <class Implementation, const CLSID* Clsid>
constexpr platwin::ObjectMapEntry Entry(const char* progId, const char* independentProgId, const char* description) {
  if constexpr (std::is_same_v<Implementation, NotBuilt>) {
    return {Clsid, &CreateNotBuilt<Clsid>, progId, independentProgId, description};
  } else {
    return {Clsid, &platwin::ComObject<Implementation>::CreateInstance, progId, independentProgId, description};
  }
}

// In the order of the type library: every line of the class table.
#define CALVEX_COCLASS(resource, Coclass, Implementation, progId, independentProgId, clsid, own) \
  Entry<Implementation, &CLSID_##Coclass>(progId, independentProgId, #Coclass " Class"),
const platwin::ObjectMapEntry kObjects[] = {
#include "interfaces/CalvexClasses.def"
};
#undef CALVEX_COCLASS
static_assert(sizeof kObjects / sizeof kObjects[0] == 29, "the suite registers 29 classes");

}  // namespace

PLAT_IMPLEMENT_DLL_EXPORTS(kObjects, &LIBID_Calvex)
