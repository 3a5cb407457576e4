// Starting a thread where the system may have none to give (a limit on the user's processes, no
// memory left for its stack): the start says why instead of throwing, and each caller decides
// what the work that needed the thread does without it.
#pragma once

#include <new>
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

} // namespace Platform
