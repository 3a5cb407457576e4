/*
 * Simulates a USB audio device that a bus drives through control, isochronous and bulk calls, with
 * MIDI and HID alongside. Selecting a configuration parses the device's own descriptors into
 * endpoints_, and SET_INTERFACE decides which of those endpoints are active. StartOfFrame draws
 * the sample counts for a frame from the clock, and IsoIn and IsoOut then size or judge their
 * packets by them, so it has to run first in a frame. Tests inject faults and read counters while
 * the bus runs, so mutex_ guards the shared state. Calls into the port are mostly made without
 * that lock, because the port may call back.
 */
#include "Platform/UsbSim/SimulatedZq5100.h"

#include <algorithm>
#include <cstring>

#include "Platform/Usb/UsbDescriptors.h"

namespace UsbSim {

namespace {

using Usb::ControlResponse;
using Usb::PacketResponse;

constexpr uint8_t AudioClass = 0x01;
constexpr uint8_t HidReportDescriptorType = 0x22;
constexpr uint8_t SetCur = 0x01;
constexpr uint8_t GetCur = 0x81;
constexpr uint8_t Cur = 0x01;   // Audio Class 2 CUR
constexpr uint8_t Range = 0x02; // Audio Class 2 RANGE
constexpr uint16_t SamplingFrequencyControl = 0x0100;
constexpr uint16_t ClockValidControl = 0x0200;
constexpr uint8_t HidSetIdle = 0x0A;
constexpr uint32_t Uac2Rates[] = {44100, 48000, 88200, 96000};

ControlResponse Stall() { return {USBD_STATUS_STALL_PID, 0}; }

// Sends the shorter of the reply and the host's buffer. A host that asks for 9 bytes of an 18-byte
// descriptor gets the first 9 and a success status.
ControlResponse Reply(std::span<uint8_t> data, std::span<const uint8_t> bytes)
{
    size_t n = std::min(data.size(), bytes.size());
    std::memcpy(data.data(), bytes.data(), n);
    return {USBD_STATUS_SUCCESS, static_cast<uint32_t>(n)};
}

} // namespace

// A field left unset matches anything, so a match with no field set applies to every request.
bool ControlMatch::Matches(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const
{
    return (!requestType || *requestType == setup.bmRequestType) && (!request || *request == setup.bRequest) &&
           (!value || *value == setup.wValue) && (!index || *index == setup.wIndex);
}

SimulatedZq5100::SimulatedZq5100(Zq5100Options options) : options_(std::move(options))
{
    // Descriptors given in the options replace the built-in set, but the bus speed still follows
    // the variant.
    descriptors_ = options_.descriptors ? *options_.descriptors : Zq5100Descriptors(options_.variant, options_.withHid);
    // bcdDevice occupies bytes 12 and 13 of the device descriptor, hence the minimum size of 14.
    if (options_.bcdDevice && descriptors_.device.size() >= 14)
        Usb::WriteLe16(&descriptors_.device[12], *options_.bcdDevice);
    speed_ = options_.variant == Zq5100Variant::Uac2HighSpeed || options_.variant == Zq5100Variant::RenderFeedbackHigh
                 ? Usb::UsbSpeed::High
                 : Usb::UsbSpeed::Full;
    rate_ = options_.initialRate;
    // The interval rate must agree with the number of counts StartOfFrame draws: 8 per 1-ms frame
    // at high speed, 1 at full speed.
    clock_.Set(rate_, options_.driftPpm, speed_ == Usb::UsbSpeed::High ? 8000 : 1000);
}

SimulatedZq5100::~SimulatedZq5100()
{
    Remove(); // off the bus before any member goes
}

// --- control requests ---------------------------------------------------------

ControlResponse SimulatedZq5100::Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    ControlLogEntry entry{setup, {}, USBD_STATUS_SUCCESS};
    // Data sent by the host is logged before handling, so a request that is refused still shows
    // what it carried.
    if (!in && options_.keepRecords)
        entry.data.assign(data.begin(), data.end());

    std::optional<ControlFault> fault;
    // The first fault that matches wins, in the order they were queued, and one use is taken from
    // it. It is copied out first because erasing it invalidates the iterator.
    for (auto it = controlFaults_.begin(); it != controlFaults_.end(); ++it) {
        if (it->match.Matches(setup)) {
            fault = *it;
            if (--it->remaining == 0)
                controlFaults_.erase(it);
            break;
        }
    }

    ControlResponse response;
    // An injected stall skips the handlers, so the device state stays as it was. The Never and
    // Delay kinds still carry the request out and change only the timing of the answer: a delayed
    // rate change is in force at once.
    if (fault && fault->kind == ControlFault::Kind::Stall) {
        response = Stall();
    } else {
        uint8_t type = setup.bmRequestType & BMREQUEST_TYPE_MASK;
        if (type == BMREQUEST_STANDARD)
            response = HandleStandard(setup, data);
        else if (type == BMREQUEST_CLASS)
            response = HandleClass(setup, data);
        else
            response = Stall(); // no vendor requests
        if (fault && fault->kind == ControlFault::Kind::Never)
            response.timing = ControlResponse::Timing::Never;
        if (fault && fault->kind == ControlFault::Kind::Delay) {
            response.timing = ControlResponse::Timing::Delayed;
            response.delayFrames = fault->frames;
        }
    }
    // A failed request returns no data, so the log entry of a failed read is empty too.
    if (USBD_ERROR(response.status))
        response.length = 0;
    if (options_.keepRecords) {
        if (in)
            entry.data.assign(data.begin(), data.begin() + std::min<size_t>(response.length, data.size()));
        entry.status = response.status;
        log_.push_back(std::move(entry));
    }
    return response;
}

ControlResponse SimulatedZq5100::HandleStandard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data)
{
    uint8_t recipient = setup.bmRequestType & BMREQUEST_RECIPIENT_MASK;
    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks
        // for string 2.
        uint8_t type = static_cast<uint8_t>(setup.wValue >> 8);
        uint8_t index = static_cast<uint8_t>(setup.wValue);
        std::vector<uint8_t> bytes;
        if (recipient == BMREQUEST_TO_INTERFACE && type == HidReportDescriptorType)
            bytes = Zq5100HidReportDescriptor();
        else if (recipient == BMREQUEST_TO_DEVICE)
            bytes = descriptors_.Find(type, index);
        // String 0 is the list of languages and is asked for without knowing one. Any other string
        // must name a language from that list, or the request stalls.
        if (type == USB_STRING_DESCRIPTOR_TYPE && index != 0 &&
            std::find(descriptors_.languages.begin(), descriptors_.languages.end(), setup.wIndex) ==
                descriptors_.languages.end())
            bytes.clear();
        if (bytes.empty())
            return Stall();
        // Looked up only after the descriptor was found, so a request that stalls anyway uses up
        // no fault.
        auto fault = descriptorFaults_.find(type);
        if (fault != descriptorFaults_.end()) {
            if (fault->second.first == DescriptorFault::WrongType) {
                // Only the type byte is altered, 0x01 becoming 0x41 for a device descriptor; the
                // length stays right.
                bytes[1] ^= 0x40;
            } else {
                // The reply ends one byte short of what would have been sent: 17 bytes when 18 are
                // asked for, 8 when only 9 are.
                size_t asked = std::min<size_t>(data.size(), bytes.size());
                bytes.resize(asked > 0 ? asked - 1 : 0);
            }
            if (--fault->second.second == 0)
                descriptorFaults_.erase(fault);
        }
        return Reply(data, bytes);
    }
    case USB_REQUEST_SET_ADDRESS:
        return {};
    case USB_REQUEST_SET_CONFIGURATION:
        return SelectConfiguration(static_cast<uint8_t>(setup.wValue)) ? ControlResponse{} : Stall();
    case USB_REQUEST_GET_CONFIGURATION: {
        uint8_t value = configuration_;
        return Reply(data, std::span<const uint8_t>(&value, 1));
    }
    case USB_REQUEST_SET_INTERFACE: {
        uint8_t number = static_cast<uint8_t>(setup.wIndex);
        uint8_t alternate = static_cast<uint8_t>(setup.wValue);
        if (configuration_ == 0)
            return Stall();
        // Finds the block whose bConfigurationValue, at offset 5, is the selected one.
        const auto* block = &descriptors_.configurations[0];
        for (const auto& c : descriptors_.configurations)
            if (c.size() >= 6 && c[5] == configuration_)
                block = &c;
        bool exists = false;
        // The pair of interface number and alternate setting must occur in the block. A length
        // below 2 ends the walk, as a zero length would keep it in place for good.
        for (size_t p = 0; p + 4 <= block->size() && (*block)[p] >= 2; p += (*block)[p]) {
            if ((*block)[p + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && (*block)[p + 2] == number &&
                (*block)[p + 3] == alternate)
                exists = true;
        }
        if (!exists)
            return Stall();
        alternateSettings_[number] = alternate;
        // Loopback audio queued under the previous setting is not carried into the new one.
        ResetStreams();
        return {};
    }
    case USB_REQUEST_GET_INTERFACE: {
        auto it = alternateSettings_.find(static_cast<uint8_t>(setup.wIndex));
        // An interface that was never set reports alternate setting 0, its default after
        // configuration.
        uint8_t value = it == alternateSettings_.end() ? 0 : it->second;
        return Reply(data, std::span<const uint8_t>(&value, 1));
    }
    case USB_REQUEST_GET_STATUS: {
        // All bits clear: not self-powered and no remote wakeup for the device, not halted for an
        // endpoint.
        const uint8_t status[2] = {0, 0};
        return Reply(data, status);
    }
    // Accepted without effect, since no feature or halt state is kept here.
    case USB_REQUEST_CLEAR_FEATURE:
    case USB_REQUEST_SET_FEATURE:
        return {};
    default:
        return Stall();
    }
}

