#include "Device/ASIO/Common/HalcyraASIO.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Memory/VirtualMemory.h"
#include "Platform/Win32/Threads/Thread.h"

namespace Quavix {

namespace {

constexpr uint32_t kWaitForThreadMs = 1000;
// getSampleRate repeats its two reads while the driver's rate list changes
// between them; a driver that never settles is reported, not waited for.
constexpr int kRateReadAttempts = 1000;

// A rate as the driver takes it: an unsigned integer in Hz. Rates that do not
// fit (negative, not a number, too large) are refused before any request.
bool RateInHz(ASIOSampleRate rate, uint32_t& hz)
{
    if (!(rate >= 0.0 && rate < 4294967296.0))
        return false;
    hz = static_cast<uint32_t>(rate);
    return true;
}

void SplitWords(uint64_t value, ASIOSamples& words)
{
    words.hi = static_cast<uint32_t>(value >> 32);
    words.lo = static_cast<uint32_t>(value);
}

} // namespace

Platform::Com::ComObject* HalcyraASIO::Create(IUnknown* outer, HRESULT*)
{
    try {
        return new HalcyraASIO(outer);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HalcyraASIO::HalcyraASIO(IUnknown* outer) : ComObject(outer)
{
    const std::string library = DeviceInterfaceLibPath();
    for (auto& record : devices_)
        record = std::make_unique<DeviceRecord>(library.empty() ? nullptr : library.c_str());
    for (int i = 0; i < kMaxChannels; ++i) {
        activeInputChannels_[i] = i;
        activeOutputChannels_[i] = i;
    }
    InitializeCriticalSection(&closeLock_);

    initialized_ = OpenDevices();
    if (!initialized_)
        return;

    closing_ = false;
    deviceChangeEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (deviceChangeEvent_ != nullptr) {
        DWORD id = 0;
        notificationThread_ = CreateThread(nullptr, 0, NotificationThread, this, 0, &id);
        notificationThreadId_ = id;
    }
    if (deviceChangeEvent_ == nullptr || notificationThread_ == nullptr) {
        startProblem_ = deviceChangeEvent_ != nullptr                     ? kNoThreadMessage
                        : GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? kNoDescriptorMessage
                                                                      : kNoMemoryMessage;
        if (deviceChangeEvent_ != nullptr)
            CloseHandle(deviceChangeEvent_);
        deviceChangeEvent_ = nullptr;
        initialized_ = false;
        CloseDevices();
        return;
    }

    // Every device signals the same event when it changes; the handle goes
    // out zero-extended to 64 bits.
    for (int i = 0; i < deviceCount_; ++i) {
        uint64_t handle = reinterpret_cast<uintptr_t>(deviceChangeEvent_);
        devices_[i]->Set(Wire::kDriverControlSet, Wire::kNotifyEvent, &handle, sizeof handle);
    }

    // The devices count as present only when the first one in use answers
    // with its driver version.
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        uint8_t version[Wire::kDriverVersionSize] = {};
        uint32_t returned = 0;
        if (!record->Get(Wire::kDriverControlSet, Wire::kVersion, version, sizeof version, &returned) ||
            returned < 4 || Wire::Read<uint32_t>(version, 0) == 0) {
            initialized_ = false;
            CloseDevices();
        }
        break;
    }
}

HalcyraASIO::~HalcyraASIO()
{
    Shutdown();
}

void HalcyraASIO::Shutdown()
{
    shuttingDown_ = true;
    if (initialized_) {
        if (monitorState_)
            SetMonitorState(false);
        SetMonitorControl(false);
        running_ = false;
        stopping_ = true;
        if (stream_->IsOpen()) {
            stream_->Stop();
            EndBufferSwitchThread();
        }
        ReleaseBuffers();
        CloseDevices();
    }
    EndBufferSwitchThread();
    workQueue_.reset();

    // The library must not call this object once it is gone: its connection
    // callbacks are withdrawn (the library waits for a call in progress).
    for (int i = 0; i < kMaxDevices; ++i) {
        DeviceRecord& record = *devices_[i];
        if (record.connected)
            record.library.DisconnectDevice(&record.deviceId);
        record.connected = false;
    }
    // The notification thread was told to end by CloseDevices; it uses this
    // object until it has.
    if (notificationThread_ != nullptr) {
        closing_ = true;
        if (GetCurrentThreadId() != notificationThreadId_)
            WaitForSingleObject(notificationThread_, INFINITE);
        CloseHandle(notificationThread_);
        notificationThread_ = nullptr;
    }
    if (deviceChangeEvent_ != nullptr) {
        CloseHandle(deviceChangeEvent_);
        deviceChangeEvent_ = nullptr;
    }
    DeleteCriticalSection(&closeLock_);
    for (auto& record : devices_)
        record.reset();
}

HRESULT HalcyraASIO::NonDelegatingQueryInterface(const IID& iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    // Hosts ask for the driver's class identifier to get IASIO.
    if (iid == CLSID_HalcyraASIO) {
        *object = static_cast<IASIO*>(this);
        NonDelegatingAddRef();
        return S_OK;
    }
    return ComObject::NonDelegatingQueryInterface(iid, object);
}

void HalcyraASIO::SetErrorMessage(const char* text)
{
    std::strncpy(errorMessage_, text, sizeof errorMessage_ - 1);
    errorMessage_[sizeof errorMessage_ - 1] = '\0';
}

ULONG HalcyraASIO::NonDelegatingAddRef()
{
    ++hostReferences_;
    return ComObject::NonDelegatingAddRef();
}

ULONG HalcyraASIO::NonDelegatingRelease()
{
    // Nobody outside holds the driver any more, though a thread of its own
    // may, in a call to the host: the host may free its callbacks once this
    // returns.
    if (--hostReferences_ == 0)
        ForgetHost();
    return ComObject::NonDelegatingRelease();
}

thread_local const HalcyraASIO::HostCall* HalcyraASIO::HostCall::innermost_ = nullptr;

HalcyraASIO::HostCall::HostCall(HalcyraASIO& driver) noexcept : driver_(driver), outer_(innermost_)
{
    // Counted before the callbacks are read: ForgetHost, which clears them
    // before it reads the count, either sees this call or makes it see none.
    driver_.hostCalls_.fetch_add(1);
    callbacks_ = driver_.callbacks_.load();
    innermost_ = this;
}

HalcyraASIO::HostCall::~HostCall()
{
    innermost_ = outer_;
    driver_.hostCalls_.fetch_sub(1);
    driver_.hostCalls_.notify_all();
}

int32_t HalcyraASIO::HostCall::OnThisThread(const HalcyraASIO& driver) noexcept
{
    int32_t count = 0;
    for (const HostCall* call = innermost_; call != nullptr; call = call->outer_)
        count += &call->driver_ == &driver ? 1 : 0;
    return count;
}

void HalcyraASIO::ForgetHost()
{
    callbacks_ = nullptr;
    const int32_t own = HostCall::OnThisThread(*this);
    for (int32_t calls = hostCalls_.load(); calls > own; calls = hostCalls_.load())
        hostCalls_.wait(calls);
}

int32_t HalcyraASIO::AskHost(int32_t selector, int32_t value)
{
    const HostCall call(*this);
    ASIOCallbacks* callbacks = call.Callbacks();
    if (callbacks == nullptr || callbacks->asioMessage == nullptr)
        return 0;
    return callbacks->asioMessage(selector, value, nullptr, nullptr);
}

ASIOBool HalcyraASIO::init(void*)
{
    SetErrorMessage(startProblem_ != nullptr ? startProblem_ : "No hardware was found.");
    if (!initialized_)
        return ASIOFalse;
    bufferSize_ = static_cast<int32_t>(deviceBufferSize_);
    running_ = false;
    useTimeInfo_ = false;
    stopping_ = false;
    errorMessage_[0] = '\0';
    initDone_ = true;
    return ASIOTrue;
}

void HalcyraASIO::getDriverName(char* name)
{
    if (name == nullptr)
        return;
    const std::string text = DriverName();
    const size_t length = std::min<size_t>(text.size(), kDriverNameSize - 1);
    std::memcpy(name, text.data(), length);
    name[length] = '\0';
}

int32_t HalcyraASIO::getDriverVersion()
{
    uint8_t version[Wire::kDriverVersionSize] = {};
    uint32_t returned = 0;
    if (!Current().Get(Wire::kDriverControlSet, Wire::kVersion, version, sizeof version, &returned) ||
        returned < Wire::kDriverVersionOffset + 4)
        return 0;
    return Wire::Read<int32_t>(version, Wire::kDriverVersionOffset);
}

void HalcyraASIO::getErrorMessage(char* message)
{
    if (message != nullptr)
        std::memcpy(message, errorMessage_, sizeof errorMessage_);
}

ASIOError HalcyraASIO::start()
{
    frameCounter_ = 0;
    stopping_ = false;
    errorMessage_[0] = '\0';
    if (!stream_->IsOpen()) {
        SetErrorMessage(kStreamClosedMessage);
        return ASE_HWMalfunction;
    }
    if (callbacks_ == nullptr)
        return ASE_NotPresent;
    // A second start without a stop replaces the running thread and events.
    EndBufferSwitchThread();
    stopRequest_ = false;
    running_ = false;

    bufferEvents_[0] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    bufferEvents_[1] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    threadStartedEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (bufferEvents_[0] == nullptr || bufferEvents_[1] == nullptr || threadStartedEvent_ == nullptr) {
        // The host is told what ran out (getErrorMessage).
        SetErrorMessage(GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? kNoDescriptorMessage : kNoMemoryMessage);
        EndBufferSwitchThread();
        return ASE_HWMalfunction;
    }
    // Without both events the driver could tell the host of no half: the start is refused, and why.
    if (!stream_->SetEvents(bufferEvents_[0], bufferEvents_[1])) {
        SetErrorMessage(StartRefusalMessage(true, stream_->LastFailure()).c_str());
        EndBufferSwitchThread();
        return ASE_HWMalfunction;
    }

    expectedHalf_ = 1;
    bufferSwitchThread_ = CreateThread(nullptr, 0, BufferSwitchThread, this, 0, nullptr);
    // The stream cannot run without its thread: a thread that cannot be made,
    // or that does not come up in time, fails the start, said. A program
    // stopped while it waits (Ctrl+Z, a debugger) finds the time gone when it
    // goes on, before the thread had its turn: the wait is given a second time.
    DWORD cameUp = WAIT_FAILED;
    if (bufferSwitchThread_ != nullptr) {
        cameUp = WaitForSingleObject(threadStartedEvent_, kThreadStartTimeoutMs);
        if (cameUp == WAIT_TIMEOUT)
            cameUp = WaitForSingleObject(threadStartedEvent_, kThreadStartTimeoutMs);
    }
    if (cameUp != WAIT_OBJECT_0) {
        SetErrorMessage(bufferSwitchThread_ == nullptr ? kNoThreadMessage : kThreadLateMessage);
        EndBufferSwitchThread();
        return ASE_HWMalfunction;
    }

    running_ = true;
    if (stream_->Start())
        return ASE_OK;
    running_ = false;
    SetErrorMessage(StartRefusalMessage(false, stream_->LastFailure()).c_str());
    EndBufferSwitchThread();
    return ASE_HWMalfunction;
}

std::string StartRefusalMessage(bool atEvents, NTSTATUS status)
{
    std::string why;
    switch (status) {
    case STATUS_DEVICE_NOT_CONNECTED:
        why = "the driver service has stopped.";
        break;
    case STATUS_IO_TIMEOUT:
        why = "the driver service does not answer.";
        break;
    case STATUS_TOO_MANY_OPENED_FILES:
        return kNoDescriptorMessage;
    case STATUS_INSUFFICIENT_RESOURCES:
    case STATUS_NO_MEMORY:
        why = atEvents ? "the driver holds as many events of this program as it may."
                       : "the driver is out of resources.";
        break;
    case STATUS_DEVICE_NOT_READY:
    case STATUS_DEVICE_REMOVED:
        why = "the device is not ready (it is starting, stopping or gone).";
        break;
    case STATUS_INVALID_DEVICE_STATE:
        why = "the kernel driver does not hold the program's buffers and events.";
        break;
    case STATUS_INVALID_BUFFER_SIZE:
        why = "the device does not take buffers of this size now.";
        break;
    default: {
        char text[96];
        std::snprintf(text, sizeof text, "%s (status 0x%08X).",
                      atEvents ? "the kernel driver could not take the buffer events" : "the kernel driver refused it",
                      static_cast<unsigned>(status));
        why = text;
    }
    }
    return "The driver could not start: " + why;
}

void HalcyraASIO::EndBufferSwitchThread()
{
    stopRequest_ = true;
    if (bufferEvents_[0] != nullptr && bufferEvents_[1] != nullptr) {
        stream_->ReleaseEvents();
        SetEvent(bufferEvents_[0]);
        SetEvent(bufferEvents_[1]);
    }
    if (bufferSwitchThread_ != nullptr) {
        // The thread uses the events and this object until it ends: both stay
        // until it has, however long the host's last call takes. A host that
        // stops from its own buffer-switch call is on that thread, which ends
        // as soon as the call returns.
        if (GetCurrentThreadId() != bufferSwitchThreadId_ &&
            WaitForSingleObject(bufferSwitchThread_, kWaitForThreadMs) != WAIT_OBJECT_0)
            WaitForSingleObject(bufferSwitchThread_, INFINITE);
        CloseHandle(bufferSwitchThread_);
        bufferSwitchThread_ = nullptr;
    }
    for (HANDLE& event : bufferEvents_) {
        if (event != nullptr)
            CloseHandle(event);
        event = nullptr;
    }
    if (threadStartedEvent_ != nullptr)
        CloseHandle(threadStartedEvent_);
    threadStartedEvent_ = nullptr;
}

ASIOError HalcyraASIO::stop()
{
    running_ = false;
    stopping_ = true;
    if (!stream_->IsOpen())
        return ASE_HWMalfunction;
    stream_->Stop();
    EndBufferSwitchThread();
    return ASE_OK;
}

ASIOError HalcyraASIO::getChannels(int32_t* inputs, int32_t* outputs)
{
    if (inputs != nullptr)
        *inputs = numInputs_;
    if (outputs != nullptr)
        *outputs = numOutputs_;
    return ASE_OK;
}

ASIOError HalcyraASIO::getLatencies(int32_t* input, int32_t* output)
{
    if (!Current().IsOpen())
        return ASE_HWMalfunction;
    uint8_t reply[Wire::kLatenciesSize] = {};
    uint32_t returned = 0;
    // A failed or short answer leaves the host's values alone and says so.
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kLatencies, reply, sizeof reply, &returned) ||
        returned < sizeof reply)
        return ASE_HWMalfunction;
    if (input != nullptr)
        *input = Wire::Read<int32_t>(reply, 0);
    if (output != nullptr)
        *output = Wire::Read<int32_t>(reply, 4);
    return ASE_OK;
}

