// Storage of the host's shared state (see host_state.h).

#include "base/host_state.h"

host_state host;
