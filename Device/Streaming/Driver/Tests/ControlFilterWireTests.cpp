// The control filter as a user-mode program sees it: every request goes
// through CreateFileA / DeviceIoControl / CloseHandle, in both the 64-bit and
// the 32-bit caller form. The set identifiers, item ids, sizes and payload
// offsets below are this test's own, written from the wire contract, so that
// a change of the driver's layouts shows up here instead of being followed.
#include "Device/Streaming/Driver/Tests/ControlWireBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace ControlWire;
class ControlFilterWire : public ControlHandleBench, public testing::WithParamInterface<bool> {
protected:
    bool Is32() const override { return GetParam(); }
};

struct Item {
    const GUID* Set;
    ULONG Id;
    ULONG Flags;
    size_t MinRequest;
    size_t MinData;
};

// Every item of the sets, with its direction(s) and minimum sizes.
const Item kItems[] = {
    {&SetDriverControl, 0, Get, 24, 344},    {&SetDriverControl, 1, Get, 24, 36},
    {&SetDriverControl, 2, Set, 24, 4},      {&SetDriverControl, 4, Get, 24, 4},
    {&SetDriverControl, 4, Set, 24, 4},      {&SetDriverControl, 5, Get, 24, 4},
    {&SetDriverControl, 5, Set, 24, 4},      {&SetDriverControl, 7, Set, 24, 8},
    {&SetDriverControl, 8, Set, 24, 4},      {&SetDriverControl, 9, Get, 24, 4},
    {&SetDriverControl, 10, Get, 24, 4},     {&SetDriverControl, 11, Set, 24, 4},
    {&SetDriverControl, 12, Get, 24, 12},    {&SetDriverControl, 12, Set, 24, 12},
    {&SetDriverControl, 13, Get, 32, 16},    {&SetDriverControl, 14, Get, 24, 16},
    {&SetDriverControl, 15, Get, 32, 12},    {&SetDriverControl, 16, Set, 24, 4},
    {&SetDriverControl, 17, Get, 24, 4},     {&SetDriverControl, 18, Get, 24, 4},
    {&SetDriverControl, 19, Get, 24, 1024},  {&SetDriverControl, 20, Get, 24, 4},
    {&SetDriverControl, 21, Get, 24, 32784}, {&SetDriverControl, 21, Set, 24, 32784},
    {&SetDriverControl, 22, Get, 24, 256},   {&SetDriverControl, 23, Get, 24, 256},
    {&SetDriverControl, 24, Get, 24, 4},     {&SetDriverControl, 24, Set, 24, 4},
    {&SetDeviceRequest, 0, Get, 96, 128},    {&SetDeviceRequest, 0, Set, 96, 128},
    {&SetAsioStream, 0, Get, 24, 580},       {&SetAsioStream, 0, Set, 24, 580},
    {&SetAsioStream, 1, Get, 24, 4},         {&SetAsioStream, 2, Get, 24, 4},
    {&SetAsioStream, 2, Set, 24, 4},         {&SetAsioStream, 3, Set, 24, 260},
    {&SetAsioStream, 4, Set, 24, 260},       {&SetAsioStream, 5, Set, 24, 16},
    {&SetAsioStream, 6, Set, 24, 4},         {&SetAsioStream, 7, Set, 24, 4},
    {&SetAsioStream, 8, Set, 24, 4},         {&SetAsioStream, 9, Set, 24, 4},
    {&SetAsioStream, 10, Set, 24, 4},        {&SetAsioStream, 11, Set, 24, 4},
    {&SetAsioStream, 12, Get, 24, 4},        {&SetAsioStream, 13, Get, 24, 24},
    {&SetAsioStream, 14, Set, 24, 4},
    {&SetAsioStream, 15, Get, 24, 16},       {&SetAsioStream, 16, Get, 32, 132},      {&SetAsioStream, 17, Get, 32, 132},
    {&SetAsioStream, 18, Set, 24, 4},        {&SetAsioStream, 19, Get, 24, 8},
    {&SetAsioStream, 20, Get, 24, 16},
    {&SetMidiControl, 0, Get, 24, 4},        {&SetMidiControl, 1, Get, 24, 4},
    {&SetMidiControl, 2, Set, 24, 8},        {&SetMidiControl, 3, Set, 24, 4},
    {&SetMidiControl, 4, Set, 24, 4},        {&SetMidiControl, 5, Set, 24, 4},
    {&SetMidiControl, 6, Set, 24, 4},        {&SetMidiControl, 7, Set, 24, 4},
    {&SetMidiControl, 8, Set, 24, 4},        {&SetMidiControl, 9, Get, 24, 4},
    {&SetMidiControl, 10, Get, 24, 4},       {&SetMidiControl, 11, Get, 24, 4},
    {&SetMidiControl, 12, Get, 48, 16},      {&SetMidiControl, 13, Set, 24, 24},
    {&SetMidiControl, 14, Get, 32, 132},     {&SetMidiControl, 15, Get, 32, 132},
    {&SetMidiControl, 16, Get, 32, 140},     {&SetMidiControl, 17, Get, 32, 140},
};

