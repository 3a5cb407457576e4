// The MIDI control client as a program drives it through the control filter:
// hidden ports opened, a write sent to the simulated device, whose MIDI thru
// sends it back to a pending read, in both caller forms and in virtual time.
#include "Device/Streaming/Driver/Tests/ControlWireBench.h"
#include "Platform/KS/KsPendingRequests.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace ControlWire;
using namespace std::chrono_literals;

constexpr ULONG SetEvent_ = 2, OpenRender = 4, OpenCapture = 5, CloseCapture = 7, CloseAll = 8, RenderMask = 9,
                CaptureMask = 10, DataMaskItem = 11, ReadItem = 12, WriteItem = 13;

// Program memory below 2 GB (both caller forms can name it); only the first
// `own` bytes are the program's writable memory.
class LowMemory {
public:
    LowMemory(size_t bytes, size_t own) : bytes_(bytes)
    {
        void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        data_ = memory == MAP_FAILED ? nullptr : static_cast<uint8_t*>(memory);
        if (data_ != nullptr && own != 0)
            Platform::Kernel::RegisterUserMemory(data_, own);
        registered_ = own != 0;
    }
    ~LowMemory()
    {
        if (data_ == nullptr)
            return;
        if (registered_)
            Platform::Kernel::UnregisterUserMemory(data_);
        munmap(data_, bytes_);
    }
    uint8_t* Data() const { return data_; }

private:
    size_t bytes_;
    uint8_t* data_;
    bool registered_ = false;
};

class MidiControlThru : public ControlHandleBench, public testing::WithParamInterface<bool> {
protected:
    bool Is32() const override { return GetParam(); }
    UsbSim::Zq5100Options DeviceOptions() const override { return UsbSim::Zq5100Options{.midiThru = true}; }

    void SetUp() override
    {
        ControlHandleBench::SetUp();
        if (HasFatalFailure())
            return;
        // The product's first MIDI ports made hidden, as a configuration may ask.
        ASSERT_EQ(Passive([this] {
                      AudioDevice* audio = Context().GetAudioDevice();
                      MidiStreamerConfiguration layout;
                      if (!NT_SUCCESS(audio->GetMidiPortLayout(layout)) || layout.RenderGroupIDs.empty() ||
                          layout.CaptureGroupIDs.empty())
                          return E_FAIL;
                      layout.RenderGroupIDs[0] = -1;
                      layout.CaptureGroupIDs[0] = -100;
                      layout.ConfigurationID += 1000;
                      return audio->ApplyMidiConfiguration(layout);
                  }),
                  S_OK);
    }
    void TearDown() override
    {
        ControlHandleBench::TearDown();
        CloseHandle(event_);
    }

    void PutAddress(std::vector<uint8_t>& bytes, size_t offset, const void* address)
    {
        const auto value = reinterpret_cast<uintptr_t>(address);
        if (Is32())
            Put<uint32_t>(bytes, offset, uint32_t(value));
        else
            Put<uint64_t>(bytes, offset, value);
    }
    NTSTATUS SetPort(ULONG item, ULONG port) { return SetWord(SetMidiControl, item, port); }
    // A read of `size` bytes on the calling thread of a task of its own: it may wait.
    std::future<std::pair<NTSTATUS, std::vector<uint8_t>>> StartRead(ULONG port, const void* buffer, ULONG size)
    {
        auto request = Request(SetMidiControl, ReadItem, Get, 48);
        Put<ULONG>(request, 24, port);
        PutAddress(request, 32, buffer);
        Put<ULONG>(request, 40, size);
        return std::async(std::launch::async, [this, request] {
            std::vector<uint8_t> result(16, 0xCC);
            const NTSTATUS status = SendNow(request, result);
            return std::pair{status, result};
        });
    }
    NTSTATUS WriteBytes(ULONG port, const void* buffer, ULONG size)
    {
        std::vector<uint8_t> data(24, 0xEE);
        Put<ULONG>(data, 0, port);
        PutAddress(data, 8, buffer);
        Put<ULONG>(data, 16, size);
        return SendNow(Request(SetMidiControl, WriteItem, Set), data);
    }
    // Moves time until the task is done (at most a second).
    template <class T>
    bool PumpUntil(std::future<T>& task)
    {
        // Virtual time moves until the driver has completed what it held; the thread that asked
        // then returns in its own time, which a busy machine may put off past any number of turns.
        for (int ms = 0; ms < 1000 && Platform::Ks::HeldRequestCount() != 0 &&
                         task.wait_for(0ms) != std::future_status::ready;
             ++ms) {
            clock.Advance(1ms);
            DeviceTest::Settle();
        }
        if (Platform::Ks::HeldRequestCount() == 0)
            task.wait();
        return task.wait_for(0ms) == std::future_status::ready;
    }
    static void WaitQueued(size_t count)
    {
        while (Platform::Ks::PendingRequestCount() != count)
            std::this_thread::yield();
    }

    HANDLE event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
};

