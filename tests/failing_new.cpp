// For tests only: an operator new that fails, as if memory had run out,
// once the number of allocations given in BSTREE_FAIL_AFTER have been
// made, and from then on. Linked into a copy of the program so that its
// handling of exhausted memory can be driven exactly; without the variable
// nothing fails.
#include <cstdlib>
#include <new>

namespace {
long allowed = -2;  // allocations left before failing; -1: no limit
}  // namespace

void* operator new(std::size_t size) {
  if (allowed == -2) {
    const char* limit = std::getenv("BSTREE_FAIL_AFTER");
    allowed = limit != nullptr ? std::atol(limit) : -1;
  }
  if (allowed == 0) throw std::bad_alloc();
  if (allowed > 0) --allowed;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