TEST_P(ControlFilterWire, ShortRequestsAndBuffersAreRefusedBeforeAnyHandler)
{
    for (const Item& item : kItems) {
        SCOPED_TRACE(testing::Message() << "item " << item.Id << " flags " << item.Flags);
        // No buffer: the size the item wants comes back.
        std::vector<uint8_t> none;
        Answer answer = Send(Request(*item.Set, item.Id, item.Flags, item.MinRequest), none);
        EXPECT_EQ(answer.Status, BufferOverflow);
        EXPECT_EQ(answer.Returned, item.MinData);
        // A buffer one byte short is not touched.
        std::vector<uint8_t> shortData(item.MinData - 1, 0xA5);
        EXPECT_EQ(Send(Request(*item.Set, item.Id, item.Flags, item.MinRequest), shortData).Status, BufferTooSmall);
        EXPECT_EQ(std::count(shortData.begin(), shortData.end(), 0xA5), long(shortData.size()));
        // A request block shorter than the item's layout (indexed items, device requests).
        if (item.MinRequest > 24) {
            std::vector<uint8_t> data(item.MinData, 0xA5);
            EXPECT_EQ(Send(Request(*item.Set, item.Id, item.Flags, item.MinRequest - 8), data).Status, InvalidBufferSize);
            EXPECT_EQ(std::count(data.begin(), data.end(), 0xA5), long(data.size()));
        }
    }
    // A 64-bit program's buffer list is 516 bytes: the 32-bit form's 260 is short for it.
    std::vector<uint8_t> list(515, 0);
    EXPECT_EQ(Send(Request(SetAsioStream, 3, Set), list).Status, Is32() ? Success : BufferTooSmall);
    // Ids that are not in the sets.
    const std::pair<const GUID*, ULONG> missing[] = {
        {&SetDriverControl, 3}, {&SetDriverControl, 6}, {&SetDriverControl, 25}, {&SetAsioStream, 21}, {&SetMidiControl, 18}};
    for (const auto& [set, id] : missing) {
        std::vector<uint8_t> data(4, 0);
        EXPECT_EQ(Send(Request(*set, id, Get), data).Status, NotFound) << id;
    }
}

TEST_P(ControlFilterWire, DeviceInfoAndVersionHaveTheirLayouts)
{
    std::vector<uint8_t> info(344, 0xCC);
    const Answer answer = Send(Request(SetDriverControl, 0, Get), info);
    ASSERT_EQ(answer.Status, Success);
    EXPECT_EQ(answer.Returned, 344u);
    const ULONG capture = At<ULONG>(info, 0);
    const ULONG render = At<ULONG>(info, 4);
    EXPECT_GT(capture, 0u);
    EXPECT_GT(render, 0u);
    EXPECT_EQ(At<ULONG>(info, 8), 0x8001u); // the simulated unit's product id
    EXPECT_EQ(At<ULONG>(info, 12), 1u);
    EXPECT_EQ(At<ULONG>(info, 16), 512u);
    const char* name = reinterpret_cast<const char*>(info.data() + 20);
    EXPECT_GT(strnlen(name, 32), 0u);
    EXPECT_LT(strnlen(name, 32), 32u);
    EXPECT_EQ(At<ULONG>(info, 340), 96u);
    // Type codes past the channel count keep what the caller sent.
    if (capture < 36) {
        EXPECT_EQ(At<ULONG>(info, 52 + 4 * capture), 0xCCCCCCCCu);
    }
    if (render < 36) {
        EXPECT_EQ(At<ULONG>(info, 196 + 4 * render), 0xCCCCCCCCu);
    }

    std::vector<uint8_t> version(36, 0xCC);
    ASSERT_EQ(Send(Request(SetDriverControl, 1, Get), version).Status, Success);
    EXPECT_EQ(At<ULONGLONG>(version, 0), 7u);
    EXPECT_EQ(At<ULONG>(version, 8), 0u);
    EXPECT_EQ(At<ULONGLONG>(version, 12), 3504u);
}