TEST_P(MidiControlThru, AWriteComesBackThroughTheThruToAPendingRead)
{
    ASSERT_GE(GetWord(SetMidiControl, 0), 1u);
    auto payload = HandlePayload(event_);
    ASSERT_EQ(Send(Request(SetMidiControl, SetEvent_, Set), payload).Status, Success);
    ASSERT_EQ(SetPort(OpenRender, 0), Success);
    ASSERT_EQ(SetPort(OpenCapture, 0), Success);
    EXPECT_EQ(SetPort(OpenCapture, 0), Unsuccessful) << "a port is opened once";
    EXPECT_EQ(SetPort(OpenRender, 31), Unsuccessful) << "no such hidden port";
    EXPECT_EQ(GetWord(SetMidiControl, RenderMask), 1u);
    EXPECT_EQ(GetWord(SetMidiControl, CaptureMask), 1u);
    EXPECT_EQ(GetWord(SetMidiControl, DataMaskItem), 0u);

    // The read asks for 10000 bytes of which only 4096 are the program's:
    // it is cut to 4096 before anything is locked, so it is taken.
    LowMemory readBuffer(10000, 4096);
    ASSERT_NE(readBuffer.Data(), nullptr);
    auto read = StartRead(0, readBuffer.Data(), 10000);
    WaitQueued(1);

    LowMemory writeBuffer(64, 64);
    const uint8_t note[3] = {0x90, 0x3C, 0x64};
    std::memcpy(writeBuffer.Data(), note, 3);
    ASSERT_EQ(WriteBytes(0, writeBuffer.Data(), 3), Success);
    ASSERT_TRUE(PumpUntil(read)) << "the note never came back";
    const auto [status, result] = read.get();
    ASSERT_EQ(status, Success);
    EXPECT_EQ(At<ULONG>(result, 8), 3u) << "bytes read";
    EXPECT_EQ(At<ULONG>(result, 12), 1u) << "a whole message";
    EXPECT_EQ(std::vector<uint8_t>(readBuffer.Data(), readBuffer.Data() + 3), std::vector<uint8_t>(note, note + 3));
    // The device got the note; the program got its buffer back and the event.
    const std::vector<uint8_t> sent = simulated->MidiReceived();
    EXPECT_NE(std::search(sent.begin(), sent.end(), note, note + 3), sent.end());
    for (int ms = 0; ms < 100 && writeBuffer.Data()[0] == 0x90; ++ms) {
        clock.Advance(1ms);
        DeviceTest::Settle();
    }
    EXPECT_EQ(writeBuffer.Data()[0], uint8_t(~0x90)) << "a finished write inverts its first byte";
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);

    // Writes of nothing, or from memory that is not the program's, touch nothing.
    writeBuffer.Data()[0] = 0x90;
    EXPECT_EQ(WriteBytes(0, writeBuffer.Data(), 0), Success);
    EXPECT_EQ(writeBuffer.Data()[0], 0x90);
    LowMemory foreign(64, 0);
    foreign.Data()[0] = 0x90;
    EXPECT_EQ(WriteBytes(0, foreign.Data(), 3), Unsuccessful);
    EXPECT_EQ(foreign.Data()[0], 0x90);
    EXPECT_EQ(WriteBytes(5, writeBuffer.Data(), 3), Unsuccessful) << "a port that is not open";

    // Closing a port with a read waiting ends the read with no bytes.
    auto waiting = StartRead(0, readBuffer.Data(), 16);
    WaitQueued(1);
    while (waiting.wait_for(0ms) != std::future_status::ready) {
        EXPECT_EQ(SetPort(CloseCapture, 0), Success);
        std::this_thread::yield();
        if (waiting.wait_for(0ms) != std::future_status::ready && GetWord(SetMidiControl, CaptureMask) == 0) {
            ASSERT_EQ(SetPort(OpenCapture, 0), Success); // closed before the read was queued: again
        }
    }
    const auto [closedStatus, closedResult] = waiting.get();
    if (closedStatus == Success) {
        EXPECT_EQ(At<ULONG>(closedResult, 8), 0u);
    }
    std::vector<uint8_t> ignored(4, 0);
    EXPECT_EQ(Send(Request(SetMidiControl, CloseAll, Set), ignored).Status, Success);
    EXPECT_EQ(GetWord(SetMidiControl, RenderMask), 0u);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1) << "the data event stays until cleared";
    EXPECT_EQ(Send(Request(SetMidiControl, 3, Set), ignored).Status, Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
}

// The device is removed while a program's read waits on its handle: the
// removal cancels the read, so neither the program nor the removal waits for
// data that will never come, and the handle fails what it is sent afterwards.
TEST_P(MidiControlThru, ARemovalEndsAReadWaitingOnTheHandle)
{
    ASSERT_EQ(SetPort(OpenCapture, 0), Success);
    LowMemory readBuffer(4096, 4096);
    ASSERT_NE(readBuffer.Data(), nullptr);
    auto read = StartRead(0, readBuffer.Data(), 16);
    WaitQueued(1);

    Passive([this] {
        host->Remove(device);
        return 0;
    });
    ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read still waits after the removal";
    const auto [status, result] = read.get();
    if (status == Success) {
        EXPECT_EQ(At<ULONG>(result, 8), 0u) << "no bytes came";
    }
    EXPECT_EQ(Platform::Ks::PendingRequestCount(), 0u);
    std::vector<uint8_t> data(4, 0);
    EXPECT_EQ(SendNow(Request(SetMidiControl, CaptureMask, Get), data), static_cast<NTSTATUS>(0xC00002B6u));
}

INSTANTIATE_TEST_SUITE_P(CallerForms, MidiControlThru, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Caller32" : "Caller64"; });

} // namespace