ASIOError HalcyraASIO::getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity)
{
    if (!Current().IsOpen())
        return ASE_HWMalfunction;
    uint8_t reply[Wire::kBufferSizesSize] = {};
    uint32_t returned = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kBufferSizes, reply, sizeof reply, &returned) ||
        returned < sizeof reply)
        return ASE_HWMalfunction;
    int32_t* const out[4] = {minimum, maximum, preferred, granularity};
    for (uint32_t i = 0; i < 4; ++i)
        if (out[i] != nullptr)
            *out[i] = Wire::Read<int32_t>(reply, 4 * i);
    return ASE_OK;
}

ASIOError HalcyraASIO::canSampleRate(ASIOSampleRate rate)
{
    uint32_t hz = 0;
    if (!RateInHz(rate, hz))
        return ASE_NoClock;
    ASIOError result = ASE_NoClock;
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        result = ASE_OK;
        if (!record->SetValue(Wire::kAsioStreamSet, Wire::kCanSampleRate, hz))
            return ASE_NoClock;
    }
    return result;
}

ASIOError HalcyraASIO::getSampleRate(ASIOSampleRate* rate)
{
    if (!Current().IsOpen())
        return ASE_HWMalfunction;
    for (int attempt = 0; attempt < kRateReadAttempts; ++attempt) {
        uint8_t info[Wire::kSampleRateInfoSize] = {};
        uint8_t entry[Wire::kSampleRateEntrySize] = {};
        uint32_t infoBytes = 0;
        uint32_t entryBytes = 0;
        if (!Current().Get(Wire::kDriverControlSet, Wire::kSampleRateInfo, info, sizeof info, &infoBytes) ||
            infoBytes < sizeof info)
            return ASE_NoClock;
        const uint32_t index = Wire::Read<uint32_t>(info, 8);
        if (!Current().Request(Wire::PropertyRequest(Wire::kDriverControlSet, Wire::kSampleRateEntry, Wire::kGet, index),
                               entry, sizeof entry, &entryBytes) ||
            entryBytes < sizeof entry)
            return ASE_NoClock;
        // Both replies must come from the same rate list.
        if (Wire::Read<uint32_t>(info, 0) == Wire::Read<uint32_t>(entry, 0)) {
            if (rate != nullptr)
                *rate = static_cast<double>(Wire::Read<uint32_t>(entry, 8));
            return ASE_OK;
        }
    }
    return ASE_NoClock;
}

