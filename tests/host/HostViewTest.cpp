// The servers as an outside host meets them. This program is such a host: it
// links only the platform layer and includes only interfaces/ and the
// platform's headers (besides the platform-level test support); it
// registers the servers with the registration tool into its private class
// registry, creates their objects by class identifier and reaches the
// foundation's C interface through GetProcAddress on the loaded server. It
// grows with each server.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "interfaces/FoundationC.h"
#include "interfaces/IExternal.h"
#include "interfaces/IShareData.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/win32.h"
#include "tests/host/HostTestSupport.h"
#include "tests/support/PlatformTestSupport.h"

using namespace testsupport;

namespace {

std::string DataFolder() {
  const char* data = std::getenv("VELMARIN_TESTDATA");
  return data != nullptr && *data != '\0' ? data : "tests/data";
}

constexpr EXTERN_DATA_WAREHOUSE_ID kNeverIssued = 0x7FFFFFF1u;

// ---- The host ------------------------------------------------------------------------------

class HostView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    registered_ = RunRegistrationTool(LibraryPath("Storvik")) && RunRegistrationTool(LibraryPath("TqenUS"));
  }

  void SetUp() override {
    ASSERT_TRUE(registered_) << "platregsvr could not register the servers from " << BinFolder();
    sd_ = NewForest();
    ASSERT_NE(sd_, nullptr);
    // The warehouse's module is loaded now; its C interface is looked up
    // by name, as on the original platform.
    ASSERT_TRUE(hostsupport::LoadWarehouseC(&c_));
    ClearStack();
    folder_ = FreshTestFolder("");
  }

  void TearDown() override {
    if (sd_ != nullptr) sd_->Release();
    if (c_.err_IsError != nullptr) ClearStack();
  }

  static IShareData3* NewForest() {
    IShareData3* sd = nullptr;
    if (FAILED(CoCreateInstance(CLSID_CoForest, nullptr, CLSCTX_INPROC_SERVER, IID_IShareData3,
                                reinterpret_cast<void**>(&sd))))
      return nullptr;
    return sd;
  }

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  void ClearStack() { hostsupport::ClearStack(c_); }

  struct Error {
    ULONG code = 0;
    ULONG severity = 0;
    std::string source, param, text;
  };
  // Every pending error, newest first, read through the C interface.
  std::vector<Error> Pending() {
    std::vector<Error> out;
    for (void* e = c_.err_IsError(); e != nullptr; e = c_.err_NextError(e)) {
      Error r;
      c_.err_GetCode(e, r.code);
      c_.err_GetSeverity(e, r.severity);
      char* text = nullptr;
      if (c_.err_GetSource(e, text) && text != nullptr) r.source = text;
      ULONG type = 0;
      void* value = nullptr;
      if (c_.err_GetParamType(e, type, 0) && type == ERR_PARAM_STRING && c_.err_GetParam(e, value, 0) && value)
        r.param = static_cast<const char*>(value);
      text = nullptr;
      if (c_.err_GetError(e, text) && text != nullptr) r.text = text;
      out.push_back(r);
    }
    return out;
  }
  bool IsPending(ULONG code) {
    for (const Error& e : Pending())
      if (e.code == code) return true;
    return false;
  }
  std::string Describe() {
    std::string out;
    for (const Error& e : Pending()) out += std::to_string(e.code) + " " + e.source + ": " + e.text + "\n";
    return out;
  }

  EXTERN_DATA_WAREHOUSE_ID Add(IShareData3* sd, EXTERN_DATA_WAREHOUSE_ID parent, EXTERN_DATA_TYPE_TAG label,
                               const char* name = nullptr) {
    EXTERN_DATA_WAREHOUSE_ID id = 0;
    EXPECT_EQ(sd->AddChild(parent, 0, &id), S_OK) << Describe();
    if (label != edttUNDEFINED) {
      EXPECT_EQ(sd->Label(id, label), S_OK);
    }
    if (name != nullptr) {
      EXPECT_EQ(sd->Name(id, name), S_OK);
    }
    return id;
  }

  // One line per node of the subtree below `node`: label, index, name and
  // payload type, each node's children sorted (a reload gives them back in
  // the reverse order). Reading the payload type reads the payload.
  std::string Describe(IShareData3* sd, EXTERN_DATA_WAREHOUSE_ID node, ULONG* payloads = nullptr) {
    std::vector<std::string> children;
    EXTERN_DATA_WAREHOUSE_ID child = 0;
    EXPECT_EQ(sd->Child(node, &child), S_OK);
    for (; child != 0;) {
      EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
      LONG index = 0;
      ULONG type = 0;
      char name[256] = "";
      EXPECT_EQ(sd->GetLabel(child, &label), S_OK);
      EXPECT_EQ(sd->GetIndex(child, &index), S_OK);
      EXPECT_EQ(sd->GetName(child, sizeof name, name), S_OK);
      EXPECT_EQ(sd->GetTagRefType(child, &type), S_OK) << Describe();
      if (type != 0 && payloads != nullptr) ++*payloads;
      TagRef* data = nullptr;
      EXPECT_EQ(sd->GetData(child, &data), S_OK) << Describe();
      EXPECT_EQ(data != nullptr, type != 0);
      children.push_back("[" + std::to_string(label) + " " + std::to_string(index) + " '" + name + "' " +
                         std::to_string(type) + " " + Describe(sd, child, payloads) + "]");
      EXTERN_DATA_WAREHOUSE_ID next = 0;
      EXPECT_EQ(sd->Sibling(child, &next), S_OK);
      child = next;
    }
    std::sort(children.begin(), children.end());
    std::string out;
    for (const std::string& c : children) out += c;
    return out;
  }

  // Writes `bytes` as the file `name` and opens it under a new child of
  // `parent` with the type `given` (efttUNKNOWN: detected from the
  // extension), the stack cleared first.
  struct Opened {
    HRESULT hr = E_FAIL;
    EXTERN_DATA_WAREHOUSE_ID target = 0;
    EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
    EXTERN_DATA_STORAGE_ID storage = 0;
  };
  Opened OpenFile(EXTERN_DATA_WAREHOUSE_ID parent, const std::string& name, const std::string& bytes,
                  EXTERN_FILE_TYPE_TAG given) {
    WriteFile(PathOf(name), bytes);
    Opened o;
    o.target = Add(sd_, parent, edttUNDEFINED);
    ClearStack();
    o.type = given;
    o.storage = 99;
    o.hr = sd_->Open(o.target, PathOf(name).c_str(), 0, &o.type, &o.storage);
    return o;
  }

  // Writes the tree below `node` as an ASCII table and returns its bytes.
  std::string ExportAscii(IShareData3* sd, EXTERN_DATA_WAREHOUSE_ID node, const std::string& name) {
    EXTERN_DATA_STORAGE_ID storage = 0;
    EXPECT_EQ(sd->Create(node, PathOf(name).c_str(), efttASCII, &storage), S_OK) << Describe();
    EXPECT_EQ(sd->Save(storage, 0), S_OK) << Describe();
    EXPECT_EQ(sd->Close(storage), S_OK) << Describe();
    return ReadFile(PathOf(name));
  }

  FoundationC c_;
  IShareData3* sd_ = nullptr;
  std::string folder_;
  static bool registered_;
};
bool HostView::registered_ = false;