ControlResponse SimulatedZq5100::HandleClass(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data)
{
    uint8_t recipient = setup.bmRequestType & BMREQUEST_RECIPIENT_MASK;
    bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    // The endpoint and interface tables used below are filled only when a configuration is
    // selected.
    if (configuration_ == 0)
        return Stall();

    if (recipient == BMREQUEST_TO_ENDPOINT && !audioClass2_) {
        // Audio Class 1: the sampling frequency is a control of the data endpoint.
        uint8_t address = static_cast<uint8_t>(setup.wIndex);
        // Looks through all alternate settings, not just the active one, so the rate can be set
        // before the streaming setting is chosen.
        auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [address](const EndpointInfo& e) {
            return e.address == address && (e.role == Role::AudioIn || e.role == Role::AudioOut);
        });
        if (it == endpoints_.end() || setup.wValue != SamplingFrequencyControl || setup.wLength != 3)
            return Stall();
        if (!in && setup.bRequest == SetCur) {
            // The rate is a 3-byte little-endian number: 80 BB 00 is 48000. An unsupported rate
            // stalls and leaves the current one in force.
            uint32_t rate = Usb::ReadLe24(data.data());
            if (!RateSupported(rate))
                return Stall();
            SetRate(rate);
            return {};
        }
        if (in && setup.bRequest == GetCur) {
            uint8_t bytes[3];
            Usb::WriteLe24(bytes, rate_);
            return Reply(data, bytes);
        }
        return Stall();
    }

    if (recipient == BMREQUEST_TO_INTERFACE) {
        uint8_t interfaceNumber = static_cast<uint8_t>(setup.wIndex);
        // Audio Class 2 addresses its clocks through the audio control interface, with the
        // interface number in the low byte of wIndex and the entity in the high byte.
        if (audioClass2_ && audioControlInterfaces_.count(interfaceNumber))
            return HandleClockRequest(setup, data);
        if (!in && setup.bRequest == HidSetIdle && setup.wLength == 0)
            return {};
    }
    return Stall();
}

