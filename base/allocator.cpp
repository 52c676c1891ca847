// glibc moves its mapping threshold up to the size of any mapped buffer that
// is freed, so after the first scene stream is released every later one
// comes from the heap, and the pile of scenes a stalled render thread leaves
// stays resident for the rest of the run. A fixed threshold keeps large
// buffers (scene streams, decoded images) on pages of their own.

#include "base/allocator.h"

// Any C library header tells whether this is glibc.
#include <stdlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

void allocator_tune(void)
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, (int)ALLOCATOR_OWN_PAGES_BYTES);
#endif
}
