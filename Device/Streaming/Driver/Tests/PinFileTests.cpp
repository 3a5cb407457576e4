// A pin as a user-mode program reaches it through device files: KsCreatePin on
// the MIDI filter's handle, its state by property, and overlapped stream
// requests over memory from VirtualAlloc, which complete in the order they
// were queued with what the driver wrote in the program's own headers; closing
// the pin's handle returns what it still holds.
#include "Device/Streaming/Driver/Tests/DriverTestBench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "Platform/KS/KsMusic.h"
#include "Platform/Testing/VirtualTime.h"
#include "Platform/Win32/DeviceFiles/DeviceFiles.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"

namespace {

using namespace std::chrono_literals;

const KSDATAFORMAT kMidi{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI,
                         KSDATAFORMAT_SPECIFIER_NONE};

// One overlapped stream request of the program's: its header, its event and its frame.
struct Queued {
    KSSTREAM_HEADER Header{};
    OVERLAPPED Overlapped{};
    uint8_t* Data = nullptr;
};

class PinFileTest : public DriverTest::DriverBench {
protected:
    UsbSim::Zq5100Options DeviceOptions() const override { return {.midiThru = true}; }
    void SetUp() override
    {
        DriverBench::SetUp();
        ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
        memory = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(memory, nullptr);
        // The MIDI filter is the one whose plain-MIDI capture pin (4) can be made.
        for (const std::string& path : Platform::Win32::ListInterfacePaths(KSCATEGORY_AUDIO)) {
            HANDLE opened = Passive([&] {
                return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            });
            if (opened == INVALID_HANDLE_VALUE)
                continue;
            if (Create(opened, 4, capture) == ERROR_SUCCESS && Create(opened, 0, render) == ERROR_SUCCESS) {
                filter = opened;
                break;
            }
            Close(capture);
            Close(opened);
        }
        ASSERT_NE(filter, INVALID_HANDLE_VALUE) << "no MIDI filter with both plain-MIDI pins";
    }
    void TearDown() override
    {
        for (Queued& request : requests)
            CloseHandle(request.Overlapped.hEvent);
        Close(render);
        Close(capture);
        Close(filter);
        if (memory != nullptr)
            VirtualFree(memory, 0, MEM_RELEASE);
        DriverBench::TearDown();
    }
    DWORD Create(HANDLE on, ULONG pinId, HANDLE& pin)
    {
        std::vector<uint8_t> connect(sizeof(KSPIN_CONNECT) + sizeof kMidi);
        KSPIN_CONNECT header{};
        header.PinId = pinId;
        header.Priority = {KSPRIORITY_NORMAL, 1};
        std::memcpy(connect.data(), &header, sizeof header);
        std::memcpy(connect.data() + sizeof header, &kMidi, sizeof kMidi);
        return Passive([&] {
            return KsCreatePin(on, reinterpret_cast<const KSPIN_CONNECT*>(connect.data()), GENERIC_READ | GENERIC_WRITE,
                               &pin);
        });
    }
    void Close(HANDLE& handle)
    {
        if (handle != INVALID_HANDLE_VALUE)
            Passive([&] { return CloseHandle(handle); });
        handle = INVALID_HANDLE_VALUE;
    }
    NTSTATUS Run(HANDLE pin)
    {
        KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET};
        KSSTATE state = KSSTATE_RUN;
        return Passive([&] {
            DWORD returned = 0;
            DeviceIoControl(pin, IOCTL_KS_PROPERTY, &property, sizeof property, &state, sizeof state, &returned,
                            nullptr);
            return Platform::Win32::LastDeviceStatus();
        });
    }
    // Queues request `index` on the pin, over 64 bytes of the program's memory; the call's status.
    NTSTATUS Queue(HANDLE pin, DWORD code, size_t index, const std::vector<uint8_t>& note = {})
    {
        return Passive([&] { return QueueHere(pin, code, index, note); });
    }
    // The same on the calling thread.
    NTSTATUS QueueHere(HANDLE pin, DWORD code, size_t index, const std::vector<uint8_t>& note = {})
    {
        Queued& request = requests[index];
        request.Data = memory + 64 * index;
        ULONG used = 0;
        if (!note.empty()) {
            const KSMUSICFORMAT header{0, static_cast<ULONG>(note.size())};
            std::memcpy(request.Data, &header, sizeof header);
            std::memcpy(request.Data + sizeof header, note.data(), note.size());
            used = static_cast<ULONG>(sizeof header + note.size());
        }
        request.Header = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, 64, used, request.Data, 0, 0};
        request.Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD returned = 0;
        const BOOL done = DeviceIoControl(pin, code, nullptr, 0, &request.Header, sizeof request.Header, &returned,
                                          &request.Overlapped);
        EXPECT_FALSE(done);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        return Platform::Win32::LastDeviceStatus();
    }
    // What a completed read holds after its KSMUSICFORMAT.
    std::vector<uint8_t> Note(const Queued& read)
    {
        KSMUSICFORMAT header{};
        std::memcpy(&header, read.Data, sizeof header);
        return {read.Data + sizeof header, read.Data + sizeof header + std::min<ULONG>(header.ByteCount, 8)};
    }
    void Pump(std::chrono::milliseconds time) { Platform::Testing::PumpVirtualTime(clock, time, [] { KeFlushQueuedDpcs(); }); }

    HANDLE filter = INVALID_HANDLE_VALUE;
    HANDLE render = INVALID_HANDLE_VALUE;
    HANDLE capture = INVALID_HANDLE_VALUE;
    uint8_t* memory = nullptr;
    Queued requests[6];
};

