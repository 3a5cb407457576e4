#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Events/SharedEvent.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(UserEventsTest, TheKernelReferencesOnlyEventsWithTheRightAccess)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    HANDLE waitOnly = Platform::Win32::DuplicateEventHandle(event, SYNCHRONIZE);
    HANDLE notEvent = Platform::Win32::OpenHandle(std::make_shared<Platform::Win32::Win32Object>());

    struct Case {
        const char* name;
        HANDLE handle;
        POBJECT_TYPE type;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"event", event, ExEventObjectType, STATUS_SUCCESS},
        {"no modify right", waitOnly, ExEventObjectType, STATUS_ACCESS_DENIED},
        {"another kind of object", notEvent, ExEventObjectType, STATUS_OBJECT_TYPE_MISMATCH},
        {"another type asked for", event, nullptr, STATUS_OBJECT_TYPE_MISMATCH},
        {"no such handle", reinterpret_cast<HANDLE>(uintptr_t(0x7FFFFFF0)), ExEventObjectType, STATUS_INVALID_HANDLE},
        {"null", nullptr, ExEventObjectType, STATUS_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        PVOID object = reinterpret_cast<PVOID>(1);
        EXPECT_EQ(ObReferenceObjectByHandle(c.handle, EVENT_MODIFY_STATE, c.type, UserMode, &object, nullptr),
                  c.expected)
            << c.name;
        if (NT_SUCCESS(c.expected))
            ObDereferenceObject(object);
        else
            EXPECT_EQ(object, nullptr) << c.name;
    }
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    EXPECT_FALSE(SetEvent(waitOnly));
    CloseHandle(waitOnly);
    CloseHandle(notEvent);
    CloseHandle(event);
}

TEST(UserEventsTest, AReferencedEventOutlivesTheProgramsHandle)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = Platform::Win32::DuplicateEventHandle(event, SYNCHRONIZE | EVENT_MODIFY_STATE);
    PVOID object = nullptr;
    ASSERT_EQ(ObReferenceObjectByHandle(event, EVENT_MODIFY_STATE, ExEventObjectType, UserMode, &object, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);
    CloseHandle(event);
    // The driver still signals the same object the program waits on.
    KeSetEvent(static_cast<PKEVENT>(object), 0, FALSE);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT) << "a synchronization event resets on a wait";
    ObDereferenceObject(object);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    CloseHandle(second);
}

TEST(UserEventsTest, AWaitForAnyTakesOnlyTheLowestSignalledEventAndAWaitForAllTakesEvery)
{
    std::array<HANDLE, 3> events{};
    for (HANDLE& event : events)
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0) << "the higher one stays signalled";
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT) << "the one reported was taken";

    EXPECT_EQ(WaitForMultipleObjects(2, events.data(), TRUE, 0), WAIT_TIMEOUT);
    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events.data(), TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, events.data(), FALSE, 0), WAIT_TIMEOUT);

    // Bad arguments fail at once rather than wait.
    EXPECT_EQ(WaitForMultipleObjects(0, events.data(), FALSE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, events.data(), FALSE, INFINITE), WAIT_FAILED);
    CloseHandle(events[2]);
    EXPECT_EQ(WaitForMultipleObjects(3, events.data(), FALSE, INFINITE), WAIT_FAILED);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

