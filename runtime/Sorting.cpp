#include "runtime/Sorting.h"

#include <utility>

void QuickSortSingle(TSingleArray& A, int L, int R)
{
    // Hoare partition around the middle element; recursion on the left part,
    // the loop takes the right part.
    while (L < R) {
        int I = L, J = R;
        const float P = A[static_cast<size_t>((static_cast<unsigned>(L) + static_cast<unsigned>(R)) >> 1)];
        do {
            // The bounds checks never trigger for ordered values; they keep
            // the scans inside the range whatever NaNs do to the comparisons.
            while (I < R && A[I] < P)
                ++I;
            while (J > L && A[J] > P)
                --J;
            if (I <= J) {
                std::swap(A[I], A[J]);
                ++I;
                --J;
            }
        } while (I <= J);
        if (L < J)
            QuickSortSingle(A, L, J);
        L = I;
    }
}