TEST_F(HostView, TheServersAreRegisteredAndTheirCInterfaceIsReachable) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgIDA("Storvik.CoForest.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_CoForest));
  // A record declared through the interface is the one the warehouse sees:
  // one error stack for the whole process.
  void* record = c_.err_Declare("host", ERR_SEV_WARNING, 10160, 0);
  ASSERT_NE(record, nullptr);
  EXTERN_DATA_WAREHOUSE_ID root = 0;
  EXPECT_EQ(sd_->AddChild(0, 0, &root), S_FALSE);  // the warning is still pending
  ASSERT_TRUE(c_.err_ClearAll(c_.err_IsError()));
  EXPECT_EQ(sd_->AddChild(0, 0, &root), S_OK);
  // The texts come from the registered language module.
  EXPECT_EQ(sd_->GetLabel(0, nullptr), E_FAIL);
  const std::vector<Error> errors = Pending();
  ASSERT_EQ(errors.size(), 1u) << Describe();
  EXPECT_EQ(errors[0].code, 10166u);
  EXPECT_EQ(errors[0].source, "Storvik CoForest::GetLabel");
  EXPECT_EQ(errors[0].param, "pdttLabel");
  EXPECT_EQ(errors[0].text, "Missing input parameter 'pdttLabel'.");
  EXPECT_EQ(TakeBstr(c_.GenErrorBSTR(false)), "Missing input parameter 'pdttLabel'.");
}