TEST_P(ControlFilterWire, RatesAndRateEntries)
{
    std::vector<uint8_t> rateInfo(16, 0);
    ASSERT_EQ(Send(Request(SetDriverControl, 14, Get), rateInfo).Status, Success);
    const ULONG listId = At<ULONG>(rateInfo, 0);
    const ULONG count = At<ULONG>(rateInfo, 4);
    ASSERT_GE(count, 1u);
    EXPECT_LT(At<ULONG>(rateInfo, 8), count);

    std::vector<ULONG> rates;
    for (ULONG index = 0; index <= count; ++index) {
        auto request = Request(SetDriverControl, 15, Get, 32);
        Put<ULONG>(request, 24, index);
        Put<ULONG>(request, 28, 0xDEADBEEF); // ignored
        std::vector<uint8_t> entry(12, 0);
        const Answer answer = Send(request, entry);
        if (index == count) {
            EXPECT_EQ(answer.Status, Unsuccessful);
            break;
        }
        ASSERT_EQ(answer.Status, Success);
        EXPECT_EQ(At<ULONG>(entry, 0), listId);
        EXPECT_EQ(At<ULONG>(entry, 4), index);
        rates.push_back(At<ULONG>(entry, 8));
    }
    const ULONG current = GetWord(SetDriverControl, 4);
    EXPECT_NE(std::find(rates.begin(), rates.end(), current), rates.end());

    // A rate outside the list fails and raises the control event.
    EXPECT_EQ(SetWord(SetDriverControl, 4, 12345), Unsuccessful);
    EXPECT_EQ(GetWord(SetDriverControl, 4), current);
    // Every listed rate the idle device can use is taken.
    for (ULONG rate : rates) {
        EXPECT_EQ(SetWord(SetDriverControl, 4, rate), Success) << rate;
        EXPECT_EQ(GetWord(SetDriverControl, 4), rate);
    }
}

TEST_P(ControlFilterWire, NotificationEventRegistrationAndClose)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    auto payload = HandlePayload(event);
    EXPECT_EQ(Send(Request(SetDriverControl, 7, Set), payload).Status, Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);
    // A second registration without a clear fails; the first stays.
    HANDLE other = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto otherPayload = HandlePayload(other);
    EXPECT_EQ(Send(Request(SetDriverControl, 7, Set), otherPayload).Status, Unsuccessful);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);

    // The device signals the registered event.
    Passive([this] {
        Context().SignalClientEvents();
        return 0;
    });
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_TIMEOUT);

    std::vector<uint8_t> ignored(4, 0);
    EXPECT_EQ(Send(Request(SetDriverControl, 8, Set), ignored).Status, Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);

    // A bad handle fails with the reference's status and blocks until a clear.
    std::vector<uint8_t> bad = HandlePayload(reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0)));
    EXPECT_EQ(Send(Request(SetDriverControl, 7, Set), bad).Status, InvalidHandle);
    EXPECT_EQ(Send(Request(SetDriverControl, 7, Set), payload).Status, Unsuccessful);
    EXPECT_EQ(Send(Request(SetDriverControl, 8, Set), ignored).Status, Success);

    // A handle closed with its event still registered lets the event go.
    EXPECT_EQ(Send(Request(SetDriverControl, 7, Set), otherPayload).Status, Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);
    Close(handle);
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    CloseHandle(event);
    CloseHandle(other);
}

TEST_P(ControlFilterWire, BufferSizeChangesFlagEveryHandle)
{
    HANDLE second = OpenControl();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> sizes(16, 0);
    ASSERT_EQ(Send(Request(SetAsioStream, 20, Get), sizes).Status, Success);
    const ULONG minimum = At<ULONG>(sizes, 0);
    const ULONG maximum = At<ULONG>(sizes, 4);
    ASSERT_GT(maximum, minimum);
    EXPECT_EQ(At<ULONG>(sizes, 8), GetWord(SetDriverControl, 5));

    EXPECT_EQ(SetWord(SetDriverControl, 5, maximum + 1), Unsuccessful);
    EXPECT_EQ(SetWord(SetDriverControl, 5, 0), Unsuccessful);
    const ULONG wanted = GetWord(SetDriverControl, 5) == maximum ? minimum : maximum;
    EXPECT_EQ(SetWord(SetDriverControl, 5, wanted, second), Success);
    EXPECT_EQ(GetWord(SetDriverControl, 5), wanted);
    // Both handles see the change once.
    EXPECT_EQ(GetWord(SetAsioStream, 12), 0x10u);
    EXPECT_EQ(GetWord(SetAsioStream, 12), 0u);
    std::vector<uint8_t> flags(4, 0);
    ASSERT_EQ(Send(second, Request(SetAsioStream, 12, Get), flags).Status, Success);
    EXPECT_EQ(At<ULONG>(flags, 0), 0x10u);
    Close(second);
}

