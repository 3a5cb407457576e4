// HalcyraASIO, the object an ASIO host talks to. At construction it finds and
// opens up to four ZQ5100 devices through the device-control library and the
// kernel driver's control filters; afterwards every IASIO call becomes one or
// more property requests on those filters. The audio buffers live in this
// object and are handed to the kernel driver, which maps them; a
// buffer-switch thread calls the host once per half-buffer, and a
// notification thread makes the host reset when a device changes.
//
// Threads: host calls arrive on the host's threads; the buffer-switch and
// notification threads and the library's callback thread run beside them.
// Flags shared between them are atomic; closeLock_ serialises closing the
// devices, a device arriving later (ProbeDevice) and the readers of the
// channel maps and totals. A host may let go of the driver from inside any
// call the driver makes to it, so those threads hold a reference of their own
// across their calls to the host. The host's callbacks are the driver's to
// call from createBuffers until the host's disposeBuffers or its release of
// the driver returns: both wait for the calls other threads are making to the
// host, and no call starts after them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Device/ASIO/Common/DeviceRecord.h"
#include "Device/ASIO/Common/DriverStream.h"
#include "Device/ASIO/Common/ProAudioThread.h"
#include "Device/ASIO/Common/WorkQueue.h"
#include "Platform/Asio/Asio.h"
#include "Platform/Com/ComServer.h"
#include "Platform/Win32/Sync/CriticalSection.h"

namespace Quavix {

// {8D61740A-65A6-442B-8519-347F21027D95}: the driver's class, the family's
// registry key and, followed by "_ControlPanel", the panel's window class.
inline constexpr CLSID CLSID_HalcyraASIO{0x8D61740A, 0x65A6, 0x442B, {0x85, 0x19, 0x34, 0x7F, 0x21, 0x02, 0x7D, 0x95}};

inline constexpr int kMaxDevices = 4;
inline constexpr int kMaxChannels = 128;
inline constexpr int kErrorMessageSize = 128;
// What a host is told (getErrorMessage) when the driver could not have what it needs to start:
// a thread (it takes memory for its stack and counts against the limit on the user's threads),
// a descriptor (each event of a program of the driver service is one), memory.
inline constexpr const char* kNoThreadMessage =
    "The driver could not start its threads: the program is out of memory or threads.";
inline constexpr const char* kNoDescriptorMessage = "The driver could not start: the program has no file descriptor left.";
inline constexpr const char* kNoMemoryMessage = "The driver could not start: the program is out of memory.";
// A start on a stream the driver has closed (the device went or changed since the buffers were
// made), and a buffer-switch thread that did not come up in time.
inline constexpr const char* kStreamClosedMessage =
    "The driver could not start: the device went or changed since the buffers were made.";
inline constexpr const char* kThreadLateMessage =
    "The driver could not start: its buffer-switch thread did not come up in time.";
// What a host is told when the kernel driver refused its start, by the driver's status: at the
// hand-over of the buffer events (`atEvents`) or at the start itself.
std::string StartRefusalMessage(bool atEvents, NTSTATUS status);
// The bound on start's wait for the buffer-switch thread to run.
inline constexpr uint32_t kThreadStartTimeoutMs = 1000;
// A running stream without a half for this long has stalled: far longer than
// a period of the largest buffer and than the driver's own restart.
inline constexpr uint32_t kStreamStallTimeoutMs = 2000;
// Monitoring parameters of the device-control library.
inline constexpr int32_t kMonitorControlParameter = -240;
inline constexpr int32_t kMonitorStateParameter = -241;
inline constexpr int32_t kInputMonitorParameter = -242;
inline constexpr int32_t kConnectionParameter = -2;

// The levels an input monitor is sent with, in dB: the gain (0x20000000 is
// unity) panned by equal power between left and right; -200 dB each when off.
struct MonitorLevels {
    double left;
    double right;
};
MonitorLevels InputMonitorLevels(const ASIOInputMonitor& monitor);

// The half a buffer-switch pass takes, from the result of its wait for either
// half's event and the half it expected (see HalcyraASIOThreads.cpp).
uint32_t TakeHalf(DWORD waitResult, uint32_t expectedHalf, const std::array<HANDLE, 2>& events);
// A millisecond tick as the host's system time in nanoseconds, in two words.
ASIOTimeStamp SystemTimeNs(uint32_t milliseconds);

class HalcyraASIO final : public Platform::Com::ComObject, public IASIO {
public:
    // The class table's creation function: never fails for a missing device
    // (init reports that); null only when memory runs out.
    static Platform::Com::ComObject* Create(IUnknown* outer, HRESULT* result);

