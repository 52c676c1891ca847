// Runs a function on an SDL thread, which SDL cleans up after (its
// per-thread error text is freed), unlike a thread SDL did not make.
#pragma once

#include <SDL.h>

#include <functional>

class SdlThread {
public:
    explicit SdlThread(std::function<void()> fn) : fn_(std::move(fn))
    {
        thread_ = SDL_CreateThread(run, "test", this);
    }
    ~SdlThread() { join(); }
    SdlThread(const SdlThread &) = delete;
    SdlThread &operator=(const SdlThread &) = delete;
    void join()
    {
        if (thread_) {
            SDL_WaitThread(thread_, nullptr);
            thread_ = nullptr;
        }
    }

private:
    static int run(void *self)
    {
        static_cast<SdlThread *>(self)->fn_();
        return 0;
    }
    std::function<void()> fn_;
    SDL_Thread *thread_ = nullptr;
};
