// Interning of the engine's names at VM boot. Runs on the thread that boots
// the VM; the table is read by the tick and the natives on that same thread.

#include "base/engine_symbols.h"

engine_symbols engine_syms;

void intern_engine_symbols(mrb_state *mrb)
{
#define ENGINE_SYM_INTERN(field, name) engine_syms.field = mrb_intern_lit(mrb, name);
    ENGINE_CALL_NAMES(ENGINE_SYM_INTERN)
#undef ENGINE_SYM_INTERN
#define ENGINE_ATTR_INTERN(name)                                  \
    engine_syms.name = mrb_intern_lit(mrb, #name);                \
    engine_syms.key_##name = mrb_symbol_value(engine_syms.name); \
    engine_syms.ivar_##name = mrb_intern_lit(mrb, "@" #name);
    ENGINE_ATTRIBUTE_NAMES(ENGINE_ATTR_INTERN)
#undef ENGINE_ATTR_INTERN
    engine_syms.ivar_attributes = mrb_intern_lit(mrb, "@__attributes__");
    engine_syms.key_primitive_marker = mrb_symbol_value(engine_syms.primitive_marker);
    engine_syms.ivar_primitive_marker = mrb_intern_lit(mrb, "@primitive_marker");
}
