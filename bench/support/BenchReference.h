// What the benchmark programs share around their reference scripts: the
// run's temporary folder, the files of floats written for a script, the
// script's run on one BLAS thread with its report read back, the interpreter
// options and the cache of data tables by size. Header only and built on the
// standard library alone, so a program that acts as a host may include it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace benchref {

inline std::string& FolderName() {
  static std::string folder;
  return folder;
}

// The run's temporary folder, <TMPDIR or /tmp>/<prefix>.XXXXXX, made on
// first use; "" when it cannot be made.
inline const std::string& TempFolder(const std::string& prefix) {
  if (FolderName().empty()) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data())) FolderName() = pattern;
  }
  return FolderName();
}

// Removes the (by then empty) temporary folder, if one was made.
inline void RemoveTempFolder() {
  if (!FolderName().empty()) rmdir(FolderName().c_str());
}

// The file of a method's table of rows x cols in the temporary folder
// (<method>bench.XXXXXX/<method>_<rows>x<cols>.f32); "" without a folder.
inline std::string TablePath(const std::string& method, unsigned long rows, unsigned long cols) {
  const std::string& folder = TempFolder(method + "bench");
  if (folder.empty()) return folder;
  return folder + "/" + method + "_" + std::to_string(rows) + "x" + std::to_string(cols) + ".f32";
}

// `count` floats from `data`: one piece of a file for a script.
struct FloatBlock {
  const float* data;
  size_t count;
};

// Writes the blocks one after the other to a new file at `path`.
inline bool WriteFloats(const std::string& path, const std::vector<FloatBlock>& blocks) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (const FloatBlock& b : blocks)
    if (ok) ok = std::fwrite(b.data, sizeof(float), b.count, f) == b.count;
  return std::fclose(f) == 0 && ok;
}

// The size of a data table and the file of floats its references read,
// removed with the table.
struct TableFile {
  unsigned long rows = 0, cols = 0;
  std::string file;
  TableFile(unsigned long rowCount, unsigned long colCount) : rows(rowCount), cols(colCount) {}
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;
  ~TableFile() {
    if (!file.empty()) std::remove(file.c_str());
  }
};

// A run's tables by size, each made on first use by `make` (nullptr: it
// could not be made, and is tried again on the next use).
template <class T>
class TableCache {
 public:
  T* Get(unsigned long rows, unsigned long cols, const std::function<T*(unsigned long, unsigned long)>& make) {
    auto& slot = tables_[{rows, cols}];
    if (!slot) slot.reset(make(rows, cols));
    return slot.get();
  }
  void Clear() { tables_.clear(); }

 private:
  std::map<std::pair<unsigned long, unsigned long>, std::unique_ptr<T>> tables_;
};

// The run's tables of type T.
template <class T>
TableCache<T>& Tables() {
  static TableCache<T> tables;
  return tables;
}

// Our figures per case (rows, cols, validate): the best mean milliseconds
// of the repetitions and the residual check; < 0: not yet measured.
struct Ours {
  double ms = -1, rmse = -1;
};
inline std::map<std::tuple<unsigned long, unsigned long, bool>, Ours>& OurTimes() {
  static std::map<std::tuple<unsigned long, unsigned long, bool>, Ours> times;
  return times;
}

// The command that runs `script` with `interpreter` on one BLAS thread,
// followed by `args`.
inline std::string ScriptCommand(const std::string& interpreter, const std::string& script,
                                 const std::string& args) {
  return "OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1 '" + interpreter + "' '" + script + "' " + args;
}

// Runs `command` and reads its report line by line: a "library <text>" line
// goes to *library (without its line end), every other line to `read`, which
// returns false for a line it does not know (echoed on stderr). False when
// the command could not start or failed.
inline bool RunScript(const std::string& command, std::string* library, const std::function<bool(const char*)>& read) {
  std::fflush(stdout);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe)) {
    if (std::strncmp(line, "library ", 8) == 0) {
      *library = line + 8;
      while (!library->empty() && (library->back() == '\n' || library->back() == '\r')) library->pop_back();
    } else if (!read(line)) {
      std::fprintf(stderr, "%s", line);
    }
  }
  return pclose(pipe) == 0;
}

// One calibration script's figures for one table, read from its lines
// "fit|cv ROWS COLS N M MILLISECONDS RMSE" (the fit alone, the
// cross-validation) and "library <text>"; ms < 0: not measured.
struct CalibrationReference {
  std::string library;
  double fitMs = -1, cvMs = -1, fitRmse = -1, cvRmse = -1;
  bool failed = false;
};

// Runs a calibration script's `command` into `ref`; failed when it could not
// run, failed or reported no fit (nor, with `wantCv`, a cross-validation).
inline void RunCalibrationScript(const std::string& command, bool wantCv, CalibrationReference& ref) {
  const bool ran = RunScript(command, &ref.library, [&ref](const char* line) {
    char kind[16];
    long rows, cols, n, m;
    double ms, rmse;
    if (std::sscanf(line, "%15s %ld %ld %ld %ld %lf %lf", kind, &rows, &cols, &n, &m, &ms, &rmse) != 7) return false;
    if (std::strcmp(kind, "fit") == 0) {
      ref.fitMs = ms;
      ref.fitRmse = rmse;
    } else if (std::strcmp(kind, "cv") == 0) {
      ref.cvMs = ms;
      ref.cvRmse = rmse;
    }
    return true;
  });
  ref.failed = !ran || ref.fitMs < 0 || (wantCv && ref.cvMs < 0);
}

// The interpreter options of a program that runs a Python reference:
// --python=<path> sets *python, --references=off (like --python=off) skips
// the reference. False for any other argument.
inline bool PythonOption(const std::string& arg, std::string* python) {
  static const std::string prefix = "--python=";
  if (arg == "--references=off") {
    *python = "off";
  } else if (arg.compare(0, prefix.size(), prefix) == 0) {
    *python = arg.substr(prefix.size());
  } else {
    return false;
  }
  return true;
}

// Hands each argument Google Benchmark left to `take`; false, with a
// message, at the first one it does not know.
inline bool TakeArguments(int argc, char** argv, const std::function<bool(const std::string&)>& take) {
  for (int i = 1; i < argc; ++i)
    if (!take(argv[i])) {
      std::fprintf(stderr, "%s: unrecognized argument %s\n", argv[0], argv[i]);
      return false;
    }
  return true;
}

}  // namespace benchref
