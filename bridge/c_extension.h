// C-extension function table: the 508 function pointers that native
// extensions receive instead of linking against the engine, and the look-up
// of one of them by name. The slots, their order and their types come from
// one list, include/fenwhistle/api_slots.h, which also makes the public
// header's `struct fwh_api`.
#pragma once

struct fwh_api;
struct mrb_state;
struct RClass;

enum { C_EXTENSION_SLOT_COUNT = 508 };

// The table handed to an extension's fwh_register_c_extensions_with_api. It
// holds every slot from start-up on, so no slot is ever null, and lives as
// long as the process.
extern fwh_api c_extension_api;

// Writes all 508 slots of c_extension_api in slot order. The loader calls it
// before each fwh_register_c_extensions_with_api call, so nothing an earlier
// extension did to the table survives. Simulation thread.
void c_extension_fill(void);

// The extension's entry points, as the public header declares them: the
// look-up one gets c_extension_lookup, the interpreter and the module FFI;
// the table one the interpreter and &c_extension_api.
typedef void (*c_extension_register_fn)(void *(*lookup)(const char *name), mrb_state *mrb, RClass *ffi_module);
typedef void (*c_extension_register_api_fn)(mrb_state *mrb, const fwh_api *api);

// The address of the slot function called `name` (the first slot of that
// name), or nullptr for any other name or a nullptr. Handed to an
// extension's fwh_register_c_extensions; valid before any fill. Any thread.
void *c_extension_lookup(const char *name);

// The name of slot `slot` (0 to 507), or nullptr outside that range. Tests.
const char *c_extension_slot_name(int slot);
