// The engine's Ruby random numbers: `Random` (MT19937 with the reference
// seeding, so a replay reseeded with its recorded seed sees the same
// numbers), `Random::DEFAULT`, `Kernel#rand`/`#srand` and the seeded
// `Array#shuffle`, `#shuffle!` and `#sample`. Installed on every VM open.
#pragma once

#include <mruby.h>

// Defines `Random` with its natives and `Random::DEFAULT` (seeded from the
// clock), and the Kernel and Array methods, in `mrb`. Calls no Ruby; may
// raise (out of memory) like any mruby definition, so call it protected.
void mrb_fenwhistle_random_gem_init(mrb_state *mrb);
