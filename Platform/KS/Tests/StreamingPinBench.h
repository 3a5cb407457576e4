// A toy driver with a render and a capture pin whose processing and state
// steps a test scripts, and a client's stream requests counting their completions.
#pragma once

#include "Platform/KS/KsStreaming.h"

#include "Platform/KS/KsAudio.h"
#include "Platform/KS/KsHost.h"
#include "Platform/Kernel/Dpc.h"
#include "Platform/Registry/RegistryStore.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace StreamingBench {

// A pin driver whose processing and state steps the tests script.
struct Script {
    // These members are shared by both pins and by all tests in the process, so the fixture resets
    // them in SetUp. An empty Process means that a pass just succeeds.
    static inline std::function<NTSTATUS(PKSPIN)> Process;
    static inline std::function<void(PKSPIN)> OnStep;
    static inline std::vector<std::string> Steps;
    // The value -1 matches no state, so by default no step is refused.
    static inline KSSTATE RefuseStep = static_cast<KSSTATE>(-1);
    static inline int ProcessCalls = 0;
    static inline int Resets = 0;
};

inline NTSTATUS ScriptProcess(PKSPIN pin)
{
    // Counted before the scripted function runs, so that function sees the number of its own pass,
    // starting at 1.
    ++Script::ProcessCalls;
    return Script::Process ? Script::Process(pin) : STATUS_SUCCESS;
}
inline void ScriptReset(PKSPIN) { ++Script::Resets; }
inline NTSTATUS ScriptState(PKSPIN pin, KSSTATE to, KSSTATE from)
{
    // The hook runs before the step is recorded, and the step is recorded before it may be
    // refused. A refused step therefore still appears in Steps, as "2>3" for pause to run.
    if (Script::OnStep)
        Script::OnStep(pin);
    Script::Steps.push_back(std::to_string(from) + ">" + std::to_string(to));
    return to == Script::RefuseStep ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

inline NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path)
{
    // Both tables are static because the driver framework may go on using them after this entry
    // point returns. The descriptor lists no filters; the fixture creates its filter factory
    // itself.
    static constexpr KSDEVICE_DISPATCH dispatch{};
    static constexpr KSDEVICE_DESCRIPTOR descriptor{&dispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION, 0};
    return KsInitializeDriver(driver, path, &descriptor);
}

inline constexpr KSPIN_DISPATCH PinDispatch{nullptr, nullptr, nullptr, ScriptProcess, ScriptReset, ScriptState};
// Uses the same type, subtype and specifier as the format in SetUp, so that format fits both pins.
inline KSDATARANGE Range{sizeof(KSDATARANGE), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                  KSDATAFORMAT_SPECIFIER_NONE};
inline const PKSDATARANGE Ranges[] = {&Range};
// Pin 0 takes data in (render), pin 1 gives it out (capture); both process in run only.
inline KSPIN_DESCRIPTOR_EX Pins[] = {
    {&PinDispatch, nullptr,
     {0, nullptr, 0, nullptr, 1, Ranges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr, 0, 0},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY, 1, 0, nullptr, nullptr},
    {&PinDispatch, nullptr,
     {0, nullptr, 0, nullptr, 1, Ranges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO, nullptr, 0,
      0},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY, 1, 0, nullptr, nullptr}};
inline constexpr GUID Categories[] = {KSCATEGORY_AUDIO};
// The pin count of 2 must match the entries in Pins, whose positions are the pin numbers passed to
// CreatePin.
inline const KSFILTER_DESCRIPTOR Filter{nullptr, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, nullptr, 2, sizeof(KSPIN_DESCRIPTOR_EX),
                                 Pins, 1, Categories, 0, 0, nullptr, 0, nullptr, nullptr};