// Build a forest, import an ASCII table, save the project, reload it in a
// new object the usual way (type from the extension), close that storage,
// and read every node: all of it is still there and equal to what was
// saved.
TEST_F(HostView, AProjectSavedAndReloadedKeepsItsDataAfterItsFileIsClosed) {
  const std::string table = PathOf("wheat.dat");
  WriteFile(table, ReadFile(DataFolder() + "/warehouse/spectra_samples.txt"));
  ASSERT_FALSE(ReadFile(table).empty()) << "no fixture in " << DataFolder();

  // The forest: a project root with a few labelled, named, indexed nodes
  // and a node that takes the imported table.
  const EXTERN_DATA_WAREHOUSE_ID project = Add(sd_, 0, edttUNDEFINED, "project");
  const EXTERN_DATA_WAREHOUSE_ID results = Add(sd_, project, edttMODELSET, "results");
  for (const char* name : {"first", "second", "third"}) {
    const EXTERN_DATA_WAREHOUSE_ID r = Add(sd_, results, edttRESULT, name);
    LONG index = 0;
    EXPECT_EQ(sd_->AssignIndex(r, &index), S_OK);
  }
  const EXTERN_DATA_WAREHOUSE_ID imported = Add(sd_, project, edttUNDEFINED, "import");
  EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(sd_->Open(imported, table.c_str(), 0, &type, &storage), S_OK) << Describe();
  EXPECT_EQ(type, efttASCII);
  ASSERT_EQ(sd_->Close(storage), S_OK) << Describe();
  const std::string before = ExportAscii(sd_, imported, "before.dat");
  EXPECT_NE(before.find("wheat_08"), std::string::npos);

  ULONG savedPayloads = 0;
  const std::string saved = Describe(sd_, project, &savedPayloads);
  EXPECT_GE(savedPayloads, 4u);  // X, Y, classes and names at least
  LONG savedCount = 0;
  ASSERT_EQ(sd_->DescendantCount(project, &savedCount), S_OK);
  const std::string file = PathOf("project.qrl2");
  ASSERT_EQ(sd_->Create(project, file.c_str(), efttNATIVE, &storage), S_OK) << Describe();
  ASSERT_EQ(sd_->Save(storage, 0), S_OK) << Describe();
  ASSERT_EQ(sd_->Close(storage), S_OK) << Describe();
  ASSERT_FALSE(IsPending(10166)) << Describe();

  // A new warehouse object reads the project back; the payloads wait in
  // the file until they are read.
  IShareData3* other = NewForest();
  ASSERT_NE(other, nullptr);
  const EXTERN_DATA_WAREHOUSE_ID root = Add(other, 0, edttUNDEFINED);
  type = efttUNKNOWN;
  ASSERT_EQ(other->Open(root, file.c_str(), 0, &type, &storage), S_OK) << Describe();
  EXPECT_EQ(type, efttNATIVE);
  LONG count = 0;
  ASSERT_EQ(other->DescendantCount(root, &count), S_OK);
  EXPECT_EQ(count, savedCount);
  // The file closes; every node still reads, equal to what was saved.
  ASSERT_EQ(other->Close(storage), S_OK) << Describe();
  EXPECT_EQ(other->Save(storage, 0), E_FAIL);  // the storage is gone
  ClearStack();
  ULONG readPayloads = 0;
  EXPECT_EQ(Describe(other, root, &readPayloads), saved);
  EXPECT_EQ(readPayloads, savedPayloads);
  EXPECT_TRUE(Pending().empty()) << Describe();
  EXTERN_DATA_WAREHOUSE_ID importedAgain = 0;
  ASSERT_EQ(other->FindNamedChild("import", root, &importedAgain), S_OK);
  EXPECT_EQ(ExportAscii(other, importedAgain, "after.dat"), before);
  other->Release();
}