// A driver loaded again starts as a newly mapped image would: the driver-wide
// buffer size and rate the clients of the earlier load asked for are gone.
TEST_P(ControlFilterWire, ADriverLoadedAgainForgetsTheSizeAndRateClientsAskedFor)
{
    constexpr ULONG InitialFrames = 512;
    constexpr ULONG InitialRate = 44100;
    std::vector<uint8_t> sizes(16, 0);
    ASSERT_EQ(Send(Request(SetAsioStream, 20, Get), sizes).Status, Success);
    const ULONG frames = At<ULONG>(sizes, 0) != InitialFrames ? At<ULONG>(sizes, 0) : At<ULONG>(sizes, 4);
    ASSERT_EQ(SetWord(SetDriverControl, 5, frames), Success);
    ASSERT_EQ(SetWord(SetDriverControl, 4, 48000), Success);
    ASSERT_EQ(DeviceContext::GetDriverSampleRate(), 48000u);

    Close(handle);
    handle = INVALID_HANDLE_VALUE;
    Passive([this] {
        host.reset();
        return 0;
    });
    host = std::make_unique<Platform::Ks::DriverHost>(DriverEntry, DeviceTest::kDriverKey);
    ASSERT_EQ(host->Load(), STATUS_SUCCESS);
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    handle = OpenControl();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetWord(SetDriverControl, 5), InitialFrames);
    EXPECT_EQ(DeviceContext::GetDriverSampleRate(), InitialRate);
}

TEST_P(ControlFilterWire, DeviceRequestLengthsAreBoundedByTheTransferBuffer)
{
    auto request = Request(SetDeviceRequest, 0, Get, 96);
    Put<ULONG>(request, 24, 0x1000);
    Put<uint8_t>(request, 28, 0x81);
    Put<ULONG>(request, 36, 129);
    std::vector<uint8_t> data(128, 0x5A);
    EXPECT_NE(Send(request, data).Status, Success);
    EXPECT_EQ(std::count(data.begin(), data.end(), 0x5A), 128);
    // Without its marker the request is refused.
    Put<ULONG>(request, 24, 0x0FFF);
    Put<ULONG>(request, 36, 4);
    EXPECT_EQ(Send(request, data).Status, Unsuccessful);
}

TEST_P(ControlFilterWire, ClockInfoAndClockSources)
{
    std::vector<uint8_t> clock(12, 0);
    ASSERT_EQ(Send(Request(SetDriverControl, 12, Get), clock).Status, Success);
    EXPECT_EQ(At<ULONG>(clock, 0), 0u);
    EXPECT_EQ(At<ULONG>(clock, 4), 1u);
    EXPECT_EQ(At<ULONG>(clock, 8), 0u);
    // A stale list identifier: success, nothing changes.
    Put<ULONG>(clock, 0, 7);
    Put<ULONG>(clock, 8, 1);
    EXPECT_EQ(Send(Request(SetDriverControl, 12, Set), clock).Status, Success);
    // The device's list, a source it does not have.
    Put<ULONG>(clock, 0, 0);
    EXPECT_NE(Send(Request(SetDriverControl, 12, Set), clock).Status, Success);

    std::vector<uint8_t> list(580, 0);
    ASSERT_EQ(Send(Request(SetAsioStream, 0, Get), list).Status, Success);
    EXPECT_EQ(At<ULONG>(list, 0), 1u);
    EXPECT_EQ(At<LONG>(list, 4), 0);
    EXPECT_EQ(At<LONG>(list, 16), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(list.data() + 20), "Internal");
}

