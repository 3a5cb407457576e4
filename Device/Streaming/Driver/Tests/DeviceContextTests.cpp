/*
 * Drives the device context through Plug and Play, power, removal, notification and unload
 * requests from the simulated host, and checks what it reports afterwards. Tests plug the
 * simulated device in through the shared bench, then compare the context's current and previous
 * state, the audio device's started flag and the published interface lists. Requests that may wait
 * for the bus go through Passive, so that virtual time moves while they wait. Other calls are made
 * on the test's own thread, some raised to dispatch level to force the context to defer its work.
 * Deferred work has to be let through before its effects are checked.
 */
#include "Device/Streaming/Driver/DeviceContext.h"

#include "Device/Streaming/Driver/Tests/DriverTestBench.h"
#include "Platform/KS/KsAudio.h"
#include "Platform/Testing/WorkQueueBlocker.h"

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

using DriverTest::DriverBench;
using DriverTest::FakeControlClient;

class DeviceContextTest : public DriverBench {};

// The audio filters, then the MIDI filter that pairs the device's two MIDI ports.
const std::vector<std::u16string> kRenderFilters = {u"MULTICHANNELO", u"LINE12O", u"LINE34O", u"ZQ5100"};
// Compared as whole vectors, so the order of publication counts as well as the names.
const std::vector<std::u16string> kCaptureFilters = {u"MULTICHANNELI", u"LINE12I", u"LINE34I", u"ZQ5100"};

// Takes one device through stop, remove and power requests in a single run, then unplugs it and
// compares pool use with the start.
TEST_F(DeviceContextTest, PlugAndPlayWalksItsStatesAndLeavesNothingBehind)
{
    // Taken after the driver is loaded but before the device exists, so the comparison at the end
    // covers only what plugging in, the steps and unplugging allocate.
    const Platform::Kernel::PoolSnapshot before = Platform::Kernel::TakePoolSnapshot();
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    EXPECT_EQ(context.GetState(), Started);
    EXPECT_TRUE(context.IsDeviceReady());
    EXPECT_EQ(References(KSCATEGORY_RENDER), kRenderFilters);
    EXPECT_EQ(References(KSCATEGORY_CAPTURE), kCaptureFilters);
    DEVICE_CAPABILITIES capabilities;
    EXPECT_EQ(host->QueryCapabilities(device, capabilities), STATUS_SUCCESS);
    EXPECT_TRUE(capabilities.SurpriseRemovalOK);

    using Host = Platform::Ks::DriverHost;
    // What one request must leave behind. The last two flags are separate because they can differ:
    // power down stops the audio device but keeps its interfaces published, while a stop ends
    // both.
    struct Step {
        const char* name;
        std::function<void(Host&, PKSDEVICE)> request;
        LONG state;
        LONG previous;
        bool deviceStarted;
        bool published;
    };
    // The order matters, since each step starts from the state the one before it left. The
    // previous state is not simply the last value: query stop gives StopPending after Started, and
    // cancelling it gives Started with Started as previous, whereas cancelling a remove leaves
    // RemovePending as previous.
    const Step steps[] = {
        {"query stop", [](Host& h, PKSDEVICE d) { h.QueryStop(d); }, StopPending, Started, true, true},
        {"cancel stop", [](Host& h, PKSDEVICE d) { h.CancelStop(d); }, Started, Started, true, true},
        {"cancel stop without a query", [](Host& h, PKSDEVICE d) { h.CancelStop(d); }, Started, Started, true, true},
        {"query remove", [](Host& h, PKSDEVICE d) { h.QueryRemove(d); }, RemovePending, Started, true, true},
        {"cancel remove", [](Host& h, PKSDEVICE d) { h.CancelRemove(d); }, Started, RemovePending, true, true},
        {"query stop again", [](Host& h, PKSDEVICE d) { h.QueryStop(d); }, StopPending, Started, true, true},
        {"stop", [](Host& h, PKSDEVICE d) { h.Stop(d); }, Stopped, StopPending, false, false},
        {"start again", [](Host& h, PKSDEVICE d) { h.Start(d); }, Started, Stopped, true, true},
        {"power down", [](Host& h, PKSDEVICE d) { h.SetPower(d, PowerDeviceD3); }, PoweredDown, Started, false, true},
        {"D3 to D2 does nothing", [](Host& h, PKSDEVICE d) { h.SetPower(d, PowerDeviceD2); }, PoweredDown, Started, false, true},
        {"query remove while powered down", [](Host& h, PKSDEVICE d) { h.QueryRemove(d); }, RemovePending, PoweredDown, false, true},
        {"cancel remove restores started", [](Host& h, PKSDEVICE d) { h.CancelRemove(d); }, Started, RemovePending, false, true},
        {"power up", [](Host& h, PKSDEVICE d) { h.SetPower(d, PowerDeviceD0); }, Started, Started, true, true},
        {"second start only sets the state", [](Host& h, PKSDEVICE d) { h.Start(d); }, Started, Started, true, true},
    };
    for (const Step& step : steps) {
        Passive([&] {
            step.request(*host, device);
            return 0;
        });
        DeviceTest::Settle();
        EXPECT_EQ(context.GetState(), step.state) << step.name;
        EXPECT_EQ(context.GetPreviousState(), step.previous) << step.name;
        EXPECT_EQ(context.GetAudioDevice()->IsStarted(), step.deviceStarted) << step.name;
        // A published step expects 4 render interfaces and any other step 0; the names themselves
        // are compared once after the loop.
        EXPECT_EQ(References(KSCATEGORY_RENDER).size(), step.published ? kRenderFilters.size() : 0u) << step.name;
    }
    // Stopping with no filter open freed the factories; the start made new ones for the same groups.
    EXPECT_EQ(References(KSCATEGORY_RENDER), kRenderFilters);

    Passive([&] {
        host->Unplug(device);
        return 0;
    });
    EXPECT_TRUE(host->Devices().empty());
    EXPECT_TRUE(References(KSCATEGORY_AUDIO).empty());
    DeviceTest::Settle();
    EXPECT_EQ(Platform::Kernel::DescribePoolDifference(before, Platform::Kernel::TakePoolSnapshot()), "");
}