ControlResponse SimulatedZq5100::HandleClockRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data)
{
    bool in = (setup.bmRequestType & BMREQUEST_DEVICE_TO_HOST) != 0;
    uint8_t entity = static_cast<uint8_t>(setup.wIndex >> 8);
    if (entity == Zq5100ClockSourceId || entity == Zq5100ExternalClockId) {
        bool internal = entity == Zq5100ClockSourceId;
        if (setup.bRequest == Cur && setup.wValue == ClockValidControl && in) {
            uint8_t valid = internal ? 1 : 0; // nothing is plugged into the external clock input
            return Reply(data, std::span<const uint8_t>(&valid, 1));
        }
        // Past this point only the internal clock's frequency is left. The external clock answers
        // nothing but the validity request above.
        if (!internal || setup.wValue != SamplingFrequencyControl)
            return Stall();
        if (setup.bRequest == Cur && in) {
            uint8_t bytes[4];
            Usb::WriteLe32(bytes, rate_);
            return Reply(data, bytes);
        }
        if (setup.bRequest == Cur && !in) {
            if (setup.wLength != 4)
                return Stall();
            uint32_t rate = Usb::ReadLe32(data.data());
            if (!RateSupported(rate))
                return Stall();
            SetRate(rate);
            return {};
        }
        // The reply is a 2-byte count followed by minimum, maximum and step for each rate, so four
        // rates take 2 + 4 x 12 = 50 bytes. Equal ends with a step of 0 denote a single rate. A
        // host may ask for just the count first, as Reply cuts the answer to the buffer.
        if (setup.bRequest == Range && in) {
            Usb::Bytes reply;
            reply.U16(static_cast<uint32_t>(std::size(Uac2Rates)));
            for (uint32_t rate : Uac2Rates)
                reply.U32(rate).U32(rate).U32(0);
            return Reply(data, reply.Data());
        }
        return Stall();
    }
    if (entity == Zq5100ClockSelectorId && setup.bRequest == Cur && setup.wValue == 0x0100) {
        if (in)
            return Reply(data, std::span<const uint8_t>(&clockSelector_, 1));
        // The selector inputs are numbered from 1, so 0 is refused. The choice is stored and
        // reported back but does not alter the sample rate.
        if (setup.wLength != 1 || data[0] < 1 || data[0] > 2)
            return Stall();
        clockSelector_ = data[0];
        return {};
    }
    return Stall();
}

// The old configuration is dropped before the new value is looked up, so an unknown value leaves
// the device unconfigured and makes the request stall. Value 0 deconfigures and counts as success.
bool SimulatedZq5100::SelectConfiguration(uint8_t value)
{
    alternateSettings_.clear();
    endpoints_.clear();
    audioControlInterfaces_.clear();
    ResetStreams();
    if (value == 0) {
        configuration_ = 0;
        return true;
    }
    for (const auto& block : descriptors_.configurations) {
        // The size check also covers the read of wTotalLength at the start of ParseConfiguration.
        if (block.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR) && block[5] == value) {
            configuration_ = value;
            ParseConfiguration(block);
            return true;
        }
    }
    configuration_ = 0;
    return false;
}

