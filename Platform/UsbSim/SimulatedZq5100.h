// The simulated ZQ5100: a class-compliant USB audio and MIDI device behind
// the simulated host controller. It answers the standard and audio-class
// control requests from its descriptor set, keeps its own sample clock
// (with drift), produces capture packets and checks render packets frame by
// frame, carries MIDI over bulk endpoints, logs every control request, and
// lets tests inject the faults real devices and buses show.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Usb/DescriptorBuilder.h"
#include "Platform/Usb/UsbFunction.h"
#include "Platform/UsbSim/DeviceSampleClock.h"
#include "Platform/UsbSim/Zq5100Descriptors.h"

namespace UsbSim {

enum class AudioMode {
    Generator, // capture carries per-channel counters (GeneratorSample)
    Sink,      // render data is recorded; capture carries silence
    Loopback,  // render data comes back on capture after a fixed delay
};

struct Zq5100Options {
    Zq5100Variant variant = Zq5100Variant::Product;
    bool withHid = true;
    std::optional<Usb::UsbDescriptorSet> descriptors{}; // replaces the variant's set (malformed sets)
    std::optional<uint16_t> bcdDevice{};                // another firmware version in the device descriptor
    int32_t driftPpm = 0;
    AudioMode mode = AudioMode::Generator;
    uint32_t loopbackDelayFrames = 4;
    bool midiThru = false;
    uint32_t initialRate = 48000;
    size_t sinkLimitBytes = 4u << 20; // recorded render bytes kept at most
    // Whether every control request (ControlLog) and every MIDI byte from the host (MidiReceived)
    // is kept for tests to read back. A program that runs the device for as long as it is used (the
    // driver service, a tool's own driver) keeps neither: they grow with each request and byte,
    // and a service that many programs came and went on would hold every one of them.
    bool keepRecords = true;
};

struct ControlLogEntry {
    USB_DEFAULT_PIPE_SETUP_PACKET setup{};
    std::vector<uint8_t> data; // sent by the host, or returned by the device
    USBD_STATUS status = USBD_STATUS_SUCCESS;
};

// Which control requests a fault applies to; unset fields match anything.
struct ControlMatch {
    std::optional<uint8_t> requestType{};
    std::optional<uint8_t> request{};
    std::optional<uint16_t> value{};
    std::optional<uint16_t> index{};

    bool Matches(const USB_DEFAULT_PIPE_SETUP_PACKET& setup) const;
};

enum class CapturePacketFault {
    ZeroLength,      // an empty packet
    Error,           // a packet the host receives with a CRC error
    NotWholeSamples, // one byte short of whole sample frames
};

enum class DescriptorFault {
    Short,     // one byte fewer than asked for
    WrongType, // bDescriptorType changed
};

struct RenderError {
    enum class Kind { NotWholeSamples, WrongCount };
    Kind kind;
    uint32_t frame;
    uint32_t microframe;
    uint32_t bytes;
    uint32_t expectedSamples;
};

class SimulatedZq5100 final : public Usb::UsbFunction {
public:
    explicit SimulatedZq5100(Zq5100Options options = {});
    ~SimulatedZq5100() override;

    // Usb::UsbFunction
    Usb::UsbSpeed Speed() const override { return speed_; }
    Usb::ControlResponse Control(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data) override;
    void StartOfFrame(uint32_t frame) override;
    void SkipFrames(uint32_t first, uint32_t count) override;
    Usb::PacketResponse IsoIn(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<uint8_t> buffer) override;
    USBD_STATUS IsoOut(uint8_t endpoint, uint32_t frame, uint32_t microframe, std::span<const uint8_t> data) override;
    Usb::PacketResponse BulkIn(uint8_t endpoint, std::span<uint8_t> buffer) override;
    Usb::PacketResponse BulkOut(uint8_t endpoint, std::span<const uint8_t> data) override;
    void BusReset() override;
    uint32_t CompletionDelayFrames(uint8_t endpoint) override;
    bool TakeBadStartFrame(uint8_t endpoint) override;

    const Usb::UsbDescriptorSet& Descriptors() const { return descriptors_; }

    // Device state.
    uint32_t SampleRate() const;
    uint8_t Configuration() const;
    uint8_t AlternateSetting(uint8_t interfaceNumber) const;
    uint8_t ClockSelector() const;

    // Every control request the device saw, in order (enumeration included); none without
    // `keepRecords`.
    std::vector<ControlLogEntry> ControlLog() const;
    void ClearControlLog();

    // Audio.
    void SetDriftPpm(int32_t driftPpm);
    void SetMode(AudioMode mode);
    // The 24-bit value of channel c's counter at sample index i in generator mode.
    static uint32_t GeneratorSample(uint32_t channel, uint64_t index);
    uint64_t CapturedSamples() const;
    uint64_t RenderedSamples() const;
    std::vector<uint8_t> RenderedBytes() const; // sink mode
    std::vector<RenderError> RenderErrors() const;

