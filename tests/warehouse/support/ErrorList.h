// The pending error records of the calling thread as the warehouse tests
// look at them: listed, searched, described and cleared.
#pragma once

#include <string>
#include <vector>

#include "foundation/ErrorStack.h"

namespace whtest {

// A pending error record (severity > 0).
struct ErrorSeen {
  ULONG code = 0;
  ULONG severity = 0;
  std::string source;
  std::vector<std::string> strings;  // string parameters, in order
  std::string param;                 // the first parameter, when it is a string
  // Every parameter's type, one letter each (s string, i int, u unsigned,
  // f float, d double, p pointer), and the integer and pointer values in
  // order.
  std::string types;
  std::vector<unsigned long long> words;
};
std::vector<ErrorSeen> PendingErrors();  // newest first
// The newest pending record with the code (code 0 when none).
ErrorSeen FindError(ULONG code);
bool HasError(ULONG code, const std::string& source);
bool HasAnyError();
void ClearErrors();
// One line per pending record: "<code> <source>".
std::string DescribeErrors();

}  // namespace whtest
