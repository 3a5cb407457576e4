#include "Platform/Base/ThreadStart.h"

#include "Platform/Base/AddressSpace.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace Platform {

std::string ThreadStartFailure(std::error_code error)
{
    // The system refuses a thread it has no stack for as it refuses one over the user's limit of
    // processes: under an address-space limit, the limit is the likelier reason, and said.
    std::string why = "cannot start a thread: " + error.message();
    if (error == std::errc::resource_unavailable_try_again || error == std::errc::not_enough_memory)
        why += AddressSpaceLimitNote();
    return why;
}

namespace {

void* RunSized(void* work) noexcept
{
    // An exception that leaves the work ends the program, as one leaving a std::thread does.
    const std::unique_ptr<std::function<void()>> function(static_cast<std::function<void()>*>(work));
    (*function)();
    return nullptr;
}

} // namespace

SizedStackThread::~SizedStackThread()
{
    if (started_)
        std::terminate();
}

void SizedStackThread::join()
{
    if (!started_)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "join");
    ::pthread_join(thread_, nullptr);
    started_ = false;
    ::munmap(stack_, mapped_);
    stack_ = nullptr;
}

bool StartThread(SizedStackThread& thread, size_t stackBytes, std::string& why, std::function<void()> function)
{
    std::unique_ptr<std::function<void()>> work;
    try {
        work = std::make_unique<std::function<void()>>(std::move(function));
    } catch (const std::bad_alloc&) {
        why = ThreadStartFailure(std::make_error_code(std::errc::not_enough_memory));
        return false;
    }
    // The stack with a guard page below it, as the C library makes one: a thread that runs past
    // its stack faults there instead of writing over another mapping.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t usable = (std::max<size_t>(stackBytes, PTHREAD_STACK_MIN) + page - 1) / page * page;
    const size_t mapped = usable + page;
    void* stack = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    int error = stack == MAP_FAILED ? errno : 0;
    if (error == 0 && ::mprotect(stack, page, PROT_NONE) != 0)
        error = errno;
    pthread_attr_t attributes;
    if (error == 0 && (error = ::pthread_attr_init(&attributes)) == 0) {
        error = ::pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, usable);
        if (error == 0)
            error = ::pthread_create(&thread.thread_, &attributes, &RunSized, work.get());
        ::pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        if (stack != MAP_FAILED)
            ::munmap(stack, mapped);
        try {
            why = ThreadStartFailure(std::error_code(error, std::system_category()));
        } catch (const std::bad_alloc&) {
            why.clear(); // the caller's own words for a thread refused stand alone
        }
        return false;
    }
    work.release(); // the thread's now
    thread.started_ = true;
    thread.stack_ = stack;
    thread.mapped_ = mapped;
    return true;
}

} // namespace Platform