// Calls a careless or hostile host may make: null out-pointers, identifiers
// of removed nodes and closed storages, and files that are not what their
// names say. Each is an error on the stack, never a crash.
TEST_F(HostView, HostileCallsAreErrors) {
  const EXTERN_DATA_WAREHOUSE_ID root = Add(sd_, 0, edttUNDEFINED, "root");
  const std::string name = PathOf("x.qrl2");
  using Node = EXTERN_DATA_WAREHOUSE_ID;
  struct NullOut {
    const char* param;
    HRESULT (*call)(IShareData3*, Node, const char*);
  };
  const NullOut nulls[] = {
      {"pdwhChildAdded", [](IShareData3* s, Node n, const char*) { return s->AddChild(n, 0, nullptr); }},
      {"pdwhAChild", [](IShareData3* s, Node n, const char*) { return s->Child(n, nullptr); }},
      {"pName", [](IShareData3* s, Node n, const char*) { return s->GetName(n, 8, nullptr); }},
      {"lChildCount", [](IShareData3* s, Node n, const char*) { return s->ChildCount(n, nullptr); }},
      {"pfttFileType",
       [](IShareData3* s, Node n, const char* f) {
         EXTERN_DATA_STORAGE_ID id = 0;
         return s->Open(n, f, 0, nullptr, &id);
       }},
      {"pdstResult", [](IShareData3* s, Node n, const char* f) { return s->Create(n, f, efttNATIVE, nullptr); }},
  };
  for (const NullOut& n : nulls) {
    SCOPED_TRACE(n.param);
    ClearStack();
    EXPECT_EQ(n.call(sd_, root, name.c_str()), E_FAIL);
    const std::vector<Error> errors = Pending();
    ASSERT_EQ(errors.size(), 1u) << Describe();
    EXPECT_EQ(errors[0].code, 10166u);
    EXPECT_EQ(errors[0].param, n.param);
    EXPECT_EQ(errors[0].text, std::string("Missing input parameter '") + n.param + "'.");
  }
  EXPECT_FALSE(FileExists(name));
  LONG children = -1;
  ClearStack();
  ASSERT_EQ(sd_->ChildCount(root, &children), S_OK);
  EXPECT_EQ(children, 0);

  // Identifiers of removed nodes, never-issued ones and closed storages.
  const EXTERN_DATA_WAREHOUSE_ID gone = Add(sd_, root, edttRESULT);
  ASSERT_EQ(sd_->Remove(gone), S_OK);
  for (EXTERN_DATA_WAREHOUSE_ID stale : {gone, kNeverIssued}) {
    ClearStack();
    EXTERN_DATA_TYPE_TAG label = edttRESULT;
    EXPECT_EQ(sd_->GetLabel(stale, &label), E_FAIL);
    EXPECT_TRUE(IsPending(10161)) << Describe();
    ClearStack();
    EXTERN_DATA_WAREHOUSE_ID child = 0;
    EXPECT_EQ(sd_->AddChild(stale, 0, &child), E_FAIL);
    EXPECT_EQ(child, 0u);
    EXPECT_TRUE(IsPending(10161));
  }
  EXTERN_DATA_STORAGE_ID kept = 0, closed = 0;
  ClearStack();
  ASSERT_EQ(sd_->Create(root, PathOf("kept.qrl2").c_str(), efttNATIVE, &kept), S_OK) << Describe();
  ASSERT_EQ(sd_->Create(root, PathOf("closed.qrl2").c_str(), efttNATIVE, &closed), S_OK) << Describe();
  ASSERT_EQ(sd_->Close(closed), S_OK);
  for (EXTERN_DATA_STORAGE_ID stale : {closed, static_cast<EXTERN_DATA_STORAGE_ID>(kNeverIssued)}) {
    ClearStack();
    EXPECT_EQ(sd_->Save(stale, 0), E_FAIL);
    EXPECT_TRUE(IsPending(10242)) << Describe();
    ClearStack();
    EXPECT_EQ(sd_->Close(stale), E_FAIL);
    EXPECT_TRUE(IsPending(10242)) << Describe();
  }
  ClearStack();
  ASSERT_EQ(sd_->Save(kept, 0), S_OK) << Describe();
  ASSERT_EQ(sd_->Close(kept), S_OK);

  // Files that are not what their names say, and names that are no files.
  const std::string good = ReadFile(PathOf("kept.qrl2"));
  ASSERT_GT(good.size(), 40u);
  std::mt19937 random(13);
  std::string noise(4096, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  struct BadFile {
    const char* name;
    std::string bytes;
    bool write;
  };
  const BadFile bad[] = {
      {"truncated.qrl2", good.substr(0, good.size() / 2), true},
      {"header-only.qrl2", good.substr(0, 40), true},
      {"noise.qrl2", noise, true},
      {"empty.qrl2", "", true},
      {"missing.qrl2", "", false},
      {"no-extension", "1 2 3\n", true},
  };
  for (const BadFile& b : bad) {
    SCOPED_TRACE(b.name);
    if (b.write) WriteFile(PathOf(b.name), b.bytes);
    const EXTERN_DATA_WAREHOUSE_ID target = Add(sd_, root, edttUNDEFINED);
    ClearStack();
    EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
    EXTERN_DATA_STORAGE_ID storage = 99;
    EXPECT_EQ(sd_->Open(target, PathOf(b.name).c_str(), 0, &type, &storage), E_FAIL);
    EXPECT_EQ(type, efttUNKNOWN);
    EXPECT_EQ(storage, 0u);
    EXPECT_FALSE(Pending().empty());
    ClearStack();
    LONG below = -1;
    ASSERT_EQ(sd_->ChildCount(target, &below), S_OK);
    EXPECT_EQ(below, 0);  // nothing of a file that was not understood stays
    if (b.write) {
      EXPECT_EQ(ReadFile(PathOf(b.name)), b.bytes);
    }
  }
}

// A file type without a writer is refused by Create before any file is
// touched: an existing file keeps every byte, a new name makes no file.
// A text table with a word, an infinity or a number beyond the float range
// where a number belongs, an ASCII table the reader cannot size, or a CSV
// table whose lines are not a name line and sample lines, is
// refused through the warehouse as a host opens it, with the type given and
// with the type detected from the extension alike: one record, naming the
// file, the line and the token as it stands (control bytes escaped); before,
// the word was read as a 0, the infinity loaded, a detected open answered
// "unknown file type" and a NUL cut the token short. Nothing stays below
// the target; the same table with the number loads.
TEST_F(HostView, ATextTableValueThatIsNoFiniteNumberIsRefusedOnceNamingItsLine) {
  const EXTERN_DATA_WAREHOUSE_ID root = Add(sd_, 0, edttUNDEFINED, "tables");
  const struct {
    const char* name;
    std::string text;
    EXTERN_FILE_TYPE_TAG given;
    ULONG code;
    std::string error;  // after "Cannot load '<file>': "
  } cases[] = {
      {"word.csv", ",a,b\r\ns1,1,2\r\ns2,N/A,4\r\n", efttCSV, 10260, "line 3 holds 'N/A', which is not a number."},
      {"word.csv", ",a,b\r\ns1,1,2\r\ns2,N/A,4\r\n", efttUNKNOWN, 10260,
       "line 3 holds 'N/A', which is not a number."},
      {"nul.csv", std::string(",a,b\ns1,0.31\0,2\n", 16), efttCSV, 10260,
       "line 2 holds '0.31\\x00', which is not a number."},
      {"inf.csv", ",a,b\ns1,1,2\ns2,inf,4\n", efttUNKNOWN, 10261,
       "line 3 holds 'inf', which is infinite or beyond the range of 4-byte floats (largest magnitude "
       "3.4028235e38)."},
      {"big.csv", ",a,b\ns1,-1e39,2\n", efttCSV, 10261,
       "line 2 holds '-1e39', which is infinite or beyond the range of 4-byte floats (largest magnitude "
       "3.4028235e38)."},
      {"big.dat", "#D 2x2\r\n#C\ta\tb\r\n1\t2\r\n3\t1e39\r\n", efttUNKNOWN, 10261,
       "line 4 holds '1e39', which is infinite or beyond the range of 4-byte floats (largest magnitude "
       "3.4028235e38)."},
      {"word.nqa", "#D 2x1\n#C a b\n1 two\n", efttUNKNOWN, 10260, "line 3 holds 'two', which is not a number."},
      {"nodims.dat", "#C a b *grade\n1 2 1\n", efttUNKNOWN, 10262,
       "line 1 holds a #C directive, but no #D line before it gives the number of columns and samples."},
      {"nodims.asc", "#C a b\n1 2\n", efttASCII, 10262,
       "line 1 holds a #C directive, but no #D line before it gives the number of columns and samples."},
      {"count.dat", "#D 2x1\n#C a b *grade\n1 2 1\n", efttUNKNOWN, 10263,
       "line 2 holds 3 column names, but the #D line gives 2 columns (X, Y and class columns together)."},
      {"count.asc", "#D 2x1\n#C a b *grade\n1 2 1\n", efttASCII, 10263,
       "line 2 holds 3 column names, but the #D line gives 2 columns (X, Y and class columns together)."},
      {"blank.csv", ",a,b\r\ns1,1,2\r\n\r\n", efttUNKNOWN, 10265,
       "line 3 holds no comma after a sample name (each line after the names holds a sample name, then its "
       "values, separated by commas; an empty line is refused too)."},
      {"short.csv", ",a,b,c\ns1,1,2\n", efttCSV, 10266, "line 2 ends after 2 of its 3 values."},
      {"names.csv", "a b c\n1 2 3\n", efttUNKNOWN, 10264,
       "its first line holds no comma, so it names no columns (a CSV table begins with a line of names: an "
       "empty corner field, then a name per column, separated by commas)."},
      {"empty.csv", ",a,b\n", efttUNKNOWN, 10267, "it holds no sample line after its line of names."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.given == efttUNKNOWN ? " detected" : " given"));
    const Opened o = OpenFile(root, c.name, c.text, c.given);
    EXPECT_EQ(o.hr, E_FAIL);
    EXPECT_EQ(o.type, efttUNKNOWN);
    EXPECT_EQ(o.storage, 0u);
    const std::vector<Error> errors = Pending();
    ASSERT_EQ(errors.size(), 1u) << Describe();
    EXPECT_EQ(errors[0].code, c.code);
    EXPECT_EQ(errors[0].text, "Cannot load '" + PathOf(c.name) + "': " + c.error);
    ClearStack();
    LONG below = -1;
    ASSERT_EQ(sd_->ChildCount(o.target, &below), S_OK);
    EXPECT_EQ(below, 0);
  }
  const Opened o = OpenFile(root, "number.csv", ",a,b\r\ns1,1,2\r\ns2,3,4\r\n", efttCSV);
  ASSERT_EQ(o.hr, S_OK) << Describe();
  EXPECT_EQ(sd_->Close(o.storage), S_OK) << Describe();

  // The automation interface's description says the same, once.
  IExternal* external = nullptr;
  ASSERT_EQ(sd_->QueryInterface(IID_IExternal, reinterpret_cast<void**>(&external)), S_OK);
  const EXTERN_DATA_WAREHOUSE_ID target = Add(sd_, root, edttUNDEFINED);
  const Bstr name(Wide(PathOf("nodims.dat")));
  EXTERN_FILE_TYPE_TAG type = efttUNKNOWN;
  EXTERN_DATA_STORAGE_ID storage = 0;
  EXPECT_EQ(external->Open(target, name.get(), 0, &type, &storage), E_FAIL);
  char* description = nullptr;
  EXPECT_EQ(c_.ProcessCOMErrorBSTR(external, IID_IExternal, &description), S_OK);
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(std::string(description), "Cannot load '" + PathOf("nodims.dat") +
                                           "': line 1 holds a #C directive, but no #D line before it gives the "
                                           "number of columns and samples.");
  delete[] description;
  external->Release();
}