// Learns what each endpoint carries from the device's own descriptors, so
// variants and malformed sets behave as their descriptors say.
void SimulatedZq5100::ParseConfiguration(const std::vector<uint8_t>& block)
{
    // These carry what the latest interface and format descriptors said to the endpoint
    // descriptors that follow them, so the result depends on the order within the block.
    uint8_t number = 0, alternate = 0, cls = 0, subclass = 0;
    uint32_t channels = 0, subslot = 0;
    std::vector<uint32_t> rates;
    std::vector<uint8_t> syncAddresses;
    // The smaller of the real size and the claimed wTotalLength bounds the walk, and a descriptor
    // that would cross that bound ends it. Endpoints found before that point are kept.
    size_t total = std::min<size_t>(block.size(), Usb::ReadLe16(&block[2]));
    for (size_t p = 0; p + 2 <= total && block[p] >= 2 && p + block[p] <= total; p += block[p]) {
        const uint8_t* d = &block[p];
        uint8_t length = d[0];
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
            number = d[2];
            alternate = d[3];
            cls = d[5];
            subclass = d[6];
            // A new alternate setting starts without a format. An audio endpoint that gets none
            // keeps 0 channels, which IsoIn and IsoOut take to mean that it carries no samples.
            channels = subslot = 0;
            rates.clear();
            if (cls == AudioClass && subclass == 1)
                audioControlInterfaces_[number] = alternate;
        } else if (d[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && length >= 3 && cls == AudioClass) {
            // The audio control header holds the class version at offset 3; 0x0200 or above
            // selects the Audio Class 2 request handling.
            if (subclass == 1 && d[2] == 1 && length >= 5)
                audioClass2_ = Usb::ReadLe16(&d[3]) >= 0x0200;
            // The descriptor length tells the two class versions apart. In class 2 the 16-byte
            // general descriptor gives the channels and the 6-byte format descriptor the subslot
            // size; in class 1 one longer format descriptor gives both, along with the rates.
            if (subclass == 2 && d[2] == 1 && length == 16)
                channels = d[10];
            if (subclass == 2 && d[2] == 2 && length == 6)
                subslot = d[4];
            if (subclass == 2 && d[2] == 2 && length >= 8 && length != 6) {
                channels = d[4];
                subslot = d[5];
                // A count of 0 means a continuous range, given as two values, its lowest and
                // highest rate. The loop also stops at the descriptor's end: three rates need 8 +
                // 3 x 3 = 17 bytes, so a length of 14 yields two.
                size_t count = d[7] == 0 ? 2 : d[7];
                for (size_t i = 0; i < count && 8 + 3 * i + 3 <= length; ++i)
                    rates.push_back(Usb::ReadLe24(&d[8 + 3 * i]));
            }
        } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7) {
            EndpointInfo e;
            e.address = d[2];
            e.interfaceNumber = number;
            e.alternateSetting = alternate;
            // Keeps the packet size in bits 0 to 10 and drops the extra transactions per
            // microframe above them: 0x0C00 becomes 1024.
            e.maxPacket = static_cast<uint16_t>(Usb::ReadLe16(&d[4]) & 0x7FF);
            e.channels = channels;
            e.subslot = subslot;
            e.rates = rates;
            bool inDir = USB_ENDPOINT_DIRECTION_IN(e.address);
            // An Audio Class 1 data endpoint names its feedback endpoint in byte 8. The name is
            // remembered so that the feedback endpoint, coming later in the block, can be
            // recognised.
            if (length >= 9 && d[8] != 0)
                syncAddresses.push_back(d[8]);
            if (cls == AudioClass && subclass == 2) {
                // Feedback is detected either from the usage bits or from an earlier endpoint
                // having named this address. Without the second test, a class 1 feedback endpoint
                // lacking those bits would be taken for a capture endpoint.
                bool feedback = (d[3] & USB_ENDPOINT_USAGE_MASK) == USB_ENDPOINT_USAGE_FEEDBACK ||
                                std::find(syncAddresses.begin(), syncAddresses.end(), e.address) != syncAddresses.end();
                e.role = feedback ? Role::Feedback : (inDir ? Role::AudioIn : Role::AudioOut);
            } else if (cls == AudioClass && subclass == 3) {
                e.role = inDir ? Role::MidiIn : Role::MidiOut;
            } else if (cls == USB_DEVICE_CLASS_HUMAN_INTERFACE && inDir) {
                e.role = Role::HidIn;
            }
            endpoints_.push_back(e);
        }
    }
}

// --- streaming ----------------------------------------------------------------

const SimulatedZq5100::EndpointInfo* SimulatedZq5100::ActiveEndpoint(uint8_t address) const
{
    // One address may occur in several alternate settings with different formats, so the setting
    // in force picks the entry. The pointer refers into endpoints_ and holds only while the caller
    // keeps mutex_.
    for (const auto& e : endpoints_) {
        if (e.address != address)
            continue;
        auto it = alternateSettings_.find(e.interfaceNumber);
        uint8_t current = it == alternateSettings_.end() ? 0 : it->second;
        if (current == e.alternateSetting)
            return &e;
    }
    return nullptr;
}

// Class 2 accepts the fixed list that the range request reports. Class 1 accepts an exact match
// with a rate that some audio endpoint lists, in whichever alternate setting.
bool SimulatedZq5100::RateSupported(uint32_t rate) const
{
    if (audioClass2_)
        return std::find(std::begin(Uac2Rates), std::end(Uac2Rates), rate) != std::end(Uac2Rates);
    for (const auto& e : endpoints_) {
        if ((e.role == Role::AudioIn || e.role == Role::AudioOut) &&
            std::find(e.rates.begin(), e.rates.end(), rate) != e.rates.end())
            return true;
    }
    return false;
}

