// A game started in an installation (its own process group, stdout and
// stderr to files there), talked to while it runs and killed if still
// running at the end.
#pragma once

#include "support/e2e.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

class LiveGame {
public:
    // `nofile` (when not 0) limits the process's open descriptors.
    LiveGame(const Install &install, const std::vector<std::string> &args, rlim_t nofile = 0);
    ~LiveGame();
    LiveGame(const LiveGame &) = delete;
    LiveGame &operator=(const LiveGame &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status once it ended within `seconds`, else -1.
    int wait_exit(double seconds);
    // Sends `sig` to its process group.
    void signal_group(int sig);
    std::string err() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string err_path_;
};
