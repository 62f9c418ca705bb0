/*
 * Replaces the global operator new and delete with ones over malloc and free that can throw
 * std::bad_alloc on a countdown. The array and nothrow forms go through the plain operator new, so
 * one count covers these too.
 */
#include "exhaustible_new.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {
constexpr long kUnread = -2;  // BSTREE_FAIL_AFTER not read yet
// Constant initialization sets this before any dynamic initializer can allocate.
long left = kUnread;          // allocations left before failing; -1: no limit
bool failed = false;  // an allocation has failed since the limit was set
int uncounted = 0;    // UncountedAllocations in scope
}  // namespace

void exhaustMemoryAfter(long allowed) {
  left = allowed;
  failed = false;
}

bool restoreMemory() {
  left = -1;
  return std::exchange(failed, false);
}

UncountedAllocations::UncountedAllocations() { ++uncounted; }
UncountedAllocations::~UncountedAllocations() { --uncounted; }

void* operator new(std::size_t size) {
  if (left == kUnread) {
    const char* limit = std::getenv("BSTREE_FAIL_AFTER");
    left = limit != nullptr ? std::atol(limit) : -1;
  }
  if (left >= 0 && uncounted == 0) {
    // Zero is never decremented, so the failure lasts: with a limit of 2, left goes 2, 1, 0, and
    // the third counted allocation and those after it throw.
    if (left == 0) {
      failed = true;
      throw std::bad_alloc();
    }
    --left;
  }
  // malloc(0) may return null, which would pass for exhaustion here.
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t /*size*/) noexcept { std::free(p); }