// Expects mutex_ to be held. The clock keeps its drift but drops its carried fraction, and
// loopback audio queued at the old rate is discarded.
void SimulatedZq5100::SetRate(uint32_t rate)
{
    rate_ = rate;
    clock_.SetRate(rate);
    ResetStreams();
}

// These four belong together: loopbackTaken_ is an offset into loopback_ and loopbackDue_ counts
// bytes in it, so clearing the buffer alone would make FillCapture read past its end. The capture
// index and the sample counters run on.
void SimulatedZq5100::ResetStreams()
{
    loopback_.clear();
    loopbackTaken_ = 0;
    loopbackDue_ = 0;
    loopbackPending_.clear();
}

void SimulatedZq5100::StartOfFrame(uint32_t /*frame*/)
{
    std::lock_guard lock(mutex_);
    int intervals = speed_ == Usb::UsbSpeed::High ? 8 : 1;
    // The counts vary to hold the average. At 44100 Hz and full speed without drift, nine frames
    // get 44 samples and the tenth gets 45.
    for (int i = 0; i < intervals; ++i)
        intervalSamples_[i] = clock_.Next();
}

void SimulatedZq5100::SkipFrames(uint32_t first, uint32_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard lock(mutex_);
        const uint64_t intervals = speed_ == Usb::UsbSpeed::High ? 8 : 1;
        // All but the last frame are passed over. For first 100 and count 5 at high speed, 4 x 8 =
        // 32 intervals are skipped and frame 104 is then counted normally. The inner scope ends
        // before that call because StartOfFrame takes the lock itself.
        clock_.Skip((count - 1) * intervals);
    }
    StartOfFrame(first + count - 1); // the last one counted out, as its samples are
}

// Does nothing while the device has no port. SendMidi and QueueHidReport call it after letting go
// of mutex_.
void SimulatedZq5100::WakeBus()
{
    if (Usb::UsbPort* port = Port())
        port->Wake();
}

// At full speed only slot 0 is filled, so the microframe is ignored there.
uint32_t SimulatedZq5100::SamplesNow(uint32_t microframe) const
{
    return intervalSamples_[speed_ == Usb::UsbSpeed::High ? (microframe & 7) : 0];
}

// Builds a 24-bit test value with the channel in the top 4 bits and the sample index in the lower
// 20, so a reader can spot swapped channels and lost samples. Channel 1 at index 5 gives 0x100005.
// The index part repeats after 1048576 samples.
uint32_t SimulatedZq5100::GeneratorSample(uint32_t channel, uint64_t index)
{
    return ((channel & 0xF) << 20) | static_cast<uint32_t>(index & 0xFFFFF);
}

void SimulatedZq5100::FillCapture(const EndpointInfo& endpoint, uint32_t frame, std::span<uint8_t> out,
                                  uint32_t samples)
{
    // One sample for all channels: 2 channels of 3 bytes make 6. The caller has checked that
    // samples times this size fits the buffer.
    uint32_t frameBytes = endpoint.channels * endpoint.subslot;
    switch (options_.mode) {
    case AudioMode::Generator:
        for (uint32_t s = 0; s < samples; ++s) {
            for (uint32_t c = 0; c < endpoint.channels; ++c) {
                uint32_t value = GeneratorSample(c, captureIndex_ + s);
                uint8_t* p = &out[s * frameBytes + c * endpoint.subslot];
                // Samples are left-justified in their subslot.
                uint32_t justified = endpoint.subslot >= 3 ? value << (8 * (endpoint.subslot - 3)) : value >> 8 * (3 - endpoint.subslot);
                // Bytes go out lowest first. The value 0x100005 becomes 0x10000500 in a 4-byte
                // subslot, sent as 00 05 00 10, and is cut to 0x1000 in a 2-byte one.
                for (uint32_t b = 0; b < endpoint.subslot; ++b)
                    p[b] = static_cast<uint8_t>(justified >> (8 * b));
            }
        }
        break;
    case AudioMode::Sink:
        std::fill(out.begin(), out.begin() + samples * frameBytes, 0);
        break;
    case AudioMode::Loopback: {
        // Render data of frame f comes back in frame f + delay, whichever
        // of the two endpoints the bus serves first within a frame.
        size_t released = 0;
        // Packets are queued in frame order, so the first one not yet due ends the loop. With a
        // delay of 2, data from frame 10 gives -1 in frame 11 and 0 in frame 12, where it is
        // released. The signed difference keeps this working when the frame number wraps.
        while (released < loopbackPending_.size() &&
               static_cast<int32_t>(frame - loopbackPending_[released].first - options_.loopbackDelayFrames) >= 0)
            loopbackDue_ += loopbackPending_[released++].second;
        loopbackPending_.erase(loopbackPending_.begin(), loopbackPending_.begin() + static_cast<ptrdiff_t>(released));
        size_t bytes = static_cast<size_t>(samples) * frameBytes;
        // Only released bytes may be taken. When they fall short of the packet, the rest is filled
        // with silence below.
        size_t available = std::min(bytes, loopbackDue_);
        const auto first = loopback_.begin() + static_cast<ptrdiff_t>(loopbackTaken_);
        std::copy(first, first + static_cast<ptrdiff_t>(available), out.begin());
        loopbackTaken_ += available;
        loopbackDue_ -= available;
        // Erasing from the front moves everything behind it, so it is put off: with 1000 bytes
        // held, nothing is erased until 500 have been taken. The offset has to return to 0 along
        // with the erase.
        if (loopbackTaken_ >= loopback_.size() / 2) { // the bytes taken go once they are half
            loopback_.erase(loopback_.begin(), loopback_.begin() + static_cast<ptrdiff_t>(loopbackTaken_));
            loopbackTaken_ = 0;
        }
        std::fill(out.begin() + static_cast<ptrdiff_t>(available), out.begin() + static_cast<ptrdiff_t>(bytes), 0);
        break;
    }
    }
}

