// The floor for a run of bstree: the same sequence of write(2) calls on
// standard output, with the same lengths, made from one buffer that is
// already filled, with no other work. Its wall time is what the output
// contract costs by itself: one write per end-of-line and per prompt.
//
// Usage: write_floor LENGTHS
// LENGTHS holds the lengths of the writes, in order, as native 32-bit
// unsigned integers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: write_floor LENGTHS\n", stderr);
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint32_t> lengths(static_cast<std::size_t>(info.st_size) /
                                sizeof(uint32_t));
  const auto bytes = static_cast<ssize_t>(lengths.size() * sizeof(uint32_t));
  if (::read(fd, lengths.data(), static_cast<std::size_t>(bytes)) != bytes) {
    std::perror(argv[1]);
    return 1;
  }
  ::close(fd);
  const uint32_t longest =
      lengths.empty() ? 0 : *std::max_element(lengths.begin(), lengths.end());
  const std::vector<char> filled(longest, ' ');
  for (const uint32_t n : lengths) {
    for (uint32_t done = 0; done < n;) {
      const ssize_t written =
          ::write(STDOUT_FILENO, filled.data() + done, n - done);
      if (written <= 0) return 1;
      done += static_cast<uint32_t>(written);
    }
  }
  return 0;
}
