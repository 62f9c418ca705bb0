// The base of a parameterised test's case: it gives the case a name, which
// names the test (through testing::PrintToStringParamName()) and stands for
// the case in a failure's message, in place of a dump of its bytes.
#ifndef BSTREE_TESTS_NAMED_CASE_H_
#define BSTREE_TESTS_NAMED_CASE_H_

#include <ostream>

struct NamedCase {
  // Implicit, so that a case's braced list starts with its name.
  NamedCase(const char* caseName) : name(caseName) {}

  const char* name;  // letters and digits only, as a test's name must be

  friend std::ostream& operator<<(std::ostream& os, const NamedCase& c) {
    return os << c.name;
  }
};

#endif  // BSTREE_TESTS_NAMED_CASE_H_