PacketResponse SimulatedZq5100::IsoIn(uint8_t endpoint, uint32_t frame, uint32_t microframe,
                                      std::span<uint8_t> buffer)
{
    std::lock_guard lock(mutex_);
    const EndpointInfo* e = ActiveEndpoint(endpoint);
    if (e == nullptr)
        return {false, 0, USBD_STATUS_XACT_ERROR}; // nothing answers on this endpoint
    // The feedback value comes from the drifting clock, so the host can follow the true rate. At
    // 48000 Hz without drift it is 48 << 14 = 0x0C0000 at full speed and 6 << 16 = 0x060000 at
    // high speed.
    if (e->role == Role::Feedback) {
        uint8_t value[4];
        uint32_t length = speed_ == Usb::UsbSpeed::High ? 4 : 3;
        if (length == 4)
            Usb::WriteLe32(value, clock_.Feedback16_16());
        else
            Usb::WriteLe24(value, clock_.Feedback10_14());
        length = std::min<uint32_t>(length, static_cast<uint32_t>(buffer.size()));
        std::memcpy(buffer.data(), value, length);
        return {false, length, USBD_STATUS_SUCCESS};
    }
    // An endpoint that is active but has no capture role or no format answers with an empty
    // packet.
    if (e->role != Role::AudioIn || e->channels == 0 || e->subslot == 0)
        return {false, 0, USBD_STATUS_SUCCESS};

    uint32_t samples = SamplesNow(microframe);
    uint32_t frameBytes = e->channels * e->subslot;
    uint32_t bytes = samples * frameBytes;
    // Refused before anything is written, so the capture index does not move and the next packet
    // continues the sequence.
    if (bytes > buffer.size())
        return {false, 0, USBD_STATUS_DATA_OVERRUN};
    FillCapture(*e, frame, buffer, samples);
    // Advances by what the clock produced, even if a fault below spoils the packet. The host then
    // sees a gap in the generator's sequence, just as with lost data.
    captureIndex_ += samples;
    capturedSamples_ += samples;

    // One queued fault is used up per audio packet, oldest first.
    if (!captureFaults_.empty()) {
        CapturePacketFault fault = captureFaults_.front();
        captureFaults_.pop_front();
        switch (fault) {
        case CapturePacketFault::ZeroLength:
            return {false, 0, USBD_STATUS_SUCCESS};
        case CapturePacketFault::Error:
            return {false, bytes, USBD_STATUS_CRC};
        case CapturePacketFault::NotWholeSamples:
            // Cuts one byte off: 48 samples of 6 bytes are 288 bytes, reported as 287.
            return {false, bytes > 0 ? bytes - 1 : 0, USBD_STATUS_SUCCESS};
        }
    }
    return {false, bytes, USBD_STATUS_SUCCESS};
}

USBD_STATUS SimulatedZq5100::IsoOut(uint8_t endpoint, uint32_t frame, uint32_t microframe,
                                    std::span<const uint8_t> data)
{
    std::lock_guard lock(mutex_);
    const EndpointInfo* e = ActiveEndpoint(endpoint);
    if (e == nullptr || e->role != Role::AudioOut || e->channels == 0 || e->subslot == 0)
        return USBD_STATUS_SUCCESS; // an isochronous OUT packet gets no handshake
    uint32_t frameBytes = e->channels * e->subslot;
    uint32_t expected = SamplesNow(microframe);
    // Keeps the first 1000 errors and drops later ones, so a long faulty run does not grow the
    // list without end.
    auto record = [&](RenderError::Kind kind) {
        if (renderErrors_.size() < 1000)
            renderErrors_.push_back({kind, frame, microframe, static_cast<uint32_t>(data.size()), expected});
    };
    // Bytes are stored before the packet is checked, so malformed packets show up in RenderedBytes
    // too.
    if (options_.mode == AudioMode::Sink) {
        // Taking the smaller value keeps the unsigned subtraction from wrapping: with a limit of
        // 1000 and 900 bytes held there is room for 100, and once the limit is reached there is
        // room for 0.
        size_t room = options_.sinkLimitBytes - std::min(options_.sinkLimitBytes, rendered_.size());
        rendered_.insert(rendered_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min(room, data.size())));
    }
    // A packet that ends inside a sample is recorded but neither counted nor looped back, which
    // would shift the channels of all that follows.
    if (data.size() % frameBytes != 0) {
        record(RenderError::Kind::NotWholeSamples);
        return USBD_STATUS_SUCCESS;
    }
    uint32_t samples = static_cast<uint32_t>(data.size() / frameBytes);
    // One sample either way is tolerated, since the host's count need not step with the device
    // clock: 47 to 49 pass when 48 are expected. Adding 1 on the left avoids going below zero when
    // none are expected.
    if (samples + 1 < expected || samples > expected + 1)
        record(RenderError::Kind::WrongCount);
    renderedSamples_ += samples;
    if (options_.mode == AudioMode::Loopback && !data.empty()) {
        loopback_.insert(loopback_.end(), data.begin(), data.end());
        // The pending sizes must add up to the bytes appended, because FillCapture releases
        // loopback data by these sizes alone.
        loopbackPending_.emplace_back(frame, static_cast<uint32_t>(data.size()));
    }
    return USBD_STATUS_SUCCESS;
}

