// HalcyraASIO's devices: discovery through the device-control library, the
// opening of each device's control filter, a device that arrives later, the
// closing of them all, the monitoring parameters and the control panel.
#include "Device/ASIO/Common/HalcyraASIO.h"

#include <algorithm>

#include "Device/ASIO/Common/FamilyRegistry.h"
#include "Platform/Win32/Process/ProcessStart.h"
#include "Platform/Win32/Events/UserEvents.h"
#include "Platform/Win32/Threads/Thread.h"
#include "Platform/Win32/Windows/WindowLookup.h"

namespace Quavix {

int32_t HalcyraASIO::EnumerateDevices()
{
    // Record 0's binding serves every call of the discovery.
    AADI::TessarcInterface& library = devices_[0]->library;
    AADI::VariantBase list;
    int32_t taken = 0;
    if (library.FindDevices(nullptr, 0, &list) >= 0 && list.IsArray()) {
        const uint32_t found = list.GetElementCount();
        for (uint32_t i = 0; i < found && taken < kMaxDevices; ++i) {
            AADI::VariantBase device;
            list.GetAt(i, device);
            uint8_t info[AADI::kTessarcDeviceInfoSize] = {};
            library.GetDeviceInfo(&device, info, 0);
            // A device whose path cannot be read leaves the record to the next.
            DeviceRecord& record = *devices_[taken];
            if (ReadLastPath(info, info + 152, record.path) == ERROR_SUCCESS) {
                record.deviceId = device;
                ++taken;
            }
        }
    }
    deviceCount_ = taken;
    return taken;
}

bool HalcyraASIO::OpenDevices()
{
    for (auto& record : devices_)
        record->inUse = false;
    // A program out of descriptors finds no device or opens none: that is
    // said, not that no hardware was found.
    const auto noteDescriptors = [this] {
        if (GetLastError() == ERROR_TOO_MANY_OPEN_FILES)
            startProblem_ = kNoDescriptorMessage;
    };
    SetLastError(ERROR_SUCCESS);
    if (EnumerateDevices() == 0) {
        noteDescriptors();
        return false;
    }

    int opened = 0;
    for (int i = 0; i < deviceCount_; ++i) {
        DeviceRecord& record = *devices_[i];
        record.inUse = true;
        SetLastError(ERROR_SUCCESS);
        if (!record.Open()) {
            noteDescriptors();
            record.inUse = false;
        } else {
            // A device without channels is of no use to a host.
            if (!record.ReadInfo() || (record.Inputs() == 0 && record.Outputs() == 0)) {
                record.Close();
                record.inUse = false;
                continue;
            }
            ++opened;
            currentDevice_ = devices_[0]->inUse ? 0 : i;
        }
        // A device that could not be opened is opened when it arrives.
        record.library.ConnectDevice(&record.deviceId, &HalcyraASIO::ProbeDevice, this);
        record.connected = true;
    }
    if (opened == 0)
        return false;
    // The queue of deferred calls lives from here to the shutdown; without it
    // the opening fails.
    if (!workQueue_)
        workQueue_ = WorkQueue::Create();
    if (!workQueue_) {
        // Its event or its thread could not be had.
        startProblem_ = GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? kNoDescriptorMessage : kNoThreadMessage;
        return false;
    }

    getSampleRate(&sampleRate_);
    uint32_t hz = static_cast<uint32_t>(std::max(sampleRate_, 0.0));
    for (auto& record : devices_) {
        if (record->inUse && !record->SetValue(Wire::kDriverControlSet, Wire::kSampleRate, hz)) {
            record->inUse = false;
            return false;
        }
    }

    deviceBufferSize_ = 0;
    for (auto& record : devices_) {
        uint32_t frames = 0;
        uint32_t returned = 0;
        if (record->inUse && record->Get(Wire::kDriverControlSet, Wire::kBufferSize, &frames, sizeof frames, &returned) &&
            returned >= sizeof frames)
            deviceBufferSize_ = std::max(deviceBufferSize_, frames);
    }

    // Events an earlier client left on the handle are dropped.
    for (auto& record : devices_)
        if (record->inUse)
            record->Action(Wire::kAsioStreamSet, Wire::kReleaseEvents);
    EnterCriticalSection(&closeLock_);
    BuildChannelMaps();
    LeaveCriticalSection(&closeLock_);

    ASIOClockSource clocks[5] = {};
    int32_t clockCount = 5;
    getClockSources(clocks, &clockCount);

    // Both monitoring parameters go out once, off.
    monitorState_ = true;
    SetMonitorState(false);
    monitorControl_ = true;
    SetMonitorControl(false);
    return true;
}

void HalcyraASIO::BuildChannelMaps()
{
    // Inputs and outputs are numbered across the devices in use, in record
    // order; the totals are exactly the channels the maps hold.
    int32_t inputs = 0;
    int32_t outputs = 0;
    for (int32_t d = 0; d < kMaxDevices; ++d) {
        DeviceRecord& record = *devices_[d];
        if (!record.inUse)
            continue;
        for (int32_t c = 0; c < record.Inputs() && inputs < kMaxChannels; ++c)
            inputMap_[inputs++] = {&record, d, c};
        for (int32_t c = 0; c < record.Outputs() && outputs < kMaxChannels; ++c)
            outputMap_[outputs++] = {&record, d, c};
    }
    numInputs_ = inputs;
    numOutputs_ = outputs;
}

void HalcyraASIO::SendMonitorParameter(int32_t parameter, bool on)
{
    AADI::ParamDescriptorT<AADI::VariantBase> descriptor;
    descriptor.id = parameter;
    const AADI::VariantBase value(on);
    for (int i = 0; i < deviceCount_; ++i)
        devices_[i]->library.SetParamValue(&devices_[i]->deviceId, &descriptor, &value);
}

void HalcyraASIO::SetMonitorControl(bool on)
{
    if (on == monitorControl_)
        return;
    SendMonitorParameter(kMonitorControlParameter, on);
    monitorControl_ = on;
}

void HalcyraASIO::SetMonitorState(bool on)
{
    SendMonitorParameter(kMonitorStateParameter, on);
    monitorState_ = on;
}

void HalcyraASIO::ProbeDevice(void* context, const AADI::VariantBase* device, AADI::VariantBase* values)
{
    if (context == nullptr || device == nullptr || values == nullptr)
        return;
    auto* self = static_cast<HalcyraASIO*>(context);
    // The host hears of an arrival as a reset request and may let go of the
    // driver right there: the call holds the driver until the whole report is
    // read. Without a hold the object is being destroyed (its teardown
    // disconnects, which waits for this call, and opens nothing more) or has
    // no host yet.
    const bool held = self->HoldForHostCall();
    // The report is the library's object: it is read through a copy of our
    // own list class rather than taken for one.
    AADI::ParamDescriptorsT<AADI::VariantBase> descriptors;
    descriptors.CopyRaw(*values);
    for (uint32_t i = 0; i < descriptors.GetElementCount(); ++i) {
        AADI::VariantBase first;
        AADI::VariantBase third;
        int32_t id = 0;
        if (descriptors.GetDescriptor(i, first, id, third) == 0 && id == kConnectionParameter && first.ToBool())
            self->OnDeviceConnected(*device);
    }
    if (held)
        self->DropHostCallHoldElsewhere();
}

void HalcyraASIO::DropHostCallHoldElsewhere()
{
    if (NonDelegatingReleaseUnlessLast())
        return;
    // The last reference: the teardown disconnects from the library and may
    // unload it, which is not done from the library's own report thread. A
    // thread of its own drops it; failing that, it is dropped here (the
    // library allows a disconnection from its report thread).
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* object) -> DWORD {
            const Platform::Com::ServerPin pin;
            static_cast<HalcyraASIO*>(object)->ComObject::NonDelegatingRelease();
            return 0;
        },
        this, 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
    else
        ComObject::NonDelegatingRelease();
}

