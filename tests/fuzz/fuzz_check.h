// What every fuzz target shares: a CHECK that aborts, and the writing of
// its seed corpus (FWH_FUZZ_WRITE_SEEDS).
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#define CHECK(cond)                                                                                                   \
    do {                                                                                                              \
        if (!(cond)) {                                                                                                \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);                                         \
            abort();                                                                                                  \
        }                                                                                                             \
    } while (0)

// Writes `bytes` as the seed `name` in `dir`; exits when it cannot.
static inline void fuzz_write_seed(const char *dir, const char *name, const std::string &bytes)
{
    std::string path = std::string(dir) + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// With FWH_FUZZ_WRITE_SEEDS=<dir>, has `write_seeds` write the target's
// seeds there and exits; otherwise returns. From LLVMFuzzerInitialize.
static inline void fuzz_write_seeds_if_asked(void (*write_seeds)(const char *dir))
{
    const char *dir = getenv("FWH_FUZZ_WRITE_SEEDS");
    if (dir && *dir) {
        write_seeds(dir);
        exit(0);
    }
}