TEST_P(ControlFilterWire, SamplePositionOfAClientThatDoesNotRunIsZeroWithTheTime)
{
    std::vector<uint8_t> first(16, 0xCC);
    ASSERT_EQ(Send(Request(SetAsioStream, 15, Get), first).Status, Success);
    EXPECT_EQ(At<uint64_t>(first, 0), 0u);
    clock.Advance(std::chrono::milliseconds(5));
    std::vector<uint8_t> second(16, 0xCC);
    ASSERT_EQ(Send(Request(SetAsioStream, 15, Get), second).Status, Success);
    // Nanoseconds of the clock (requests waiting on the bus may move it further).
    EXPECT_GE(At<uint64_t>(second, 8) - At<uint64_t>(first, 8), 5000000u);
    EXPECT_LT(At<uint64_t>(second, 8) - At<uint64_t>(first, 8), 1000000000u);
}

TEST_P(ControlFilterWire, ChannelInfoNamesAndGroups)
{
    std::vector<uint8_t> info(344, 0);
    ASSERT_EQ(Send(Request(SetDriverControl, 0, Get), info).Status, Success);
    const ULONG capture = At<ULONG>(info, 0);
    ULONG expectedGroup = 0;
    for (ULONG index = 0; index <= capture && index < 36; ++index) {
        auto request = Request(SetAsioStream, 16, Get, 32);
        Put<ULONG>(request, 24, index);
        std::vector<uint8_t> channel(132, 0xFF);
        const Answer answer = Send(request, channel);
        if (index == capture) {
            EXPECT_EQ(answer.Status, Unsuccessful);
            break;
        }
        ASSERT_EQ(answer.Status, Success);
        if (index > 0 && At<ULONG>(info, 52 + 4 * index) != At<ULONG>(info, 52 + 4 * (index - 1)))
            ++expectedGroup;
        EXPECT_EQ(At<ULONG>(channel, 128), expectedGroup) << index;
        EXPECT_NE(At<char16_t>(channel, 0), u'\0');
        EXPECT_EQ(At<uint64_t>(channel, 120), 0u) << "name field zero-filled";
    }
}

TEST_P(ControlFilterWire, HiddenMidiPortsAreListedByIndex)
{
    for (ULONG countItem : {0u, 1u}) {
        const ULONG infoItem = countItem == 0 ? 14 : 15;
        const ULONG count = GetWord(SetMidiControl, countItem);
        ULONG listed = 0;
        for (; listed < 64; ++listed) {
            auto request = Request(SetMidiControl, infoItem, Get, 32);
            Put<ULONG>(request, 24, listed);
            std::vector<uint8_t> port(132, 0xFF);
            if (Send(request, port).Status != Success)
                break;
            EXPECT_LT(At<LONG>(port, 128), 0) << "only hidden ports are listed";
            EXPECT_EQ(At<uint64_t>(port, 120), 0u) << "name field zero-filled";
        }
        // The capture list also names the spy ports, which the count leaves out.
        if (countItem == 0)
            EXPECT_EQ(listed, count);
        else
            EXPECT_GE(listed, count);
    }
}

TEST_P(ControlFilterWire, AnEnabledControlEventIsSetOnARateChangeAndGoesWithItsHandle)
{
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The program's KSEVENTDATA: the notification type, then the event handle in the caller's width.
    const auto eventData = [&](HANDLE named, ULONG type = 1) {
        std::vector<uint8_t> data(Is32() ? 16 : 32, 0);
        Put<ULONG>(data, 0, type);
        const auto value = reinterpret_cast<uintptr_t>(named);
        if (Is32())
            Put<uint32_t>(data, 8, static_cast<uint32_t>(value));
        else
            Put<uint64_t>(data, 8, value);
        return data;
    };
    const auto call = [&](HANDLE h, DWORD code, std::vector<uint8_t> in, std::vector<uint8_t> out) {
        return Passive([&] {
            DWORD returned = 0;
            DeviceIoControl(h, code, in.data(), DWORD(in.size()), out.empty() ? nullptr : out.data(), DWORD(out.size()),
                            &returned, nullptr);
            return Platform::Win32::LastDeviceStatus();
        });
    };
    const std::vector<uint8_t> rateEvent = Request(SetDriverControl, 0, 1);

    struct Refused {
        const char* name;
        std::vector<uint8_t> request;
        std::vector<uint8_t> data;
        NTSTATUS expected;
    };
    const Refused refusals[] = {
        {"an event object where a handle belongs", rateEvent, eventData(event, 4), static_cast<NTSTATUS>(0xC000000Du)},
        {"data too short for the handle", rateEvent, std::vector<uint8_t>(8, 0), BufferTooSmall},
        {"an event the filter does not have", Request(SetDriverControl, 5, 1), eventData(event), NotFound},
        {"a handle that names nothing", rateEvent, eventData(reinterpret_cast<HANDLE>(uintptr_t(0x7FFF0))), InvalidHandle},
    };
    for (const Refused& r : refusals)
        EXPECT_EQ(call(handle, IOCTL_KS_ENABLE_EVENT, r.request, r.data), r.expected) << r.name;
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);

    ASSERT_EQ(call(handle, IOCTL_KS_ENABLE_EVENT, rateEvent, eventData(event)), Success);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);
    // Another program changes the rate: this one's event is set.
    HANDLE other = OpenControl();
    const ULONG rate = GetWord(SetDriverControl, 4);
    EXPECT_EQ(SetWord(SetDriverControl, 4, rate == 48000 ? 44100 : 48000, other), Success);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    EXPECT_EQ(call(handle, IOCTL_KS_DISABLE_EVENT, eventData(event), {}), Success);
    EXPECT_EQ(call(handle, IOCTL_KS_DISABLE_EVENT, eventData(event), {}), Unsuccessful) << "disabled once only";
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);

    // A handle closed with its event enabled lets the event go.
    ASSERT_EQ(call(other, IOCTL_KS_ENABLE_EVENT, rateEvent, eventData(event)), Success);
    Close(other);
    EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
    CloseHandle(event);
}