// A client's stream request: a few frames and the count of its completions.
struct Request {
    // The packet keeps this object's address as its completion context and the headers point into
    // Data, so a Request must stay where it was built while it is in use.
    explicit Request(size_t frames, ULONG bytes = 16) : Headers(frames), Data(frames, std::vector<uint8_t>(bytes))
    {
        Irp = IoAllocateIrp(1, FALSE);
        // The three TRUE values ask for the routine on success, on error and on cancel, so every
        // kind of ending is counted.
        IoSetCompletionRoutine(Irp, Completed, this, TRUE, TRUE, TRUE);
        // Extent and used size both equal bytes, which describes a full frame for a render pin.
        for (size_t i = 0; i < frames; ++i)
            Headers[i] = {sizeof(KSSTREAM_HEADER), 0, {0, 1, 1}, 0, bytes, bytes, Data[i].data(), 0, 0};
    }
    // The packet must no longer be queued on a pin when it is freed here.
    ~Request() { IoFreeIrp(Irp); }
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<Request*>(context);
        ++self->Completions;
        self->Status = irp->IoStatus.Status;
        self->Information = irp->IoStatus.Information;
        return STATUS_MORE_PROCESSING_REQUIRED; // the test frees it
    }
    PIRP Irp;
    std::vector<KSSTREAM_HEADER> Headers;
    std::vector<std::vector<uint8_t>> Data;
    // A plain int without locking: a test with several threads has to join them before reading it.
    int Completions = 0;
    NTSTATUS Status = STATUS_PENDING;
    ULONG_PTR Information = 0;
};

class StreamingFixture : public testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the driver loads, so nothing scripted by the previous test can act on the
        // new pins.
        Script::Process = nullptr;
        Script::OnStep = nullptr;
        Script::Steps.clear();
        Script::RefuseStep = static_cast<KSSTATE>(-1);
        Script::ProcessCalls = 0;
        Script::Resets = 0;
        ASSERT_EQ(host.Load(), STATUS_SUCCESS);
        ASSERT_EQ(host.PlugIn(&bus, u"USB\\VID_2B7A&PID_0001\\" + Instance(), &device),
                  STATUS_SUCCESS);
        PKSFILTERFACTORY factory = nullptr;
        ASSERT_EQ(KsCreateFilterFactory(device->FunctionalDeviceObject, &Filter, u"S", nullptr, KSCREATE_ITEM_FREEONSTOP,
                                        nullptr, nullptr, &factory),
                  STATUS_SUCCESS);
        KsFilterFactorySetDeviceClassesState(factory, TRUE);
        ASSERT_EQ(Platform::Ks::OpenFilter(factory, &filter), STATUS_SUCCESS);
        KSDATAFORMAT format{sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM,
                            KSDATAFORMAT_SPECIFIER_NONE};
        ASSERT_EQ(Platform::Ks::CreatePin(filter, 0, &format, sizeof format, &render), STATUS_SUCCESS);
        ASSERT_EQ(Platform::Ks::CreatePin(filter, 1, &format, sizeof format, &capture), STATUS_SUCCESS);
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT in SetUp, when the filter may not have been
        // opened.
        if (filter != nullptr)
            Platform::Ks::CloseFilter(filter);
    }
    static std::u16string Instance()
    {
        // The counter gives each plugged-in device a new instance name, "1", "2" and so on; digits
        // widen to UTF-16 one by one.
        const std::string text = std::to_string(++instance);
        return std::u16string(text.begin(), text.end());
    }
    NTSTATUS Submit(PKSPIN pin, Request& request)
    {
        return Platform::Ks::SubmitStreamRequest(pin, request.Irp, request.Headers);
    }

    static inline int instance = 0;
    // Declared before the host, so the registry scope exists when the host is built and outlives
    // it when members are destroyed in reverse order.
    Platform::RegistryScope registry;
    DEVICE_OBJECT bus{};
    Platform::Ks::DriverHost host{Entry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Streaming"};
    PKSDEVICE device = nullptr;
    PKSFILTER filter = nullptr;
    PKSPIN render = nullptr;
    PKSPIN capture = nullptr;
};

} // namespace StreamingBench
