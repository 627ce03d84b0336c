// A host that leaves an error pending in the Storvik server and ends: the
// server's error scope then closes during the static destruction of the
// process, and the record is logged or dropped by what the log
// configuration allows. Exit code 0 when the error was made; the name of a
// missing file is the argument.
#include "interfaces/IShareData.h"
#include "platwin/platwin.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  IShareData* sd = nullptr;
  if (CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData,
                       reinterpret_cast<void**>(&sd)) != S_OK || sd == nullptr)
    return 3;
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  sd->AddChild(0, 0, &root);
  EXTERN_FILE_TYPE_TAG type = efttNATIVE;
  EXTERN_DATA_STORAGE_ID storage = 0;
  // The warehouse's methods leave their errors on the stack.
  const HRESULT hr = sd->Open(root, argv[1], 0, &type, &storage);
  sd->Release();
  return hr == E_FAIL ? 0 : 4;
}