// NaN and NA in any case are missing values in both text tables, as an
// empty CSV field between commas and an ASCII M are: the tables load, and
// the missing values are written back as the ASCII writer writes them (M).
TEST_F(HostView, NaNAndNAInATextTableAreMissingValues) {
  const EXTERN_DATA_WAREHOUSE_ID root = Add(sd_, 0, edttUNDEFINED, "tables");
  const struct {
    const char* name;
    const char* text;
    EXTERN_FILE_TYPE_TAG given;
  } cases[] = {
      {"missing.csv", ",a,b,$y\r\ns1,NaN,2,,\r\ns2,3,na,NA\r\n", efttCSV},
      {"missing.csv", ",a,b,$y\r\ns1,NaN,2,,\r\ns2,3,na,NA\r\n", efttUNKNOWN},
      {"missing.dat", "#D 3x2\r\n#C\ta\tb\t$y\r\nnan\t2\tM\r\n3\tNa\t-NaN\r\n", efttUNKNOWN},
      {"missing.asc", "#D 3x2\r\n#C\ta\tb\t$y\r\nnan\t2\tM\r\n3\tNa\t-NaN\r\n", efttASCII},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.given == efttUNKNOWN ? " detected" : " given"));
    const Opened o = OpenFile(root, c.name, c.text, c.given);
    ASSERT_EQ(o.hr, S_OK) << Describe();
    EXPECT_TRUE(o.type == efttCSV || o.type == efttASCII) << o.type;
    ASSERT_EQ(sd_->Close(o.storage), S_OK) << Describe();
    const std::string text = ExportAscii(sd_, o.target, "exported.dat");
    std::remove(PathOf("exported.dat").c_str());
    EXPECT_NE(text.find("M\t2.000000e+00\tM\r\n3.000000e+00\tM\tM\r\n"), std::string::npos) << text;
  }
}