    // MIDI and HID. Each wakes a bus that stopped polling.
    void SendMidi(std::span<const uint8_t> packets); // USB-MIDI event packets for the host
    std::vector<uint8_t> MidiReceived() const;       // every byte the host sent (with `keepRecords`)
    void QueueHidReport(std::span<const uint8_t> report);

    // Faults. Each applies to the next `count` occasions.
    void StallControl(const ControlMatch& match, uint32_t count = 1);
    void NeverCompleteControl(const ControlMatch& match, uint32_t count = 1);
    void DelayControl(const ControlMatch& match, uint32_t frames, uint32_t count = 1);
    void FaultDescriptor(uint8_t type, DescriptorFault fault, uint32_t count = 1);
    void FaultCapturePackets(CapturePacketFault fault, uint32_t count = 1);
    void DelayCompletions(uint8_t endpoint, uint32_t frames, uint32_t count = 1);
    void RejectStartFrame(uint8_t endpoint, uint32_t count = 1);
    // The device leaves the bus.
    void Remove();

private:
    enum class Role { AudioOut, AudioIn, Feedback, MidiOut, MidiIn, HidIn, Other };

    struct EndpointInfo {
        uint8_t address = 0;
        uint8_t interfaceNumber = 0;
        uint8_t alternateSetting = 0;
        Role role = Role::Other;
        uint32_t channels = 0;
        uint32_t subslot = 0;
        uint16_t maxPacket = 0;
        std::vector<uint32_t> rates; // discrete rates of a UAC1 format descriptor
    };

    struct ControlFault {
        enum class Kind { Stall, Never, Delay } kind;
        ControlMatch match;
        uint32_t frames;
        uint32_t remaining;
    };

    Usb::ControlResponse HandleStandard(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);
    Usb::ControlResponse HandleClass(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);
    Usb::ControlResponse HandleClockRequest(const USB_DEFAULT_PIPE_SETUP_PACKET& setup, std::span<uint8_t> data);
    bool SelectConfiguration(uint8_t value);
    void ParseConfiguration(const std::vector<uint8_t>& block);
    const EndpointInfo* ActiveEndpoint(uint8_t address) const;
    bool RateSupported(uint32_t rate) const;
    void SetRate(uint32_t rate);
    void ResetStreams();
    uint32_t SamplesNow(uint32_t microframe) const;
    void FillCapture(const EndpointInfo& endpoint, uint32_t frame, std::span<uint8_t> out, uint32_t samples);
    // Tells the bus there is data for the host (not under mutex_: the bus may call back).
    void WakeBus();

    mutable std::mutex mutex_;
    Zq5100Options options_;
    Usb::UsbDescriptorSet descriptors_;
    Usb::UsbSpeed speed_ = Usb::UsbSpeed::Full;
    bool audioClass2_ = false;

    uint8_t configuration_ = 0;
    std::map<uint8_t, uint8_t> alternateSettings_;
    std::vector<EndpointInfo> endpoints_; // of the selected configuration
    std::map<uint8_t, uint8_t> audioControlInterfaces_;

    uint32_t rate_ = 48000;
    uint8_t clockSelector_ = 1;
    DeviceSampleClock clock_;
    uint32_t intervalSamples_[8] = {}; // samples of each microframe of the current frame
    uint64_t captureIndex_ = 0;
    uint64_t capturedSamples_ = 0;
    uint64_t renderedSamples_ = 0;
    std::vector<uint8_t> rendered_;
    // The rendered bytes on their way back, oldest first, from loopbackTaken_ on: the first
    // loopbackDue_ of them are due (their delay has passed), the rest belong to the packets in
    // loopbackPending_ (frame, bytes), in order. Added at the end, taken from the front: once
    // their room has grown to the stream's, a frame allocates nothing.
    std::vector<uint8_t> loopback_;
    size_t loopbackTaken_ = 0;
    size_t loopbackDue_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> loopbackPending_;
    std::vector<RenderError> renderErrors_;

    std::deque<uint8_t> midiIn_;
    std::vector<uint8_t> midiReceived_;
    std::deque<std::vector<uint8_t>> hidReports_;

    std::vector<ControlLogEntry> log_;
    std::vector<ControlFault> controlFaults_;
    std::map<uint8_t, std::pair<DescriptorFault, uint32_t>> descriptorFaults_;
    std::deque<CapturePacketFault> captureFaults_;
    std::map<uint8_t, std::pair<uint32_t, uint32_t>> completionDelays_; // endpoint -> frames, count
    std::map<uint8_t, uint32_t> badStartFrames_;
};

} // namespace UsbSim
