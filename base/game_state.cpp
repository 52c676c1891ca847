// Storage of the engine's Ruby-side state (see game_state.h).

#include "base/game_state.h"

game_state game;
