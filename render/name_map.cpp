// Name maps: the hash shared by the render context's texture, cursor and
// font maps; the find, add and delete walks are templates in the header,
// since each map has its own entry type. Any thread: pure computation.
// No dependencies beyond SDL's types.

#include "render/name_map.h"

Uint32 name_map_hash(const char *name)
{
    Uint32 h = 5381;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        h = (h * 33) ^ *p;
    }
    return h;
}
