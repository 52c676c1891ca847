// Rectangle collision natives of FWX::Geometry: overlap tests with tolerance
// and anchors, searches of a list of rects, walks of a quad tree built of
// Ruby Hashes, and a native quad tree built for one call of find_collisions
// or each_intersect_rect.
#pragma once

#include <mruby.h>

// Installs on FWX::Geometry, each as a module method and as an instance
// method: intersect_rect? (the instance form tests its receiver as rect one),
// find_intersect_rect, find_all_intersect_rect, the four quad-tree walks
// (find_[all_]intersect_rect_quad_tree and their _quadtree aliases),
// each_intersect_rect and find_collisions.
// Re-interns the process-wide Symbol table, so the natives serve the VM
// booted last: call once per VM boot, after the engine's image has run (it
// defines the module), with one VM open at a time. Runs no Ruby; raises
// (longjmp) NameError when FWX::Geometry is missing and FrozenError when it
// is frozen.
void ffi_init_geometry(mrb_state *mrb);