TEST_F(HostView, CreateOfATypeWithoutWriterLeavesFilesAlone) {
  const EXTERN_DATA_WAREHOUSE_ID root = Add(sd_, 0, edttUNDEFINED);
  const std::string existing = PathOf("old.qrl"), fresh = PathOf("new.qrl");
  const std::string bytes("host project\0\x7F\xFF", 15);
  WriteFile(existing, bytes);
  for (EXTERN_FILE_TYPE_TAG type : {efttUMSIMPORT, efttQRL}) {
    for (const std::string& name : {existing, fresh}) {
      SCOPED_TRACE(::testing::Message() << "type " << type << ", " << name);
      ClearStack();
      EXTERN_DATA_STORAGE_ID storage = 99;
      EXPECT_EQ(sd_->Create(root, name.c_str(), type, &storage), E_FAIL);
      EXPECT_EQ(storage, 0u);
      EXPECT_TRUE(IsPending(10236)) << Describe();
      EXPECT_EQ(ReadFile(existing), bytes);
      EXPECT_FALSE(FileExists(fresh));
    }
  }
}

// Sibling indices never repeat: once a sibling holds the largest index, no
// automatic index is free above it, and the request is refused.
TEST_F(HostView, AutomaticIndicesNeverRepeat) {
  const EXTERN_DATA_WAREHOUSE_ID root = Add(sd_, 0, edttUNDEFINED);
  const EXTERN_DATA_WAREHOUSE_ID a = Add(sd_, root, edttRESULT), b = Add(sd_, root, edttRESULT),
                                 c = Add(sd_, root, edttRESULT);
  ASSERT_EQ(sd_->Index(a, INT_MIN), S_OK);
  LONG index = 0;
  ASSERT_EQ(sd_->NextIndex(c, &index), S_OK);
  EXPECT_EQ(index, INT_MIN + 2);  // INT_MIN + 1 means "no index"
  ASSERT_EQ(sd_->Index(b, INT_MAX), S_OK);
  EXPECT_EQ(sd_->AssignIndex(c, &index), E_FAIL);
  EXPECT_EQ(index, EXTERN_DATA_NO_INDEX);
  const std::vector<Error> errors = Pending();
  ASSERT_EQ(errors.size(), 1u) << Describe();
  EXPECT_EQ(errors[0].code, 10168u);
  EXPECT_EQ(errors[0].text, "A node index must be unique among its siblings.");
  ClearStack();
  ASSERT_EQ(sd_->GetIndex(c, &index), S_OK);
  EXPECT_EQ(index, EXTERN_DATA_NO_INDEX);
  // A free index given by hand is still taken.
  ASSERT_EQ(sd_->Index(c, 0), S_OK);
  EXPECT_EQ(sd_->Index(c, INT_MAX), E_FAIL);
  ClearStack();
}