    explicit HalcyraASIO(IUnknown* outer);
    ~HalcyraASIO() override;

    // The class identifier answers IASIO, IUnknown the inner IUnknown.
    HRESULT NonDelegatingQueryInterface(const IID& iid, void** object) override;

    // IUnknown of IASIO: forwarded to the controlling object.
    HRESULT QueryInterface(const IID& iid, void** object) override { return Owner()->QueryInterface(iid, object); }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }
    // The references handed out; the driver's own threads hold it apart from
    // them (HoldForHostCall). The last one going takes the callbacks away.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    ASIOBool init(void* systemHandle) override;
    void getDriverName(char* name) override;
    int32_t getDriverVersion() override;
    void getErrorMessage(char* message) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels(int32_t* inputs, int32_t* outputs) override;
    ASIOError getLatencies(int32_t* input, int32_t* output) override;
    ASIOError getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override;
    ASIOError canSampleRate(ASIOSampleRate rate) override;
    ASIOError getSampleRate(ASIOSampleRate* rate) override;
    ASIOError setSampleRate(ASIOSampleRate rate) override;
    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* count) override;
    ASIOError setClockSource(int32_t reference) override;
    ASIOError getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp) override;
    ASIOError getChannelInfo(ASIOChannelInfo* info) override;
    ASIOError createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                            ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future(int32_t selector, void* parameters) override;
    ASIOError outputReady() override;

    // What tests look at.
    int32_t DeviceCount() const noexcept { return deviceCount_; }
    int32_t CurrentDevice() const noexcept { return currentDevice_; }
    const DeviceRecord& Device(int index) const { return *devices_[index]; }
    // The device and its channel number for an input or output channel.
    bool ChannelOwner(bool input, int32_t channel, int32_t& device, int32_t& deviceChannel);
    const ASIOTime& TimeInfo() const noexcept { return time_; }

    // The connection callback the device-control library calls on its own
    // thread (context: the driver object).
    static void ProbeDevice(void* context, const AADI::VariantBase* device, AADI::VariantBase* values);