// A surprise removal that arrives at dispatch level may only record the state, because stopping
// the device can wait. The stop that follows at passive level has to do the work of both.
TEST_F(DeviceContextTest, ASurpriseRemovalAtRaisedLevelIsFinishedByTheStop)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    PKSFILTER filter = Open(KSCATEGORY_RENDER, u"LINE12O");
    FakeControlClient client;
    context.AddControlFilter(filter, &client);

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    host->SurpriseRemoval(device);
    KeLowerIrql(old);
    EXPECT_EQ(context.GetState(), SurpriseRemoved);
    EXPECT_TRUE(context.GetAudioDevice()->IsStarted()) << "nothing is stopped at raised level";
    EXPECT_EQ(client.signals, 0);

    Passive([&] {
        host->Stop(device);
        return 0;
    });
    // One Stop call moved the state from SurpriseRemoved through SurpriseStopped to Stopped; the
    // previous state is the trace of the step in between.
    EXPECT_EQ(context.GetState(), Stopped);
    EXPECT_EQ(context.GetPreviousState(), SurpriseStopped);
    EXPECT_FALSE(context.GetAudioDevice()->IsStarted());
    EXPECT_EQ(client.signals, 2) << "once for the surprise stop, once for the stop";
    // The filter is open: its factory's interfaces are off but its create item stays.
    EXPECT_TRUE(References(KSCATEGORY_AUDIO).empty());
    bool factoryKept = false;
    // Looks among the device's child factories for the open filter's parent, compared by address.
    for (PVOID factory = KsGetFirstChild(device); factory != nullptr; factory = KsGetNextSibling(factory))
        factoryKept |= factory == KsGetParent(filter);
    EXPECT_TRUE(factoryKept);
    // The context was given a pointer to a client on this stack frame, and the bench's TearDown
    // runs after the frame is gone, so the client is taken off the list first.
    context.RemoveControlFilter(filter);
}