PacketResponse SimulatedZq5100::BulkIn(uint8_t endpoint, std::span<uint8_t> buffer)
{
    std::lock_guard lock(mutex_);
    const EndpointInfo* e = ActiveEndpoint(endpoint);
    if (e == nullptr)
        return {true};
    if (e->role == Role::MidiIn) {
        // A descriptor that states a packet size of 0 is treated as 64 bytes.
        size_t limit = std::min<size_t>(buffer.size(), e->maxPacket == 0 ? 64 : e->maxPacket);
        // USB MIDI events are 4 bytes long and are not split across packets: with 10 bytes queued,
        // 8 go out and 2 wait for the rest of their event.
        size_t n = std::min(midiIn_.size(), limit) / 4 * 4;
        if (n == 0)
            return {true};
        std::copy(midiIn_.begin(), midiIn_.begin() + static_cast<ptrdiff_t>(n), buffer.begin());
        midiIn_.erase(midiIn_.begin(), midiIn_.begin() + static_cast<ptrdiff_t>(n));
        return {false, static_cast<uint32_t>(n), USBD_STATUS_SUCCESS};
    }
    if (e->role == Role::HidIn) {
        if (hidReports_.empty())
            return {true};
        // One report answers one transfer. It leaves the queue whole, so whatever does not fit the
        // buffer is lost and does not appear in the next transfer.
        std::vector<uint8_t> report = std::move(hidReports_.front());
        hidReports_.pop_front();
        size_t n = std::min(report.size(), buffer.size());
        std::copy(report.begin(), report.begin() + static_cast<ptrdiff_t>(n), buffer.begin());
        return {false, static_cast<uint32_t>(n), USBD_STATUS_SUCCESS};
    }
    return {true};
}

PacketResponse SimulatedZq5100::BulkOut(uint8_t endpoint, std::span<const uint8_t> data)
{
    std::lock_guard lock(mutex_);
    const EndpointInfo* e = ActiveEndpoint(endpoint);
    if (e == nullptr || e->role != Role::MidiOut)
        return {false, 0, USBD_STATUS_STALL_PID};
    if (options_.keepRecords)
        midiReceived_.insert(midiReceived_.end(), data.begin(), data.end());
    if (options_.midiThru && data.size() >= 4) {
        // Only whole 4-byte events are echoed: of 10 bytes, 8 come back. The host is still told
        // that all 10 were accepted.
        midiIn_.insert(midiIn_.end(), data.begin(), data.begin() + static_cast<ptrdiff_t>(data.size() / 4 * 4));
        // Called by the bus, which does not call back from its wake.
        if (Usb::UsbPort* port = Port())
            port->Wake();
    }
    return {false, static_cast<uint32_t>(data.size()), USBD_STATUS_SUCCESS};
}

// Returns the device to its unconfigured state. The sample rate, clock selector, queued MIDI and
// HID data and injected faults survive a reset.
void SimulatedZq5100::BusReset()
{
    std::lock_guard lock(mutex_);
    configuration_ = 0;
    alternateSettings_.clear();
    endpoints_.clear();
    audioControlInterfaces_.clear();
    ResetStreams();
}

uint32_t SimulatedZq5100::CompletionDelayFrames(uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    auto it = completionDelays_.find(endpoint);
    if (it == completionDelays_.end())
        return 0;
    // Asking uses the delay up: with a count of 2, two calls return the frames and the third
    // returns 0. The value is read before the erase that would invalidate it.
    uint32_t frames = it->second.first;
    if (--it->second.second == 0)
        completionDelays_.erase(it);
    return frames;
}

// A true answer uses up one rejection, so the caller should ask once per attempt.
bool SimulatedZq5100::TakeBadStartFrame(uint8_t endpoint)
{
    std::lock_guard lock(mutex_);
    auto it = badStartFrames_.find(endpoint);
    if (it == badStartFrames_.end())
        return false;
    if (--it->second == 0)
        badStartFrames_.erase(it);
    return true;
}

// --- test surface ---------------------------------------------------------------

uint32_t SimulatedZq5100::SampleRate() const
{
    std::lock_guard lock(mutex_);
    return rate_;
}