ASIOError HalcyraASIO::setSampleRate(ASIOSampleRate rate)
{
    if (canSampleRate(rate) != ASE_OK)
        return ASE_NoClock;
    if (!Current().IsOpen())
        return ASE_HWMalfunction;
    uint32_t hz = 0;
    RateInHz(rate, hz);
    Current().Action(Wire::kAsioStreamSet, Wire::kStop);
    ASIOError result = ASE_NoClock;
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        result = ASE_OK;
        if (!record->SetValue(Wire::kDriverControlSet, Wire::kSampleRate, hz)) {
            result = ASE_NoClock;
            break;
        }
    }
    if (running_)
        Current().Action(Wire::kAsioStreamSet, Wire::kStart);
    // The host hears of the new rate even when a device refused it: it then
    // asks for the rate again and sees what the devices run at.
    time_.timeInfo.flags |= kSampleRateChanged;
    sampleRate_ = rate;
    time_.timeInfo.sampleRate = rate;
    const HostCall call(*this);
    ASIOCallbacks* callbacks = call.Callbacks();
    if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr)
        callbacks->sampleRateDidChange(rate);
    return result;
}

ASIOError HalcyraASIO::getClockSources(ASIOClockSource* clocks, int32_t* count)
{
    if (count == nullptr)
        return ASE_InvalidParameter;
    const int32_t capacity = clocks != nullptr ? *count : 0;
    std::array<uint8_t, Wire::kClockSourceListSize> list{};
    uint32_t returned = 0;
    if (!Current().Get(Wire::kAsioStreamSet, Wire::kClockSources, list.data(), static_cast<uint32_t>(list.size()),
                       &returned) ||
        returned < 4) {
        if (capacity >= 1) {
            clocks[0] = ASIOClockSource{0, -1, -1, ASIOTrue, {}};
            std::strcpy(clocks[0].name, "See Control Panel");
        }
        *count = 1;
        return ASE_OK;
    }
    // Only entries the driver actually returned are read.
    const uint32_t present = (returned - 4) / Wire::kClockSourceEntrySize;
    const int32_t listed = std::clamp<int32_t>(Wire::Read<int32_t>(list.data(), 0), 0,
                                               static_cast<int32_t>(std::min(present, Wire::kClockSourceEntries)));
    Wire::Write<int32_t>(list.data(), 0, listed);
    clockSources_ = list;
    *count = listed;
    for (int32_t i = 0; i < listed; ++i) {
        const uint8_t* entry = list.data() + 4 + i * Wire::kClockSourceEntrySize;
        if (Wire::Read<int32_t>(entry, 12) != 0)
            currentClockSource_ = Wire::Read<int32_t>(entry, 0);
        if (i >= capacity)
            continue;
        ASIOClockSource& clock = clocks[i];
        clock.index = Wire::Read<int32_t>(entry, 0);
        clock.associatedChannel = Wire::Read<int32_t>(entry, 4);
        clock.associatedGroup = Wire::Read<int32_t>(entry, 8);
        clock.isCurrentSource = Wire::Read<int32_t>(entry, 12);
        std::memcpy(clock.name, entry + 16, sizeof clock.name);
        clock.name[sizeof clock.name - 1] = '\0';
    }
    return ASE_OK;
}

