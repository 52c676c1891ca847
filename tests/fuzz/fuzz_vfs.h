// What the fuzz targets over files of the virtual file system share: a
// temporary directory mounted and made the write directory, removed at
// exit, and the writing of one input into it.
#pragma once

#include "fuzz_check.h"

#include <physfs.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

static std::string fuzz_vfs_dir;

static void fuzz_vfs_remove(void)
{
    PHYSFS_deinit();
    std::string input = fuzz_vfs_dir + "/input.txt";
    unlink(input.c_str());
    rmdir(fuzz_vfs_dir.c_str());
}

// Starts PhysicsFS over a fresh temporary directory.
static inline void fuzz_vfs_init(const char *argv0)
{
    char dir[] = "/tmp/fwh-fuzz-vfs.XXXXXX";
    CHECK(mkdtemp(dir));
    fuzz_vfs_dir = dir;
    CHECK(PHYSFS_init(argv0));
    CHECK(PHYSFS_setWriteDir(dir));
    CHECK(PHYSFS_mount(dir, "/", 1));
    atexit(fuzz_vfs_remove);
}

// Writes the input as "input.txt" and gives that name.
static inline const char *fuzz_vfs_put(const uint8_t *data, size_t size)
{
    PHYSFS_File *f = PHYSFS_openWrite("input.txt");
    CHECK(f);
    CHECK(PHYSFS_writeBytes(f, data, size) == (PHYSFS_sint64)size);
    CHECK(PHYSFS_close(f));
    return "input.txt";
}
