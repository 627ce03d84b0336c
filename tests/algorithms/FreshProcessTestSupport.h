// A model saved here and loaded in a fresh process (the running test
// program started again with one test, testsupport::RunSelfInFreshProcess,
// with nothing of this process's state): the child test of a predictor test
// is told the model file and an output file through two environment
// variables, loads the model with CoModel, predicts and writes its numbers,
// one a line, which the parent reads back.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "algorithms/framework/services/CCoModel.h"
#include "interfaces/IModel.h"
#include "platwin/server.h"
#include "tests/support/PlatformTestSupport.h"

namespace algtest {

// The numbers of a file, in order (none when it cannot be read).
inline std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path);
  std::vector<float> v;
  float x = 0.0f;
  while (in >> x) v.push_back(x);
  return v;
}

// Numbers into a file, one a line, with nine significant digits.
inline void WriteFloats(const std::string& path, const std::vector<float>& values, bool append = false) {
  std::ofstream out(path, append ? std::ios::app : std::ios::trunc);
  out.precision(9);
  for (float v : values) out << v << '\n';
}

// The child test of a predictor test: its gtest name and the environment
// variables that name the model file and the output file.
struct FreshChild {
  const char* test;
  const char* modelVariable;
  const char* outVariable;

  // Runs the child on `model` (its numbers go to `out`); what it wrote, or
  // nothing when it failed.
  std::vector<float> Run(const std::string& model, const std::string& out) const {
    if (!testsupport::RunSelfInFreshProcess(
            test, {std::string(modelVariable) + "=" + model, std::string(outVariable) + "=" + out}))
      return {};
    return ReadFloats(out);
  }
  // In the child: the model and output files; false when this test does not
  // run as the child.
  bool Files(std::string* model, std::string* out) const {
    const char* m = std::getenv(modelVariable);
    const char* o = std::getenv(outVariable);
    if (m == nullptr || o == nullptr) return false;
    *model = m;
    *out = o;
    return true;
  }
};

// A model file loaded by CoModel into the process's warehouse: hr, the
// algorithm and the model handle; the loader lives as long as this object.
class LoadedModel {
 public:
  explicit LoadedModel(const std::string& path) : loader_(platwin::ComObject<CCoModel>::New()) {
    testsupport::Bstr name(testsupport::Wide(path));
    hr = static_cast<IUModel*>(loader_.get())->LoadFromFile(name.get(), &algorithm, &handle);
  }
  HRESULT hr = E_FAIL;
  ALGO_ID algorithm = NO_ALGO;
  LONG handle = 0;

 private:
  testsupport::Released<platwin::ComObject<CCoModel>> loader_;
};

}  // namespace algtest