ASIOError HalcyraASIO::setClockSource(int32_t reference)
{
    if (reference >= Wire::Read<int32_t>(clockSources_.data(), 0))
        return ASE_NotPresent;
    std::array<uint8_t, Wire::kClockSourceListSize> request{};
    Wire::Write<int32_t>(request.data(), 4, reference);
    if (Current().Set(Wire::kAsioStreamSet, Wire::kClockSources, request.data(), static_cast<uint32_t>(request.size()))) {
        time_.timeInfo.flags |= kClockSourceChanged;
        currentClockSource_ = reference;
        return ASE_OK;
    }
    if (reference == 0) {
        time_.timeInfo.flags |= kClockSourceChanged;
        return ASE_OK;
    }
    return ASE_NotPresent;
}

ASIOError HalcyraASIO::getSamplePosition(ASIOSamples* position, ASIOTimeStamp* timeStamp)
{
    if (position != nullptr)
        SplitWords(frameCounter_, *position);
    if (timeStamp != nullptr) {
        const uint64_t stamp = systemTimeNs_;
        *timeStamp = ASIOTimeStamp{static_cast<uint32_t>(stamp >> 32), static_cast<uint32_t>(stamp)};
    }
    return ASE_OK;
}

bool HalcyraASIO::ChannelOwner(bool input, int32_t channel, int32_t& device, int32_t& deviceChannel)
{
    EnterCriticalSection(&closeLock_);
    const int32_t total = input ? numInputs_ : numOutputs_;
    const bool known = channel >= 0 && channel < total;
    if (known) {
        const ChannelMapEntry& entry = (input ? inputMap_ : outputMap_)[channel];
        device = entry.device;
        deviceChannel = entry.channel;
    }
    LeaveCriticalSection(&closeLock_);
    return known;
}