// The automation interface reports failures as COM error information; the
// host takes the description with the C interface's ProcessCOMErrorBSTR.
TEST_F(HostView, AutomationFailuresCarryTheirDescription) {
  IExternal* external = nullptr;
  ASSERT_EQ(sd_->QueryInterface(IID_IExternal, reinterpret_cast<void**>(&external)), S_OK);
  EXTERN_DATA_TYPE_TAG label = edttUNDEFINED;
  EXPECT_EQ(external->GetLabel(kNeverIssued, &label), E_FAIL);
  char* description = nullptr;
  EXPECT_EQ(c_.ProcessCOMErrorBSTR(external, IID_IExternal, &description), S_OK);
  ASSERT_NE(description, nullptr);
  EXPECT_NE(std::string(description).find("Target not found in the data warehouse."), std::string::npos)
      << description;
  delete[] description;
  // Taken once: nothing is pending afterwards.
  EXPECT_EQ(c_.ProcessCOMErrorBSTR(external, IID_IExternal, nullptr), S_FALSE);
  external->Release();
}

}  // namespace

namespace {

// Every file format as a host meets it: a real or generated file of each is
// opened through IShareData::Open (by detection where its extension tells
// the type, else with the type given), its nodes read after the file is
// closed, and, where the format has a writer, the data saved through Create
// and Save and opened again. A file cut in half loads or fails with an error
// on the stack; the host never goes down.
struct FormatCase {
  const char* fixture;  // below the test data's warehouse folder
  EXTERN_FILE_TYPE_TAG given;
  EXTERN_FILE_TYPE_TAG expected;
  const char* savedName;  // null: no writer (or a save the format refuses)
  ULONG saveFlags = 0;    // Excel: 1 xls, 2 xlsx (also the flags of the reload)
  const char* companion = nullptr;  // a file read beside it (LTI's .ING)
  bool commonFiles = false;          // needs the "Common Files" folder set up
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.fixture; }

class HostFormats : public HostView, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(HostFormats, AFileOfTheFormatOpensSavesAndSurvivesACut) {
  const FormatCase& c = GetParam();
  const std::string bytes = ReadFile(DataFolder() + "/warehouse/" + c.fixture);
  ASSERT_FALSE(bytes.empty()) << "no fixture " << c.fixture << " in " << DataFolder();
  std::string name = c.fixture;
  name = name.substr(name.find_last_of('/') + 1);
  const std::string file = PathOf(name);
  WriteFile(file, bytes);
  if (c.companion != nullptr) {
    std::string other = c.companion;
    WriteFile(PathOf(other.substr(other.find_last_of('/') + 1)), ReadFile(DataFolder() + "/warehouse/" + other));
  }

