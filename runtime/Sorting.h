#pragma once
// In-place quicksort of a range of a Single array. Kept instead of std::sort
// because it stays defined (and terminates) when NaNs are present.
#include "runtime/matrices.h"

// Sorts A[L..R] ascending; nothing when L >= R.
void QuickSortSingle(TSingleArray& A, int L, int R);
