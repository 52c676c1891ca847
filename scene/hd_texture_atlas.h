// HD texture atlas: the process-wide map from a sprite path to the images
// drawn for it at each HD scale percent, rebuilt at every VM boot while
// game_metadata.hd is on (empty otherwise), and the choice of the variant
// for the current scale when a sprite or triangle is packed. Simulation
// thread only (the boot on the main thread at start-up).
#pragma once

#include "scene/renderstream.h"

#include <mruby.h>

#include <stddef.h>
#include <stdint.h>

// The eight scale percents of an entry, in entry order.
static const int HD_ATLAS_VARIANT_COUNT = 8;
extern const int HD_ATLAS_SCALE_PERCENTS[HD_ATLAS_VARIANT_COUNT];

// One path's variants; owned by the map, valid until the next build.
struct hd_texture_atlas_entry;

// Build
// Replaces the map with an empty one; then, when game_metadata.hd is on,
// fills it from `runtime.get_texture_atlas(sprites_directory).to_a`. An
// exception in those calls is logged and leaves the map empty; a pair whose
// eight paths are not all Strings is skipped; a key given twice keeps the
// later entry. Never raises.
void hd_texture_atlas_build(mrb_state *mrb, mrb_value runtime);
// Adds or replaces one entry from its eight paths and scale enums (in the
// order of HD_ATLAS_SCALE_PERCENTS); the texts are copied. Returns false
// with SDL's error text set when memory runs out.
bool hd_texture_atlas_insert(const char *key, size_t key_length, const renderstream_text paths[HD_ATLAS_VARIANT_COUNT],
                             const int32_t scale_enums[HD_ATLAS_VARIANT_COUNT]);
// Empties the map and frees what it holds.
void hd_texture_atlas_clear(void);
// Entries in the map.
size_t hd_texture_atlas_size(void);

// Lookup
// The entry of a Ruby String path (exact bytes); nullptr for any other
// value, for a path without entry and whenever the map is empty.
const hd_texture_atlas_entry *hd_texture_atlas_lookup(mrb_value path);
// The entry of a path given as bytes, or nullptr.
const hd_texture_atlas_entry *hd_texture_atlas_find(const char *path, size_t length);
// The variant of `entry` for `scale_percent`: true with its path (owned by
// the map) and scale enum; false, leaving both untouched, for a nullptr
// entry or a percent that is not one of the eight.
bool hd_texture_atlas_variant(const hd_texture_atlas_entry *entry, int scale_percent, renderstream_text *path,
                              int32_t *scale_enum);