// A program of the driver service whose event cannot have its descriptors (here one is left: the
// event's state, not its socket pair) gets no event and is told what ran out, rather than an
// event that the service could never set and that no wait would ever end on. The child starts
// afresh, so that it chooses the service.
TEST(UserEventsDeathTest, WithoutDescriptorsAProgramOfTheServiceGetsNoEventAndIsToldWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("ZQ5100_DRIVER_TRANSPORT", "service", 1);
            // One made first, with descriptors to spare: the sanitizer build's checks of its types
            // (which need a pipe the first time) are then done.
            CloseHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(lowest);
            rlimit cut{};
            cut.rlim_cur = cut.rlim_max = rlim_t(lowest) + 1;
            if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &cut) != 0)
                ::_exit(2);
            const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
            // Ended at once: what an exit would run needs descriptors that are not there.
            ::_exit(event == nullptr && GetLastError() == static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// The events of a program of the driver service: the service sets them
// through the descriptors they share, and a wait on several must see that.
TEST(SharedEventTest, AWaitOnSeveralSeesSetsMadeThroughTheDescriptors)
{
    using Platform::Win32::SharedEvent;
    SharedEvent first(false, false), second(false, false), manual(true, false);
    const std::array<SharedEvent*, 3> all{&first, &second, &manual};
    const auto setFromOutside = [](SharedEvent& event) { SharedEvent::SetShared(event.ShareFd()); };
    EXPECT_EQ(SharedEvent::WaitMany(all, false, 0), -1);
    setFromOutside(second);
    setFromOutside(manual);
    EXPECT_EQ(SharedEvent::WaitMany(all, false, 0), 1) << "the lowest one set";
    EXPECT_EQ(SharedEvent::WaitMany(all, false, 0), 2) << "the one reported was taken; a manual one stays";
    EXPECT_EQ(SharedEvent::WaitMany(all, false, 0), 2);

    // A wait for all takes all or nothing.
    EXPECT_EQ(SharedEvent::WaitMany(all, true, 0), -1);
    EXPECT_FALSE(second.Wait(0)) << "a wait for all that timed out took nothing";
    first.Set();
    second.Set();
    EXPECT_EQ(SharedEvent::WaitMany(all, true, 0), 0);
    EXPECT_FALSE(first.Wait(0));
    EXPECT_FALSE(second.Wait(0));
    EXPECT_TRUE(manual.Wait(0));

    // A set from another thread wakes a wait without a time limit.
    std::thread setter([&] { setFromOutside(first); });
    EXPECT_EQ(SharedEvent::WaitMany(std::span(all.data(), 2), false, -1), 0);
    setter.join();
    EXPECT_EQ(SharedEvent::WaitMany({}, false, 0), -1) << "nothing to wait on";
}

// The service's sets and resets and the program's own count in the order
// they were made, and two sets before a wait are one signal.
TEST(SharedEventTest, SetsAndResetsFromBothSidesApplyInTheirOrder)
{
    using Platform::Win32::SharedEvent;
    // S and R: set and reset through the shared descriptor; s and r: the
    // program's own SetEvent and ResetEvent.
    const struct {
        const char* steps;
        bool set;
    } cases[] = {
        {"S", true}, {"SR", false}, {"RS", true}, {"Sr", false}, {"Rs", true},
        {"sR", false}, {"rS", true}, {"SSSR", false}, {"SRSRS", true}, {"sRs", true},
    };
    for (const auto& c : cases) {
        SharedEvent event(false, false);
        for (const char* step = c.steps; *step != 0; ++step) {
            switch (*step) {
            case 'S': SharedEvent::SetShared(event.ShareFd()); break;
            case 'R': SharedEvent::ResetShared(event.ShareFd()); break;
            case 's': event.Set(); break;
            case 'r': event.Reset(); break;
            }
        }
        EXPECT_EQ(event.Wait(0), c.set) << c.steps;
        EXPECT_FALSE(event.Wait(0)) << c.steps << ": the wait took the one signal";
    }
}

// A program may make the descriptor it shared blocking and fill it: the
// service's sets and resets still return at once, and once the program reads
// its event again, a set reaches it.
TEST(SharedEventTest, TheSenderNeverWaitsOnADescriptorItsProgramJammed)
{
    using Platform::Win32::SharedEvent;
    SharedEvent event(false, false);
    const int service = ::fcntl(event.ShareFd(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(service, 0);
    ASSERT_TRUE(SharedEvent::IsShareFd(service));
    ASSERT_EQ(::fcntl(event.ShareFd(), F_SETFL, ::fcntl(event.ShareFd(), F_GETFL) & ~O_NONBLOCK), 0);
    const char junk = 'x';
    size_t filled = 0;
    while (::send(event.ShareFd(), &junk, 1, MSG_DONTWAIT) == 1)
        ++filled;
    ASSERT_GT(filled, 0u);

    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 100; ++i) {
            SharedEvent::SetShared(service);
            SharedEvent::ResetShared(service);
        }
    });
    const bool returned = sender.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned)
        event.Reset(); // lets the blocked sender finish, so that the test can end
    EXPECT_TRUE(returned) << "a send waited on the jammed descriptor";
    sender.get();

    EXPECT_FALSE(event.Wait(0)) << "the program's own bytes set nothing";
    SharedEvent::SetShared(service);
    EXPECT_TRUE(event.Wait(0));
    ::close(service);

    // Only a Unix stream socket is what an event shares.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_FALSE(SharedEvent::IsShareFd(pipeEnds[1]));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(UserMemoryTest, AProbeCoversTheWholeRangeAndLocksNothingOnFailure)
{
    std::array<uint8_t, 64> block{};
    std::array<uint8_t, 64> foreign{};
    Platform::Kernel::RegisterUserMemory(block.data(), block.size());
    struct Case {
        const char* name;
        void* start;
        ULONG length;
        NTSTATUS expected;
    };
    const Case cases[] = {
        {"the caller's block", block.data(), 64, STATUS_SUCCESS},
        {"a part of it", block.data() + 16, 16, STATUS_SUCCESS},
        {"running past its end", block.data() + 32, 64, STATUS_ACCESS_VIOLATION},
        {"memory that is not the caller's", foreign.data(), 16, STATUS_ACCESS_VIOLATION},
        {"null", nullptr, 16, STATUS_ACCESS_VIOLATION},
        {"empty", block.data(), 0, STATUS_ACCESS_VIOLATION},
    };
    for (const Case& c : cases) {
        PMDL mdl = IoAllocateMdl(c.start, c.length, FALSE, FALSE, nullptr);
        ASSERT_NE(mdl, nullptr);
        EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), c.expected) << c.name;
        PVOID mapped = MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE, NormalPagePriority);
        EXPECT_EQ(mapped, NT_SUCCESS(c.expected) ? c.start : nullptr) << c.name;
        if (NT_SUCCESS(c.expected))
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    Platform::Kernel::UnregisterUserMemory(block.data());
    PMDL mdl = IoAllocateMdl(block.data(), 16, FALSE, FALSE, nullptr);
    EXPECT_EQ(MmProbeAndLockPages(mdl, UserMode, IoWriteAccess), STATUS_ACCESS_VIOLATION) << "after it was given back";
    IoFreeMdl(mdl);
}

} // namespace