void HalcyraASIO::OnDeviceConnected(const AADI::VariantBase& device)
{
    // The records, the totals and the maps change together under closeLock_,
    // so host calls and a closing never see them half changed.
    bool found = false;
    EnterCriticalSection(&closeLock_);
    for (int i = 0; i < deviceCount_ && !shuttingDown_; ++i) {
        DeviceRecord& record = *devices_[i];
        if (record.inUse || !record.deviceId.IsEqual(device))
            continue;
        found = true;
        if (record.Open()) {
            record.inUse = true;
            record.ReadInfo();
            BuildChannelMaps();
        }
        break;
    }
    LeaveCriticalSection(&closeLock_);
    if (found)
        AskHost(kAsioResetRequest, 0);
}

void HalcyraASIO::CloseDevices()
{
    EnterCriticalSection(&closeLock_);
    closing_ = true;
    for (int i = 0; i < deviceCount_; ++i)
        devices_[i]->Action(Wire::kDriverControlSet, Wire::kNotifyEventClear);
    if (deviceChangeEvent_ != nullptr) {
        // The notification thread ends on this signal; it does not wait for
        // itself when it is the one closing.
        if (notificationThread_ != nullptr && GetCurrentThreadId() != notificationThreadId_) {
            SetEvent(deviceChangeEvent_);
            WaitForSingleObject(notificationThread_, 1000);
        }
    }
    for (auto& record : devices_) {
        record->inUse = false;
        record->Close();
    }
    numInputs_ = 0;
    numOutputs_ = 0;
    initDone_ = false;
    LeaveCriticalSection(&closeLock_);
}

ASIOError HalcyraASIO::controlPanel()
{
    const std::string windowClass = std::string(kDriverClassIdText) + "_ControlPanel";
    if (HWND window = FindWindowA(windowClass.c_str(), nullptr)) {
        ShowWindow(window, SW_SHOW);
        SetForegroundWindow(window);
        return ASE_OK;
    }
    // The program is started by its path alone, with no command line to be
    // split again: a path with spaces stays one path.
    const std::string program = ControlPanelPath();
    if (!program.empty())
        Platform::Win32::StartProgram(program, {}, nullptr);
    return ASE_OK;
}

} // namespace Quavix
