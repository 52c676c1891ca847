// The engine log as nothing, for the fuzz targets that link modules of
// base/ and render/ without the log and its threads.

#include "base/log.h"

void log_spam(const char *, const char *, ...) {}
void log_debug(const char *, const char *, ...) {}
void log_info(const char *, const char *, ...) {}
void log_warn(const char *, const char *, ...) {}
void log_error(const char *, const char *, ...) {}
void log_unfiltered(const char *, const char *, ...) {}
void log_limited(int *, const char *, int, const char *, ...) {}
void log_physfs_error(const char *, ...) {}
void log_emergency_quit(void) {}