  if (c.commonFiles) {
    ASSERT_TRUE(WritePrivateProfileStringA("Velmarin Locations", "Common Files", folder_.c_str(), "Velmarin.ini"));
  }
  const EXTERN_DATA_WAREHOUSE_ID node = Add(sd_, 0, edttUNDEFINED, "import");
  EXTERN_FILE_TYPE_TAG type = c.given;
  EXTERN_DATA_STORAGE_ID storage = 0;
  ASSERT_EQ(sd_->Open(node, file.c_str(), 0, &type, &storage), S_OK) << Describe();
  EXPECT_EQ(type, c.expected);
  ASSERT_EQ(sd_->Close(storage), S_OK) << Describe();
  ULONG payloads = 0;
  const std::string loaded = Describe(sd_, node, &payloads);
  EXPECT_GE(payloads, 1u) << loaded;
  EXPECT_TRUE(Pending().empty() || c.expected == efttBINMOD) << Describe();
  ClearStack();

  if (c.savedName != nullptr) {
    const std::string saved = PathOf(c.savedName);
    ASSERT_EQ(sd_->Create(node, saved.c_str(), c.expected, &storage), S_OK) << Describe();
    ASSERT_EQ(sd_->Save(storage, c.saveFlags), S_OK) << Describe();
    ASSERT_EQ(sd_->Close(storage), S_OK) << Describe();
    const EXTERN_DATA_WAREHOUSE_ID again = Add(sd_, 0, edttUNDEFINED, "again");
    type = c.expected;
    ASSERT_EQ(sd_->Open(again, saved.c_str(), c.saveFlags, &type, &storage), S_OK) << Describe();
    ASSERT_EQ(sd_->Close(storage), S_OK) << Describe();
    ULONG again_payloads = 0;
    Describe(sd_, again, &again_payloads);
    EXPECT_GE(again_payloads, 1u);
    ClearStack();
  }

  const std::string cut = PathOf("cut-" + name);
  WriteFile(cut, bytes.substr(0, bytes.size() / 2));
  const EXTERN_DATA_WAREHOUSE_ID target = Add(sd_, 0, edttUNDEFINED, "cut");
  type = c.given;
  storage = 0;
  const HRESULT hr = sd_->Open(target, cut.c_str(), 0, &type, &storage);
  if (hr == S_OK) {
    EXPECT_EQ(sd_->Close(storage), S_OK) << Describe();
  } else {
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_FALSE(Pending().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, HostFormats,
    ::testing::Values(FormatCase{"csv/fermentation.csv", efttUNKNOWN, efttCSV, "saved.csv"},
                      FormatCase{"jcamp/compound.jdx", efttUNKNOWN, efttJCAMP, "saved.jdx"},
                      FormatCase{"jcamp/BRUKER1.JCM", efttJCAMP, efttJCAMP, nullptr},
                      FormatCase{"excel/spectra.xls", efttUNKNOWN, efttEXCEL, "saved.xls", 1},
                      FormatCase{"excel/spectra.xlsx", efttUNKNOWN, efttEXCEL, "saved.xlsx", 2},
                      FormatCase{"spc/s_evenx.spc", efttUNKNOWN, efttGALACTIC, "saved.spc"},
                      FormatCase{"chemstation/v181_FID1A.ch", efttUNKNOWN, efttCHEMSTAT, "saved.ch"},
                      FormatCase{"aia/ACID.CDF", efttUNKNOWN, efttNETCDF, nullptr},
                      FormatCase{"opus/issue82_Opus_test.0", efttUNKNOWN, efttBRKOPUS, nullptr},
                      FormatCase{"instruments/v6sample00000.asd", efttUNKNOWN, efttINDICO, nullptr},
                      FormatCase{"instruments/xsComp.da", efttUNKNOWN, efttNSAS, nullptr},
                      FormatCase{"instruments/gen_lti.dat", efttLTI, efttLTI, nullptr, 0, "instruments/gen_lti.ING"},
                      FormatCase{"instruments/specio_spectra.sp", efttPESPECTRUM, efttPESPECTRUM, nullptr, 0, nullptr,
                                 true},
                      FormatCase{"instruments/gen_pe_nir.nir", efttPIONIR, efttPIONIR, nullptr},
                      FormatCase{"spectra/hp_mode0.wav", efttHPWAV, efttHPWAV, nullptr},
                      FormatCase{"models/legacy_pls.mod", efttBINMOD, efttBINMOD, nullptr}));

}  // namespace