TEST_F(PinFileTest, StreamRequestsCompleteInOrderIntoTheProgramsHeadersAndACloseReturnsTheRest)
{
    for (size_t read = 0; read < 3; ++read)
        ASSERT_EQ(Queue(capture, IOCTL_KS_READ_STREAM, read), STATUS_PENDING);
    DWORD transferred = 0;
    EXPECT_FALSE(GetOverlappedResult(capture, &requests[0].Overlapped, &transferred, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    ASSERT_EQ(Run(capture), STATUS_SUCCESS);
    ASSERT_EQ(Run(render), STATUS_SUCCESS);
    Pump(2ms);
    // Two messages of different status bytes, queued at once.
    const std::vector<uint8_t> on{0x90, 0x40, 0x7F};
    const std::vector<uint8_t> off{0x80, 0x40, 0x00};
    ASSERT_EQ(Queue(render, IOCTL_KS_WRITE_STREAM, 3, on), STATUS_PENDING);
    ASSERT_EQ(Queue(render, IOCTL_KS_WRITE_STREAM, 4, off), STATUS_PENDING);
    Pump(30ms);

    for (size_t write = 3; write < 5; ++write) {
        EXPECT_TRUE(GetOverlappedResult(render, &requests[write].Overlapped, &transferred, FALSE)) << write;
        EXPECT_EQ(transferred, sizeof(KSSTREAM_HEADER));
    }
    for (size_t read = 0; read < 2; ++read) {
        ASSERT_EQ(WaitForSingleObject(requests[read].Overlapped.hEvent, 0), WAIT_OBJECT_0) << read;
        EXPECT_TRUE(GetOverlappedResult(capture, &requests[read].Overlapped, &transferred, FALSE)) << read;
        EXPECT_EQ(requests[read].Header.DataUsed, sizeof(KSMUSICFORMAT) + 3) << "the driver's count, in the program's header";
        EXPECT_EQ(Note(requests[read]), read == 0 ? on : off) << read;
    }
    EXPECT_FALSE(GetOverlappedResult(capture, &requests[2].Overlapped, &transferred, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE)) << "nothing more came";

    Close(capture);
    ASSERT_EQ(WaitForSingleObject(requests[2].Overlapped.hEvent, 0), WAIT_OBJECT_0) << "the close returned it";
    SetLastError(ERROR_SUCCESS);
    GetOverlappedResult(capture, &requests[2].Overlapped, &transferred, FALSE);
    EXPECT_NE(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(requests[2].Header.DataUsed, 0u) << "nothing in it";
}

// What one thread waits for in the driver is cancelled on its own, as the
// driver service cancels the request of a connection that goes: the reads it
// queued complete cancelled, with nothing in them, and one it waits for
// without an OVERLAPPED returns; another thread's read stays queued.
TEST_F(PinFileTest, WhatOneThreadWaitsForIsCancelledAlone)
{
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<void> aQueued, bQueued;
    std::thread a([&] {
        EXPECT_EQ(QueueHere(capture, IOCTL_KS_READ_STREAM, 0), STATUS_PENDING);
        EXPECT_EQ(QueueHere(capture, IOCTL_KS_READ_STREAM, 1), STATUS_PENDING);
        aQueued.set_value();
        released.wait();
    });
    std::thread b([&] {
        EXPECT_EQ(QueueHere(capture, IOCTL_KS_READ_STREAM, 2), STATUS_PENDING);
        bQueued.set_value();
        released.wait();
    });
    // A read without an OVERLAPPED: its thread waits in the driver until it ends.
    std::promise<NTSTATUS> waited;
    std::thread c([&] {
        KSSTREAM_HEADER header{sizeof header, 0, {0, 1, 1}, 0, 64, 0, memory + 64 * 5, 0, 0};
        DWORD returned = 0;
        DeviceIoControl(capture, IOCTL_KS_READ_STREAM, nullptr, 0, &header, sizeof header, &returned, nullptr);
        waited.set_value(Platform::Win32::LastDeviceStatus());
    });
    aQueued.get_future().wait();
    bQueued.get_future().wait();

    EXPECT_EQ(Platform::Win32::CancelLocalRequests(a.get_id()), 2u);
    DWORD transferred = 0;
    for (size_t read = 0; read < 2; ++read) {
        ASSERT_EQ(WaitForSingleObject(requests[read].Overlapped.hEvent, 0), WAIT_OBJECT_0) << read;
        EXPECT_FALSE(GetOverlappedResult(capture, &requests[read].Overlapped, &transferred, FALSE)) << read;
        EXPECT_EQ(static_cast<NTSTATUS>(requests[read].Overlapped.Internal), STATUS_CANCELLED) << read;
        EXPECT_EQ(requests[read].Header.DataUsed, 0u) << read;
    }
    EXPECT_EQ(Platform::Win32::CancelLocalRequests(a.get_id()), 0u) << "nothing of the thread's is left";
    EXPECT_FALSE(GetOverlappedResult(capture, &requests[2].Overlapped, &transferred, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE)) << "another thread's read was cancelled too";

    // The waiting thread's read is cancelled once it is in the driver.
    std::future<NTSTATUS> result = waited.get_future();
    for (int tries = 0; tries < 30000 && result.wait_for(0ms) != std::future_status::ready; ++tries)
        if (Platform::Win32::CancelLocalRequests(c.get_id()) == 0)
            result.wait_for(1ms);
    if (result.wait_for(0ms) != std::future_status::ready)
        Close(capture); // lets the thread go
    EXPECT_EQ(result.get(), STATUS_CANCELLED);
    release.set_value();
    a.join();
    b.join();
    c.join();
}

// What a stream request may not be is refused before anything is queued.
TEST_F(PinFileTest, AStreamRequestItsPinCannotTakeIsRefused)
{
    struct Case {
        const char* name;
        HANDLE pin;
        DWORD code;
        bool programMemory; // the frame is memory from VirtualAlloc
        bool overlapped;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"a frame not in the program's memory", render, IOCTL_KS_WRITE_STREAM, false, false,
         static_cast<NTSTATUS>(0xC0000005)},
        {"a read from an input pin", render, IOCTL_KS_READ_STREAM, true, false, STATUS_INVALID_DEVICE_REQUEST},
        {"a write to an output pin", capture, IOCTL_KS_WRITE_STREAM, true, false, STATUS_INVALID_DEVICE_REQUEST},
        {"a stream request on the filter", filter, IOCTL_KS_WRITE_STREAM, true, false, STATUS_INVALID_DEVICE_REQUEST},
    };
    std::vector<uint8_t> elsewhere(64, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KSSTREAM_HEADER header{sizeof header, 0, {0, 1, 1}, 0, 64, 0, c.programMemory ? memory : elsewhere.data(), 0, 0};
        const NTSTATUS status = Passive([&] {
            DWORD returned = 0;
            EXPECT_FALSE(DeviceIoControl(c.pin, c.code, nullptr, 0, &header, sizeof header, &returned, nullptr));
            return Platform::Win32::LastDeviceStatus();
        });
        EXPECT_EQ(status, c.status);
    }
    // Only stream requests may be overlapped.
    KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET};
    KSSTATE state{};
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(render, IOCTL_KS_PROPERTY, &property, sizeof property, &state, sizeof state, &returned,
                                 &overlapped));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(overlapped.hEvent);
}

} // namespace