ASIOError HalcyraASIO::getChannelInfo(ASIOChannelInfo* info)
{
    if (info == nullptr)
        return ASE_InvalidParameter;
    const bool input = info->isInput != ASIOFalse;
    int32_t device = 0;
    int32_t deviceChannel = 0;
    if (!ChannelOwner(input, info->channel, device, deviceChannel))
        return ASE_InvalidParameter;
    info->type = ASIOSTInt32LSB;
    info->channelGroup = 0;
    info->isActive = ASIOFalse;
    const int32_t active = input ? numActiveInputs_ : numActiveOutputs_;
    const auto& channels = input ? activeInputChannels_ : activeOutputChannels_;
    for (int32_t i = 0; i < active; ++i)
        if (channels[i] == info->channel)
            info->isActive = ASIOTrue;

    uint8_t reply[Wire::kChannelInfoSize] = {};
    uint32_t returned = 0;
    const Wire::PropertyRequest request(Wire::kAsioStreamSet, input ? Wire::kInputChannelInfo : Wire::kOutputChannelInfo,
                                        Wire::kGet, static_cast<uint32_t>(deviceChannel));
    std::memset(info->name, 0, sizeof info->name);
    if (devices_[device]->Request(request, reply, sizeof reply, &returned) && returned >= sizeof reply) {
        // The UTF-16 name becomes narrow text by its low bytes, cut to the
        // host's 32-character field.
        for (size_t i = 0; i + 1 < sizeof info->name; ++i) {
            const uint16_t unit = Wire::Read<uint16_t>(reply, static_cast<uint32_t>(2 * i));
            if (unit == 0)
                break;
            info->name[i] = static_cast<char>(unit & 0xFF);
        }
        info->channelGroup = Wire::Read<int32_t>(reply, 128);
    }
    return ASE_OK;
}