uint8_t SimulatedZq5100::Configuration() const
{
    std::lock_guard lock(mutex_);
    return configuration_;
}

uint8_t SimulatedZq5100::AlternateSetting(uint8_t interfaceNumber) const
{
    std::lock_guard lock(mutex_);
    auto it = alternateSettings_.find(interfaceNumber);
    return it == alternateSettings_.end() ? 0 : it->second;
}

uint8_t SimulatedZq5100::ClockSelector() const
{
    std::lock_guard lock(mutex_);
    return clockSelector_;
}

// Returns a copy made under the lock, so the caller can read it while the bus goes on adding
// entries.
std::vector<ControlLogEntry> SimulatedZq5100::ControlLog() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void SimulatedZq5100::ClearControlLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

void SimulatedZq5100::SetDriftPpm(int32_t driftPpm)
{
    // The frames a sleeping bus let go by were counted on the old drift (and are dropped with it).
    if (Usb::UsbPort* port = Port())
        port->CatchUp();
    // Locked only after the port has caught up, since frame calls such as SkipFrames take this
    // lock themselves. Setting the drift also drops the clock's carried fraction.
    std::lock_guard lock(mutex_);
    clock_.SetDrift(driftPpm);
}

// Queued loopback audio is dropped, so returning to loopback later does not replay old data.
void SimulatedZq5100::SetMode(AudioMode mode)
{
    std::lock_guard lock(mutex_);
    options_.mode = mode;
    ResetStreams();
}

// Includes the samples of packets that an injected fault then emptied or damaged.
uint64_t SimulatedZq5100::CapturedSamples() const
{
    std::lock_guard lock(mutex_);
    return capturedSamples_;
}

// Counts one per sample time, not per channel, in all modes, leaving out packets that were not
// whole samples.
uint64_t SimulatedZq5100::RenderedSamples() const
{
    std::lock_guard lock(mutex_);
    return renderedSamples_;
}

// Filled only in sink mode and only up to sinkLimitBytes.
std::vector<uint8_t> SimulatedZq5100::RenderedBytes() const
{
    std::lock_guard lock(mutex_);
    return rendered_;
}

std::vector<RenderError> SimulatedZq5100::RenderErrors() const
{
    std::lock_guard lock(mutex_);
    return renderErrors_;
}

// The inner scope releases the lock before the bus is woken, so that the bus can fetch the data at
// once.
void SimulatedZq5100::SendMidi(std::span<const uint8_t> packets)
{
    {
        std::lock_guard lock(mutex_);
        midiIn_.insert(midiIn_.end(), packets.begin(), packets.end());
    }
    WakeBus();
}

std::vector<uint8_t> SimulatedZq5100::MidiReceived() const
{
    std::lock_guard lock(mutex_);
    return midiReceived_;
}

void SimulatedZq5100::QueueHidReport(std::span<const uint8_t> report)
{
    {
        std::lock_guard lock(mutex_);
        hidReports_.emplace_back(report.begin(), report.end());
    }
    WakeBus();
}

// Control faults add up: several can wait for the same request, and the earliest queued is used
// until its count runs out.
void SimulatedZq5100::StallControl(const ControlMatch& match, uint32_t count)
{
    std::lock_guard lock(mutex_);
    controlFaults_.push_back({ControlFault::Kind::Stall, match, 0, count});
}

void SimulatedZq5100::NeverCompleteControl(const ControlMatch& match, uint32_t count)
{
    std::lock_guard lock(mutex_);
    controlFaults_.push_back({ControlFault::Kind::Never, match, 0, count});
}

void SimulatedZq5100::DelayControl(const ControlMatch& match, uint32_t frames, uint32_t count)
{
    std::lock_guard lock(mutex_);
    controlFaults_.push_back({ControlFault::Kind::Delay, match, frames, count});
}

// One fault is held per descriptor type, so a second call for the same type replaces the first
// along with its remaining count.
void SimulatedZq5100::FaultDescriptor(uint8_t type, DescriptorFault fault, uint32_t count)
{
    std::lock_guard lock(mutex_);
    descriptorFaults_[type] = {fault, count};
}

// Appends to the queue. Two ZeroLength faults followed by one Error give two empty packets and
// then one with a CRC error.
void SimulatedZq5100::FaultCapturePackets(CapturePacketFault fault, uint32_t count)
{
    std::lock_guard lock(mutex_);
    captureFaults_.insert(captureFaults_.end(), count, fault);
}

// Replaces any delay still left for this endpoint instead of adding to it.
void SimulatedZq5100::DelayCompletions(uint8_t endpoint, uint32_t frames, uint32_t count)
{
    std::lock_guard lock(mutex_);
    completionDelays_[endpoint] = {frames, count};
}

void SimulatedZq5100::RejectStartFrame(uint8_t endpoint, uint32_t count)
{
    std::lock_guard lock(mutex_);
    badStartFrames_[endpoint] = count;
}

void SimulatedZq5100::Remove()
{
    // Not under the device's lock: the port completes requests, which may
    // call back into the device.
    if (Usb::UsbPort* port = Port())
        port->Unplug();
}

} // namespace UsbSim
