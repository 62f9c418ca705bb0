/*
 * Writes a run of blanks as slices of one constant string, so nothing is allocated however long
 * the run.
 */
#include "output_writer.h"

#include <algorithm>
#include <cstddef>

void OutputWriter::copyBlanks(int64_t n) {
  static constexpr std::string_view kBlanks =
      "                                                                ";
  // The last step may take n below zero, so the test is for more than zero.
  for (; n > 0; n -= static_cast<int64_t>(kBlanks.size())) {
    put(kBlanks.substr(0, static_cast<std::size_t>(std::min(
                              n, static_cast<int64_t>(kBlanks.size())))));
  }
}
