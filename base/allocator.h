// Allocator tuning for the whole process, set once at start-up before any
// thread runs.
#pragma once

// Buffers of ALLOCATOR_OWN_PAGES_BYTES and more get pages of their own,
// given back to the system when freed.
void allocator_tune(void);

// The size from which a buffer gets pages of its own.
const unsigned long ALLOCATOR_OWN_PAGES_BYTES = 256 * 1024;
