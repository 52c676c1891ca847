// Readers an output element's class lacks: the reader lists of the packers
// (which readers each kind calls, and what a report says of it), and the
// record of classes known to lack one, so that their elements are skipped
// before any reader is called and each fault is reported once per class and
// name. Simulation thread; the record is emptied at every VM boot.
#pragma once

#include <mruby.h>

#include <stdint.h>

enum pack_reader_list : uint16_t {
    // What the sprite dispatch reads first: w, h, path, x, y.
    READERS_SHAPE = 1,
    // Then a sprite's other readers, or a triangle's.
    READERS_SPRITE = 2,
    READERS_TRIANGLE = 4,
    // A label's (but z, read only when defined) and a line's.
    READERS_LABEL = 8,
    READERS_LINE = 16,
    // A solid's w and h first; then the rest of a rectangle (but the
    // anchors, read only when defined) or of a triangle.
    READERS_SOLID_SHAPE = 32,
    READERS_SOLID = 64,
    READERS_SOLID_TRIANGLE = 128,
    // A border's (but the anchors).
    READERS_BORDER = 256,
};


// Each list: its readers in calling order, and what a report says of its
// kind (the readers an object of the kind needs, those it may leave out,
// and the mixin that gives them).
struct pack_reader_list_info {
    unsigned list;
    const mrb_sym *methods;
    const int *fields;
    int field_count;
    const char *kind, *readers, *optional, *mixin;
};

// Boot
// Empties the record and keeps `lists` (`count` of them, static: the
// packers' table) for the reports. Call once per VM boot. Never raises.
void pack_missing_readers_init(mrb_state *mrb, const pack_reader_list_info *lists, int count);

// Packing
// True when o's elements are skipped before their readers of `list` (a
// READERS_ bit): its class is known to lack one of them and would raise for
// it, answering missing names with Object's method_missing.
bool pack_reader_known_missing(mrb_state *mrb, mrb_value o, unsigned list);
// A reader `name` of `info`'s list raised for o, its exception pending: the
// exception is cleared, reported as a missing reader once per class and name
// when the class lacks the method, else logged as any other.
void pack_reader_failed(mrb_state *mrb, mrb_value o, mrb_sym name, const pack_reader_list_info &info);