// A program opens and closes a handle while the pool has no memory for one allocation after
// another: an open refused half way leaves nothing behind, and a close always reaches the
// driver, which takes the handle out of the device's list before its filter is freed. The
// events the device raises next (as a stream stops) reach only the handles still open.
TEST_P(ControlFilterWire, AHandleOpenedOrClosedWhileThePoolRunsOutLeavesTheDevicesListWhole)
{
    const std::string path = ControlPath();
    for (uint64_t n = 1;; ++n) {
        SCOPED_TRACE("pool allocation " + std::to_string(n));
        uint64_t failures = 0;
        {
            Platform::Kernel::ScopedPoolFailure fail(Platform::Kernel::PoolFailureRule::Nth(n));
            HANDLE opened = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (opened != INVALID_HANDLE_VALUE)
                CloseHandle(opened);
            failures = fail.Failures();
        }
        Context().RaiseControlEvent(SetDriverControl, 0);
        EXPECT_EQ(Context().GetOpenFilterCount(), 1) << "the bench's handle alone";
        if (failures == 0 || HasFailure())
            break;
    }
}

// The host closes filters still open when the device is removed or the driver
// unloaded. The program's handles outlive them: their requests fail with a
// clear status, what they had enabled or registered is released with the
// filter, and closing them afterwards touches nothing that was freed.
TEST_P(ControlFilterWire, AHandleOpenWhenItsDeviceGoesFailsItsRequestsAndClosesCleanly)
{
    constexpr NTSTATUS DeviceRemoved = static_cast<NTSTATUS>(0xC00002B6u);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    struct Removal {
        const char* name;
        std::function<void()> remove;
    };
    const Removal removals[] = {
        {"orderly removal", [this] { Passive([this] { host->Remove(device); return 0; }); }},
        {"driver unloaded", [this] { Passive([this] { host.reset(); return 0; }); }},
    };
    for (const Removal& removal : removals) {
        SCOPED_TRACE(removal.name);
        if (handle == INVALID_HANDLE_VALUE) {
            ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
            handle = OpenControl();
            ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        }
        // A registered notification event keeps a reference until the filter closes.
        auto payload = HandlePayload(event);
        ASSERT_EQ(Send(Request(SetDriverControl, 7, Set), payload).Status, Success);
        ASSERT_EQ(Platform::Kernel::OutstandingObjectReferences(), 1);

        removal.remove();
        EXPECT_EQ(Platform::Kernel::OutstandingObjectReferences(), 0);
        const auto [ok, status, error] = Passive([this] {
            std::vector<uint8_t> request = Request(SetDriverControl, 4, Get);
            std::vector<uint8_t> data(4, 0);
            DWORD returned = 0;
            const BOOL ok = DeviceIoControl(handle, IOCTL_KS_PROPERTY, request.data(), DWORD(request.size()), data.data(),
                                            DWORD(data.size()), &returned, nullptr);
            return std::tuple{ok, Platform::Win32::LastDeviceStatus(), GetLastError()};
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(status, DeviceRemoved);
        EXPECT_EQ(error, DWORD(ERROR_DEVICE_REMOVED));
        Close(handle);
        handle = INVALID_HANDLE_VALUE;
    }
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(CallerForms, ControlFilterWire, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Caller32" : "Caller64"; });

} // namespace