// Open filters hold back the removal: the host keeps listing the device until the last of them is
// closed, though the context is already stopped.
TEST_F(DeviceContextTest, UnpluggingWithFiltersAndPinsOpenEndsCleanly)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    PKSFILTER render = Open(KSCATEGORY_RENDER, u"MULTICHANNELO");
    PKSFILTER capture = Open(KSCATEGORY_CAPTURE, u"LINE12I");
    ASSERT_NE(render, nullptr);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(Context().GetOpenFilterCount(), 2);
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat = {sizeof format, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                         KSDATAFORMAT_SPECIFIER_WAVEFORMATEX};
    // Two channels of 32 bits make a block of 2 * 4 = 8 bytes, so the byte rate below is 8 times
    // the sample rate, for example 352800 at 44100 Hz. The 22 is the size of the extensible part
    // that follows the basic wave format.
    format.WaveFormat.Format = {WAVE_FORMAT_EXTENSIBLE, 2, Context().GetAudioDevice()->GetSampleRate(), 0, 8, 32, 22};
    format.WaveFormat.Format.nAvgBytesPerSec = 8 * format.WaveFormat.Format.nSamplesPerSec;
    PKSPIN pin = nullptr;
    ASSERT_EQ(Platform::Ks::CreatePin(render, 0, &format, sizeof format, &pin), STATUS_SUCCESS);

    // The device leaves the bus first, so the stop and removal that follow run against hardware
    // that no longer answers.
    usbHost.Unplug();
    Passive([&] {
        host->Unplug(device);
        return 0;
    });
    ASSERT_EQ(host->Devices().size(), 1u) << "the removal waits for the open filters";
    EXPECT_EQ(Context().GetState(), Stopped);
    PKSFILTER another = nullptr;
    // The link comes from the factory object, since a stopped device's interfaces are no longer in
    // the published list that LinkOf searches. Length counts bytes, hence the division by 2 to get
    // UTF-16 units.
    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(static_cast<PKSFILTERFACTORY>(KsGetParent(render)));
    EXPECT_EQ(Platform::Ks::OpenFilter(std::u16string_view(link->Buffer, link->Length / 2), &another),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "a stopped device's factories are closed to new filters";

    Platform::Ks::CloseFilter(render);
    EXPECT_EQ(host->Devices().size(), 1u);
    // This last close lets the held removal finish, so it goes through Passive, unlike the close
    // before it.
    Passive([&] {
        Platform::Ks::CloseFilter(capture);
        return 0;
    });
    EXPECT_TRUE(host->Devices().empty());
}

// Calls Remove directly, twice, to check that the remove lock's count is balanced both when the
// lock is taken and when it is refused.
TEST_F(DeviceContextTest, ARemovalAlreadyUnderWayHoldsNoLockReference)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    Passive([&] {
        host->Stop(device);
        return 0;
    });
    EXPECT_EQ(Passive([&] { return context.Remove(); }), STATUS_SUCCESS);
    // A second removal finds the lock removed: nothing to release, nothing to wait for.
    EXPECT_EQ(Passive([&] { return context.Remove(); }), STATUS_DELETE_PENDING);
    // A refused acquire adds no reference, so a release on that path would show here as a count
    // other than 0.
    EXPECT_EQ(context.GetRemoveLock()->IoCount, 0);
}

TEST_F(DeviceContextTest, DeviceEventsReachTheControlFiltersAndAudioFilters)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    PKSFILTER control = Open(KSCATEGORY_RENDER, u"LINE12O");
    PKSFILTER other = Open(KSCATEGORY_RENDER, u"LINE34O");
    PKSFILTER same = Open(KSCATEGORY_CAPTURE, u"LINE12I");
    FakeControlClient client;
    context.AddControlFilter(control, &client);

    // Enables an event on a filter with a kernel event object as its target. A notification event
    // stays set until it is cleared, so reading its state later shows whether it was signalled
    // without consuming it.
    auto enable = [](PKSFILTER filter, const GUID& set, KEVENT& event) {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        KSEVENTDATA data{KSEVENTF_EVENT_OBJECT, 0, &event, {}};
        PKSEVENT_ENTRY entry = nullptr;
        EXPECT_EQ(Platform::Ks::EnableEvent(filter, {set, 0, KSEVENT_TYPE_ENABLE},
                                            std::span(reinterpret_cast<const uint8_t*>(&data), sizeof data), &entry),
                  STATUS_SUCCESS);
    };
    KEVENT capsOther, capsSame;
    enable(other, KSEVENTSETID_PinCapsChange, capsOther);
    enable(same, KSEVENTSETID_PinCapsChange, capsSame);

    // A format change seen from a pin of "LINE12I" tells every other audio filter.
    PKSFILTER sameFactoryPeer = same;
    context.NotifyFormatChange(sameFactoryPeer);
    EXPECT_EQ(KeReadStateEvent(&capsOther), 1);
    EXPECT_EQ(KeReadStateEvent(&capsSame), 0);

    // From dispatch level the same notification is deferred and still arrives.
    KeClearEvent(&capsOther);
    // A null source leaves no filter out, so this time both events must be set. The first was
    // cleared above, so its 1 can only come from the deferred call.
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    context.NotifyFormatChange(nullptr);
    context.SignalClientEvents();
    KeLowerIrql(old);
    DeviceTest::Settle();
    Platform::Kernel::WaitForWorkQueueIdle();
    EXPECT_EQ(KeReadStateEvent(&capsOther), 1);
    EXPECT_EQ(KeReadStateEvent(&capsSame), 1);
    // Just the one SignalClientEvents call counts here; the two format changes do not signal
    // control clients.
    EXPECT_EQ(client.signals, 1);

    client.running = true;
    EXPECT_TRUE(context.IsAsioStreaming());
    EXPECT_TRUE(context.IsRateLocked());
    context.ApplyClientBufferFlags(4);
    context.ApplyClientSampleRate(44100);
    EXPECT_EQ(client.flags, 4u);
    EXPECT_EQ(client.rate, 44100u);
    // The client still says it is running, so the answer below turns false only because the client
    // is off the list. It also must not stay registered past this stack frame.
    context.RemoveControlFilter(control);
    EXPECT_FALSE(context.IsAsioStreaming());
}