ASIOError HalcyraASIO::createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t bufferSize,
                                     ASIOCallbacks* callbacks)
{
    // Buffers made before and not disposed of stay the host's and the
    // devices': the driver refuses to map a direction twice, so new ones
    // would never be heard, and the old blocks would be lost to the host.
    for (const auto* buffers : {&activeInputBuffers_, &activeOutputBuffers_})
        for (const int32_t* block : *buffers)
            if (block != nullptr)
                return ASE_InvalidMode;
    numActiveInputs_ = 0;
    numActiveOutputs_ = 0;
    bufferSize_ = bufferSize;
    // Sizes the driver could never take, and a list that is not there, are
    // refused before anything is sent or allocated.
    if (bufferSize <= 0 || bufferSize > (1 << 20) || count < 0 || (count > 0 && infos == nullptr))
        return ASE_InvalidParameter;

    for (auto& record : devices_)
        if (record->inUse && !record->SetValue(Wire::kDriverControlSet, Wire::kBufferSize, uint32_t(bufferSize)))
            return ASE_InvalidParameter;
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        uint32_t frames = 0;
        uint32_t returned = 0;
        if (!record->Get(Wire::kDriverControlSet, Wire::kBufferSize, &frames, sizeof frames, &returned) ||
            returned < sizeof frames || frames != uint32_t(bufferSize))
            return ASE_InvalidParameter;
    }

    bool allocationFailed = false;
    for (int32_t i = 0; i < count; ++i) {
        ASIOBufferInfo& info = infos[i];
        const bool input = info.isInput != ASIOFalse;
        const int32_t total = input ? numInputs_ : numOutputs_;
        int32_t& active = input ? numActiveInputs_ : numActiveOutputs_;
        // A channel the devices do not have, or more buffers than channels (a
        // channel asked for twice), releases everything made so far.
        if (info.channelNum < 0 || info.channelNum >= total || active >= total) {
            ReleaseBuffers();
            return ASE_InvalidParameter;
        }
        (input ? activeInputChannels_ : activeOutputChannels_)[active] = info.channelNum;
        // Page memory of the program: the kernel driver maps the halves it
        // is given and refuses any other memory (the channel stays silent).
        auto* block = static_cast<int32_t*>(
            VirtualAlloc(nullptr, 2 * size_t(bufferSize) * sizeof(int32_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        (input ? activeInputBuffers_ : activeOutputBuffers_)[active] = block;
        ++active;
        info.buffers[0] = block;
        info.buffers[1] = block != nullptr ? block + bufferSize : nullptr;
        // The host is told why (getErrorMessage): each block is memory shared through a
        // descriptor of its own, so a program out of descriptors has no memory for buffers.
        if (block == nullptr && !allocationFailed)
            SetErrorMessage(GetLastError() == ERROR_TOO_MANY_OPEN_FILES
                                ? "Out of memory: the program has no file descriptor left for the buffers."
                                : "Out of memory: the program has no memory left for the buffers.");
        allocationFailed = allocationFailed || block == nullptr;
    }
    if (allocationFailed) {
        ReleaseBuffers();
        return ASE_NoMemory;
    }

    // The callbacks are the driver's to call from now until the host takes
    // them back; a refused call never took them.
    callbacks_ = callbacks;
    time_.timeInfo.systemTime = {};
    time_.timeInfo.samplePosition = {};
    time_.timeCode.timeCodeSamples = {};
    if (AskHost(kAsioSupportsTimeInfo, 0) != 0) {
        useTimeInfo_ = true;
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.sampleRate = sampleRate_;
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
        time_.timeCode.speed = 1.0;
        time_.timeCode.flags = kTcValid | kTcRunning;
    } else {
        useTimeInfo_ = false;
    }

    // Each device gets the halves of its own channels, numbered from the
    // channels of the devices before it.
    int32_t inputBase = 0;
    int32_t outputBase = 0;
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        for (const bool input : {true, false}) {
            std::array<uint8_t, Wire::kBufferListSize> list{};
            const int32_t base = input ? inputBase : outputBase;
            const int32_t channels = input ? record->Inputs() : record->Outputs();
            const int32_t active = input ? numActiveInputs_ : numActiveOutputs_;
            for (int32_t k = 0; k < channels && k < int32_t(Wire::kBufferListChannels); ++k) {
                for (int32_t a = 0; a < active; ++a) {
                    if ((input ? activeInputChannels_ : activeOutputChannels_)[a] != base + k)
                        continue;
                    int32_t* block = (input ? activeInputBuffers_ : activeOutputBuffers_)[a];
                    Wire::Write<uint64_t>(list.data(), 16 * k, reinterpret_cast<uintptr_t>(block));
                    Wire::Write<uint64_t>(list.data(), 16 * k + 8, reinterpret_cast<uintptr_t>(block + bufferSize));
                }
            }
            Wire::Write<uint32_t>(list.data(), Wire::kBufferListHalfSizeOffset, uint32_t(bufferSize) * 4);
            record->Set(Wire::kAsioStreamSet, input ? Wire::kInputBuffers : Wire::kOutputBuffers, list.data(),
                        static_cast<uint32_t>(list.size()));
        }
        inputBase += record->Inputs();
        outputBase += record->Outputs();
    }
    return ASE_OK;
}

void HalcyraASIO::ReleaseBuffers()
{
    stop();
    numActiveInputs_ = 0;
    numActiveOutputs_ = 0;
    for (auto& record : devices_) {
        if (!record->inUse)
            continue;
        record->Action(Wire::kAsioStreamSet, Wire::kReleaseInputBuffers);
        record->Action(Wire::kAsioStreamSet, Wire::kReleaseOutputBuffers);
    }
    for (auto* buffers : {&activeInputBuffers_, &activeOutputBuffers_}) {
        for (int32_t*& block : *buffers) {
            if (block != nullptr)
                VirtualFree(block, 0, MEM_RELEASE);
            block = nullptr;
        }
    }
    ForgetHost();
}

ASIOError HalcyraASIO::disposeBuffers()
{
    ReleaseBuffers();
    return ASE_OK;
}

ASIOError HalcyraASIO::future(int32_t selector, void* parameters)
{
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        timeCodeRead_ = true;
        return ASE_SUCCESS;
    case kAsioDisableTimeCodeRead:
        timeCodeRead_ = false;
        return ASE_SUCCESS;
    case kAsioSetInputMonitor:
        SetMonitorControl(true);
        if (!monitorState_)
            SetMonitorState(true);
        if (parameters != nullptr)
            SendInputMonitor(*static_cast<const ASIOInputMonitor*>(parameters));
        return ASE_SUCCESS;
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_SUCCESS;
    default:
        return ASE_NotPresent;
    }
}

