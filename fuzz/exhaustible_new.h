// An operator new that can be made to fail, as if memory had run out, at a
// chosen allocation and from then on. The fuzzer sets the limit for each
// run; a copy of the program linked with it (bstree_failing_new) takes it
// from BSTREE_FAIL_AFTER in its environment, read at the first allocation.
// Without either, nothing fails.
#ifndef BSTREE_FUZZ_EXHAUSTIBLE_NEW_H_
#define BSTREE_FUZZ_EXHAUSTIBLE_NEW_H_

// Lets `allowed` more allocations succeed, then fails every one after.
void exhaustMemoryAfter(long allowed);

// Lets every allocation succeed again; true when one failed meanwhile.
bool restoreMemory();

// Keeps the fuzzer's own bookkeeping out of the count while in scope.
class UncountedAllocations {
 public:
  UncountedAllocations();
  ~UncountedAllocations();
  UncountedAllocations(const UncountedAllocations&) = delete;
  UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};

#endif  // BSTREE_FUZZ_EXHAUSTIBLE_NEW_H_