private:
    // Tests reach the device-change path and the records through it.
    friend struct HalcyraASIOTestAccess;

    struct ChannelMapEntry {
        DeviceRecord* record = nullptr;
        int32_t device = 0;
        int32_t channel = 0;
    };

    // Discovery and opening of the devices.
    int32_t EnumerateDevices();
    bool OpenDevices();
    void CloseDevices();
    void BuildChannelMaps();
    void SetMonitorControl(bool on);
    void SetMonitorState(bool on);
    void SendMonitorParameter(int32_t parameter, bool on);
    void OnDeviceConnected(const AADI::VariantBase& device);

    // The streaming side.
    void ReleaseBuffers();
    void EndBufferSwitchThread();
    void SwitchBuffers(int32_t index);
    void PollDriverNotifications(int32_t index);
    void SendInputMonitor(const ASIOInputMonitor& monitor);
    // `readPosition`: whether the pass reads the driver's sample position
    // (kept for diagnostics) after the switch.
    void BufferSwitchPass(DWORD waitResult, const std::array<HANDLE, 2>& events, bool& stallReported,
                          bool readPosition);
    static DWORD BufferSwitchThread(void* context);
    static DWORD NotificationThread(void* context);

    // A thread that calls the host holds the object through the call: the
    // host may drop its last reference inside it. False, with nothing held,
    // when the object is being destroyed (its teardown waits for the driver's
    // threads and for the library's call in progress) or not handed out yet.
    bool HoldForHostCall() noexcept { return TryNonDelegatingAddRef(); }
    // Drops the hold; true when it was the last reference: the object has
    // been destroyed on this thread, which must not touch it again. The
    // teardown does not wait for the driver's own threads from themselves.
    bool DropHostCallHold() { return ComObject::NonDelegatingRelease() == 0; }
    // Drops the hold of a thread that is not the driver's (the library's):
    // the last reference is dropped on a thread of its own instead.
    void DropHostCallHoldElsewhere();
    void Shutdown();

    DeviceRecord& Current() { return *devices_[currentDevice_]; }
    // The current device's streaming requests (tests put a stand-in here).
    DriverStream* stream_ = &recordStream_;
    void SetErrorMessage(const char* text);
    int32_t AskHost(int32_t selector, int32_t value);

    // One call into the host's callbacks, from whichever thread: the
    // callbacks it sees stay the host's until it ends.
    class HostCall {
    public:
        explicit HostCall(HalcyraASIO& driver) noexcept;
        ~HostCall();
        HostCall(const HostCall&) = delete;
        HostCall& operator=(const HostCall&) = delete;
        // Null when the host has none (no buffers, or they were disposed of).
        ASIOCallbacks* Callbacks() const noexcept { return callbacks_; }
        // The calls to `driver`'s host this thread is inside of.
        static int32_t OnThisThread(const HalcyraASIO& driver) noexcept;

    private:
        HalcyraASIO& driver_;
        const HostCall* outer_;
        ASIOCallbacks* callbacks_;
        static thread_local const HostCall* innermost_;
    };
    // The host takes its callbacks back (disposeBuffers, its last reference):
    // no call starts with them, and the calls other threads are making with
    // them have returned. A call this thread is inside of (the host disposes
    // or lets go from a callback) returns after this.
    void ForgetHost();

    uint32_t deviceBufferSize_ = 0;
    std::atomic<ASIOCallbacks*> callbacks_{nullptr};
    // The HostCalls in progress, on all threads; the references handed out.
    std::atomic<int32_t> hostCalls_{0};
    std::atomic<int32_t> hostReferences_{0};
    int32_t deviceCount_ = 0;
    std::array<std::unique_ptr<DeviceRecord>, kMaxDevices> devices_;
    RecordStream recordStream_{devices_.data(), currentDevice_};
    std::atomic<int32_t> numInputs_{0};
    std::atomic<int32_t> numOutputs_{0};
    HANDLE bufferSwitchThread_ = nullptr;
    std::atomic<DWORD> bufferSwitchThreadId_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopRequest_{false};
    std::atomic<bool> running_{false};
    int32_t currentDevice_ = 0;
    std::array<HANDLE, 2> bufferEvents_{nullptr, nullptr};
    HANDLE threadStartedEvent_ = nullptr;
    std::atomic<uint32_t> expectedHalf_{1};
    HANDLE notificationThread_ = nullptr;
    std::atomic<DWORD> notificationThreadId_{0};
    HANDLE deviceChangeEvent_ = nullptr;
    std::array<ChannelMapEntry, kMaxChannels> inputMap_{};
    std::array<ChannelMapEntry, kMaxChannels> outputMap_{};
    double sampleRate_ = 0;
    CRITICAL_SECTION closeLock_{};
    std::array<uint8_t, Wire::kClockSourceListSize> clockSources_{};
    int32_t currentClockSource_ = 0;
    const int32_t directProcess_ = 1;
    bool initialized_ = false;
    std::atomic<int32_t> lastBufferIndex_{0};
    bool monitorControl_ = false;
    bool monitorState_ = false;
    ASIOTime time_{};
    // The last switch's system time, high word above the low word.
    std::atomic<uint64_t> systemTimeNs_{0};
    // The half the buffer-switch thread last took; the driver's own sample
    // position and the performance count read right after it (diagnostics).
    std::atomic<uint32_t> currentHalf_{0};
    std::atomic<uint64_t> driverPosition_{0};
    std::atomic<int64_t> driverPositionTime_{0};
    const char* schedulerLibrary_ = kSchedulerLibrary;
    std::unique_ptr<WorkQueue> workQueue_;
    // Written by the buffer-switch thread, read by the host's getSamplePosition.
    std::atomic<uint64_t> frameCounter_{0};
    std::array<int32_t*, kMaxChannels> activeInputBuffers_{};
    std::array<int32_t*, kMaxChannels> activeOutputBuffers_{};
    std::array<int32_t, kMaxChannels> activeInputChannels_{};
    std::array<int32_t, kMaxChannels> activeOutputChannels_{};
    int32_t bufferSize_ = 0;
    int32_t numActiveInputs_ = 0;
    int32_t numActiveOutputs_ = 0;
    std::atomic<bool> initDone_{false};
    std::atomic<bool> hostCallsOutputReady_{false};
    bool useTimeInfo_ = false;
    bool timeCodeRead_ = false;
    char errorMessage_[kErrorMessageSize] = {};
    // Why the devices were not opened when it was not for want of hardware (init says it).
    const char* startProblem_ = nullptr;
    std::atomic<bool> closing_{false};
    // Set once the object is being destroyed: a device arriving now is not opened.
    std::atomic<bool> shuttingDown_{false};
};

} // namespace Quavix