namespace {

// A value that lends the library a block for the duration of one call (the
// data-reference kind); the block stays the caller's.
class DataReference final : public AADI::VariantBase {
public:
    DataReference(void* block, uint32_t size)
    {
        payload_ = reinterpret_cast<uintptr_t>(block);
        size_ = size;
        kind_ = AADI::VariantKind::Reference;
    }
    ~DataReference() override
    {
        kind_ = AADI::VariantKind::Empty;
        payload_ = 0;
        size_ = 0;
    }
};

} // namespace

MonitorLevels InputMonitorLevels(const ASIOInputMonitor& monitor)
{
    if (monitor.state != 1)
        return {-200.0, -200.0};
    const double angle = monitor.pan / 2147483647.0 * (std::numbers::pi / 2);
    const double gain = monitor.gain * std::ldexp(1.0, -29);
    return {20.0 * std::log10(std::cos(angle) * gain), 20.0 * std::log10(std::sin(angle) * gain)};
}

void HalcyraASIO::SendInputMonitor(const ASIOInputMonitor& monitor)
{
    const MonitorLevels levels = InputMonitorLevels(monitor);
    // The input is an index into the host's active inputs: one the host has
    // not activated names no channel, and nothing is sent.
    if (monitor.input < 0 || monitor.input >= numActiveInputs_)
        return;
    int32_t device = 0;
    int32_t deviceChannel = 0;
    if (!ChannelOwner(true, activeInputChannels_[monitor.input], device, deviceChannel))
        return;
    uint8_t block[24] = {};
    Wire::Write<double>(block, 0, levels.left);
    Wire::Write<double>(block, 8, levels.right);
    Wire::Write<int32_t>(block, 16, deviceChannel);
    DeviceRecord& record = *devices_[device];
    AADI::ParamDescriptorT<AADI::VariantBase> descriptor;
    descriptor.id = kInputMonitorParameter;
    const DataReference value(block, sizeof block);
    record.library.SetParamValue(&record.deviceId, &descriptor, &value);
}

ASIOError HalcyraASIO::outputReady()
{
    hostCallsOutputReady_ = true;
    if (running_ && callbacks_ != nullptr)
        PollDriverNotifications(lastBufferIndex_);
    return ASE_OK;
}

} // namespace Quavix
