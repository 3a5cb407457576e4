// Starting a thread where the system may have none to give (a limit on the user's processes, no
// memory left for its stack): the start says why instead of throwing, and each caller decides
// what the work that needed the thread does without it.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <pthread.h>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Platform {

// What a user reads when a thread cannot be started: "cannot start a thread: Resource temporarily
// unavailable".
std::string ThreadStartFailure(std::error_code error);

// Starts `function(arguments...)` on a new thread held in `thread` (which must hold none); false,
// with the reason in `why` and `thread` untouched, when the system has no thread for it.
template <class Function, class... Arguments>
bool StartThread(std::thread& thread, std::string& why, Function&& function, Arguments&&... arguments)
{
    try {
        thread = std::thread(std::forward<Function>(function), std::forward<Arguments>(arguments)...);
        return true;
    } catch (const std::system_error& failure) {
        why = ThreadStartFailure(failure.code());
    } catch (const std::bad_alloc&) {
        why = ThreadStartFailure(std::make_error_code(std::errc::not_enough_memory));
    }
    return false;
}

// The same for a thread that nobody joins.
template <class Function, class... Arguments>
bool StartDetachedThread(std::string& why, Function&& function, Arguments&&... arguments)
{
    std::thread thread;
    if (!StartThread(thread, why, std::forward<Function>(function), std::forward<Arguments>(arguments)...))
        return false;
    thread.detach();
    return true;
}

// A joinable thread whose stack is of a size its starter chose, not the process's default (8 MiB
// of address space under the usual `ulimit -s`): for threads of which many may run, each of whose
// work is known to need a few hundred KiB at most, so that their number, not their stacks, is
// what the address space bounds. The stack is the thread's own mapping, unmapped once the thread is
// joined (the C library would keep the stacks of ended threads for the next ones, tens of MiB of a
// limited address space). Joined as a std::thread is; one still joinable when it goes ends the
// program (std::terminate), as a std::thread does.
class SizedStackThread {
public:
    SizedStackThread() = default;
    ~SizedStackThread();
    SizedStackThread(const SizedStackThread&) = delete;
    SizedStackThread& operator=(const SizedStackThread&) = delete;

    bool joinable() const noexcept { return started_; }
    void join();

private:
    friend bool StartThread(SizedStackThread&, size_t, std::string&, std::function<void()>);
    pthread_t thread_{};
    bool started_ = false;
    void* stack_ = nullptr; // the mapping, its guard page first
    size_t mapped_ = 0;
};

// Starts `function` on a new thread with a stack of `stackBytes` (at least the system's least),
// held in `thread` (which must hold none); false, with the reason in `why` and `thread` untouched,
// when the system has no thread for it.
bool StartThread(SizedStackThread& thread, size_t stackBytes, std::string& why, std::function<void()> function);

} // namespace Platform