// The context counts as busy from the moment a refresh is asked for until the deferred refresh has
// run, even when that refresh finds the device no longer started.
TEST_F(DeviceContextTest, ARefreshFromDispatchLevelRunsLaterAndAlwaysEndsTheBusyTime)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    DeviceContext& context = Context();
    auto refreshAtDispatch = [&] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        context.RefreshAudioFilters();
        KeLowerIrql(old);
    };
    {
        // Holds the work queue back while in scope, so the busy state can be seen before the
        // refresh runs. The check after the scope relies on the queued refresh having finished by
        // then.
        WorkQueueBlocker blocker;
        refreshAtDispatch();
        EXPECT_TRUE(context.IsBusy());
    }
    EXPECT_FALSE(context.IsBusy());
    EXPECT_EQ(References(KSCATEGORY_RENDER), kRenderFilters);

    // The device leaves the started state before the deferred refresh runs.
    {
        WorkQueueBlocker blocker;
        refreshAtDispatch();
        // Moves the state to StopPending while the refresh is still queued; a refresh that gave up
        // without ending the busy time would leave the context busy for good.
        host->QueryStop(device);
    }
    EXPECT_FALSE(context.IsBusy());
    host->CancelStop(device);
}

// Until a control client asks for a rate, the rate clients are told about and
// an idle device returns to is the CD rate (nothing in this program asks).
TEST_F(DeviceContextTest, TheDriverWideRateIsTheCdRateUntilAClientAsks)
{
    // Asked before any device is plugged in: the rate belongs to the driver as a whole, not to a
    // device.
    EXPECT_EQ(DeviceContext::GetDriverSampleRate(), 44100u);
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    Passive([this] {
        Context().OnStreamerChanged(0);
        return 0;
    });
    EXPECT_EQ(Context().GetAudioDevice()->GetSampleRate(), 44100u);
}

TEST_F(DeviceContextTest, TheOsVersionIsComputedOnceAndKept)
{
    ASSERT_EQ(PlugIn(), STATUS_SUCCESS);
    std::vector<std::thread> threads;
    std::vector<ULONG> answers(4);
    // The answers are sized beforehand and each thread writes only its own element, so no lock is
    // needed; they are read after all threads have joined.
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = Context().GetOsVersion(); });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(answers, std::vector<ULONG>(4, 0x06020000u));
}

TEST_F(DeviceContextTest, TheDriverKeepsTheLibrarysUnloadBehindItsOwn)
{
    // Unload can only be tested if the driver has set its unload routine, so a missing one ends
    // the test here.
    ASSERT_NE(host->DriverObject()->DriverUnload, nullptr);
    host->Unload();
    host->Unload(); // a second unload finds nothing to call
    EXPECT_EQ(Passive([&] { return host->PlugIn(usbHost.DeviceObject(), u"USB\\X\\1", &device); }),
              STATUS_INVALID_DEVICE_STATE);
}

} // namespace
