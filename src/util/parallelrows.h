// A small fixed pool of worker threads that splits a loop over rows (or columns, or any index
// range 0 ... count-1) across the cores.
//
//   ParallelRows(height, [&](int begin, int end) {
//     for (int y = begin; y < end; ++y) ComputeRow(y);
//   });
//
// The range is cut into contiguous chunks of at least `grain` indexes; the calling thread and the
// pool's workers take chunks until none is left, and the call returns when every chunk is done.
// Each index is visited exactly once; which thread computes it and in which order the chunks run
// is unspecified, so the body must write only to places owned by its indexes (its rows) and may
// not depend on a running state carried from one index to the next. Under that rule the results
// are the same bytes for every thread count.
//
// ParallelRowsSlots hands the body a slot number in 0 ... ParallelSlotCount()-1 as well. Two
// bodies never run at the same time with the same slot, so a caller can keep one scratch buffer
// per slot (sized once before the call) instead of allocating inside the body.
//
// Thread count: SetParallelThreadCount(n) with n >= 1, otherwise the environment variable
// MAGNORA_THREADS when it holds a number >= 1, otherwise the machine's core count. One thread
// is the plain path: the body is called once, on the calling thread, with the whole range
// (begin 0, end count, slot 0) - no worker is involved at all. So is a range of `grain` indexes
// or fewer. Change the count only while no call runs (at start-up, in tests and benchmarks):
// the slots of a running call are bounded by the count it started with.
//
// Safety:
//   - A call made from inside a body (nesting) runs on that thread as one whole range, with the
//     slot of the body around it.
//   - Calls from two threads at once are allowed: the pool serves one at a time, and a caller
//     that finds it busy runs its whole range alone, so nobody waits for an unrelated job.
//   - An exception thrown by a body is caught; the remaining chunks are skipped and the first
//     exception is re-thrown on the calling thread once every worker has left the body.
//   - The body decides about aborting: it reads its own abort flag and returns early.
//   - The workers are started on first use and live until the end of the process; the first
//     start enables the program's locks (see DuzThreadLock), as any other thread does.
#pragma once

#include <functional>

// Runs body(begin, end) over contiguous chunks covering 0 ... count-1 (nothing when count <= 0).
void ParallelRows(int count, const std::function<void(int begin, int end)>& body, int grain = 1);

// As ParallelRows, with the slot of the thread running the chunk.
void ParallelRowsSlots(int count, const std::function<void(int begin, int end, int slot)>& body, int grain = 1);

// The number of threads a call uses from now on (>= 1).
int GetParallelThreadCount();
// Fixes the thread count; 0 or less restores the default (MAGNORA_THREADS or the core count).
void SetParallelThreadCount(int count);
// How many slots ParallelRowsSlots may hand out: the current thread count.
int ParallelSlotCount();
