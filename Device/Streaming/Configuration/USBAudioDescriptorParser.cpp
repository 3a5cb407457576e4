/*
 * Turns the raw USB device and configuration descriptors of an audio or MIDI device into answers
 * about audio configurations, stream formats, sample rates, MIDI ports and names. Initialize
 * resets the state, keeps views of the caller's bytes and splits the configuration block into
 * (offset, length) entries. Queries read through those entries and pass descriptor indices around,
 * with -1 for none. AudioControls and MidiPorts build their tables on first use and keep them
 * until Reset, while stream details are parsed anew on each call. Malformed input is recorded by
 * Problem, and parsing goes on with what remains usable.
 */
#include "Device/Streaming/Configuration/USBAudioDescriptorParser.h"

#include <algorithm>
#include <cstdarg>

#include "Device/Streaming/Configuration/DescriptorLog.h"
#include "Device/Streaming/Configuration/MidiPortNames.h"
#include "Platform/Format/Format.h"

using namespace UsbDescriptors;

namespace {

// Template that Reset copies into HardwareId; GetHardwareId then overwrites just the eight zero
// digits, so the text around them and the terminator come from here.
constexpr char16_t kEmptyHardwareId[] = u"USB\\VID_0000&PID_0000";
// 21 characters plus the terminating zero; a change of length would also move the digit positions
// used in GetHardwareId.
static_assert(std::size(kEmptyHardwareId) == 22);

// The class word holds the interface class in its low byte and the subclass in its high byte, so
// audio and MIDI interfaces are matched on both bytes at once.
const char* ClassName(ULONG classWord)
{
    switch (classWord) {
    case CLASS_AUDIO_CONTROL: return "INTERFACE_CLASS_AUDIO_CONTROL";
    case CLASS_AUDIO_STREAMING: return "INTERFACE_CLASS_AUDIO_STREAMING";
    case CLASS_MIDI_STREAMING: return "INTERFACE_CLASS_MIDI_STREAMING";
    default: break;
    }
    // A human-interface interface (the controls of many audio devices) is
    // named whatever its subclass (boot or none).
    return (classWord & 0xFF) == CLASS_HID ? "INTERFACE_CLASS_HID" : "UNKNOWN INTERFACE CLASS!";
}

// Maps a BCD version to the major release that selects descriptor layouts: 0x0100 gives 1, 0x0200
// gives 2, and 0x0300 or anything above gives 3.
ULONG ReleaseOf(USHORT bcdADC) { return bcdADC < 0x0200 ? 1 : bcdADC < 0x0300 ? 2 : 3; }

// A BCD version as the dump shows it: each nibble as a digit, a point after the
// second ("02.00").
std::string BcdText(USHORT bcd)
{
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) {
        // Adding 0x30 yields '0' to '9' for decimal digits; a nibble of 0xA to 0xF, not valid BCD,
        // shows up as one of the characters ':' to '?'.
        text += static_cast<char>(((bcd >> shift) & 0xF) + 0x30);
        if (shift == 8)
            text += '.';
    }
    return text;
}

// PCM is classified by the width of its container, not by its valid bits: 24-bit samples in 4-byte
// slots count as 32-bit little endian. PCM is tried first, so it wins when a device flags both
// encodings for a 4-byte slot; other slot widths fall through to the float test.
SampleFormat FormatOf(bool pcm, bool ieeeFloat, ULONG slotBytes, ULONG bits)
{
    if (pcm) {
        switch (slotBytes) {
        case 2: return SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
        case 3: return SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
        case 4: return SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
        default: break;
        }
    }
    // Float needs both a 4-byte slot and 32 valid bits; any other combination is reported as
    // invalid rather than guessed at.
    if (ieeeFloat && slotBytes == 4 && bits == 32)
        return SAMPLE_FORMAT_FLOAT;
    return SAMPLE_FORMAT_INVALID;
}

const char* DirectionName(ULONG direction) { return direction == STREAM_DIRECTION_RENDER ? "render" : "capture"; }

} // namespace

// Resetting here gives HardwareId its template text, so GetHardwareId returns a terminated string
// even before Initialize has run.
USBAudioDescriptorParser::USBAudioDescriptorParser() { Reset(); }

USBAudioDescriptorParser::~USBAudioDescriptorParser() = default;

// Empties the descriptor tables together with the lazily built Controls and Ports, which store
// indices into those tables and would point at the wrong entries if they outlived them.
void USBAudioDescriptorParser::Reset()
{
    std::copy(std::begin(kEmptyHardwareId), std::end(kEmptyHardwareId), HardwareId.begin());
    DeviceValid = ConfigurationValid = false;
    Descriptors.clear();
    Interfaces.clear();
    InterfaceAt.clear();
    for (auto& list : ByNumber)
        list.clear();
    InterfaceDescriptorCount = 0;
    InterfacesListed = false;
    Controls.reset();
    AudioConfigurationControls.clear();
    // -1 means that no control interface with MIDI streaming has been found; AudioControls fills
    // it in with the first one.
    MidiConfigurationControl = -1;
    Ports.reset();
    Problems.clear();
}

// The descriptor bytes are kept as spans, not copied, so the caller must keep both buffers alive
// and unchanged while the parser is in use. The fetch routine and its context are kept too and
// called later, when a name is first needed.
void USBAudioDescriptorParser::Initialize(std::span<const uint8_t> deviceDescriptor,
                                          std::span<const uint8_t> configurationDescriptor,
                                          FetchStringRoutine fetchString, void* fetchContext, LONG /*portNamingMode*/,
                                          bool /*spyPortsEnabled*/, ULONG overrideCount,
                                          const ClassOverride* overrides)
{
    Reset();
    DeviceDescriptor = deviceDescriptor;
    ConfigurationDescriptor = configurationDescriptor;
    FetchStringCallback = fetchString;
    FetchStringContext = fetchContext;
    // A null override table counts as empty, whatever count came with it, so the loop in
    // IndexDescriptors has nothing to read.
    ClassOverrideCount = overrides ? overrideCount : 0;
    ClassOverrides = overrides;
    // Must come last: it reads the spans and the override table stored just above.
    IndexDescriptors();
}

// A set of garbage could otherwise report one problem per descriptor: after
// kMaxProblems the rest are summed up in one line.
void USBAudioDescriptorParser::Problem(const char* format, ...)
{
    // The list can reach 65 entries: 64 real problems, then the summary line. Once that line is
    // in, the size exceeds the limit and later calls return before formatting anything.
    constexpr size_t kMaxProblems = 64;
    if (Problems.size() > kMaxProblems)
        return;
    va_list args;
    va_start(args, format);
    std::string text = Platform::VFormat(format, args);
    va_end(args);
    // Stream queries parse their descriptors again on each call and would report the same fault
    // each time; comparing the finished text keeps one entry per distinct problem.
    if (std::find(Problems.begin(), Problems.end(), text) != Problems.end())
        return;
    if (Problems.size() == kMaxProblems)
        text = "more problems follow; they are not listed";
    DescriptorLog("USBDescParser: %s\n", text.c_str());
    Problems.push_back(std::move(text));
}

// The walks already stop at the end of the block; a header claiming more
// is still a malformed set worth reporting.
void USBAudioDescriptorParser::CheckClassTotalLength(const char* what, ULONG headerIndex, size_t totalLength)
{
    // The total length counts from the first byte of the header itself. A header at offset 18
    // claiming 100 bytes ends at 118; with a block end of 110 the report says 8 bytes past the
    // end.
    const size_t end = size_t{Descriptors[headerIndex].first} + totalLength;
    if (end > BlockEnd)
        Problem("the %s header (descriptor %u) has wTotalLength %u, running %u bytes past the end of the "
                "configuration block",
                what, static_cast<unsigned>(headerIndex), static_cast<unsigned>(totalLength),
                static_cast<unsigned>(end - BlockEnd));
}

// Splits the configuration block into descriptors once, so that every later
// lookup works on checked (offset, length) pairs: the set ends at wTotalLength
// or at the end of the bytes given, whichever comes first; a bLength below 2
// ends it; a descriptor running past the end keeps only the bytes present.
void USBAudioDescriptorParser::IndexDescriptors()
{
    // A missing device descriptor is not a problem in itself: DeviceValid just stays false, and
    // the IDs then read as 0 and the device strings as empty.
    if (!DeviceDescriptor.empty()) {
        const View device{DeviceDescriptor};
        // Both the declared and the received length can be too short, so the smaller one is
        // judged: a bLength of 18 with 10 bytes received counts as 10.
        const size_t length = std::min<size_t>(device.U8(0), device.Size());
        if (device.Size() < FixedSize(Kind::Device) || length < FixedSize(Kind::Device))
            Problem("the device descriptor is %u bytes long, shorter than %u",
                    static_cast<unsigned>(length), static_cast<unsigned>(FixedSize(Kind::Device)));
        else if (device.Type() != TYPE_DEVICE)
            Problem("the device descriptor has type 0x%02X instead of 0x01", device.Type());
        else
            DeviceValid = true;
    }
    // Without a configuration the tables stay empty, which the lookups treat as nothing found.
    if (ConfigurationDescriptor.empty())
        return;

    const std::span<const uint8_t> block = ConfigurationDescriptor;
    if (block.size() < FixedSize(Kind::Configuration)) {
        Problem("the configuration descriptor set is %u bytes long, shorter than a configuration descriptor",
                static_cast<unsigned>(block.size()));
        return;
    }
    // The view is cut to the fixed part, so the checks here read the standard fields whatever
    // bLength the descriptor declares.
    const View config{block.first(FixedSize(Kind::Configuration))};
    if (config.Type() != TYPE_CONFIGURATION) {
        Problem("the configuration descriptor set starts with descriptor type 0x%02X instead of 0x02",
                config.Type());
        return;
    }
    ConfigurationValid = true;

    // From here on, end is kept between the fixed configuration size and the number of bytes
    // given. For a wTotalLength of 200 with 150 bytes given it becomes 150, so indexing below end
    // stays inside the block.
    size_t end = config.U16(Configuration::wTotalLength);
    if (end > block.size()) {
        Problem("wTotalLength is %u but only %u bytes were given: the set is truncated", static_cast<unsigned>(end),
                static_cast<unsigned>(block.size()));
        end = block.size();
    } else if (end < FixedSize(Kind::Configuration)) {
        Problem("wTotalLength is %u, shorter than the configuration descriptor", static_cast<unsigned>(end));
        // Raising end to the fixed size makes the walk below stop at once, leaving the
        // configuration descriptor as the single entry.
        end = FixedSize(Kind::Configuration);
    }

    // Kept for CheckClassTotalLength, which measures class-specific headers against the end of the
    // usable bytes rather than the declared one.
    BlockEnd = end;
    // Entry 0 is the configuration descriptor at its fixed size, whatever its own bLength says.
    // Other descriptors therefore have indices from 1 on, which the backward searches rely on.
    Descriptors.emplace_back(0, FixedSize(Kind::Configuration));
    size_t offset = FixedSize(Kind::Configuration);
    while (offset < end) {
        const size_t remaining = end - offset;
        const size_t length = block[offset];
        // A length of 0 would keep the walk on the same byte forever, and a length of 1 leaves no
        // room for the type byte, so the position of the next descriptor can't be known.
        if (length < 2) {
            Problem("descriptor %u at offset %u has bLength %u: the remaining %u bytes are ignored",
                    static_cast<unsigned>(Descriptors.size()), static_cast<unsigned>(offset),
                    static_cast<unsigned>(length), static_cast<unsigned>(remaining));
            break;
        }
        if (length > remaining)
            Problem("descriptor %u at offset %u declares %u bytes but only %u remain",
                    static_cast<unsigned>(Descriptors.size()), static_cast<unsigned>(offset),
                    static_cast<unsigned>(length), static_cast<unsigned>(remaining));
        // A single leftover byte can't hold a type, so it gets no entry. Each entry in the table
        // thus has at least its length and type bytes.
        if (remaining < 2)
            break;
        // The entry is clipped to what remains, but the offset moves on by the declared length,
        // which ends the loop. With end at 100, a descriptor at offset 95 declaring 9 bytes is
        // stored as (95, 5) and the offset becomes 104.
        Descriptors.emplace_back(static_cast<uint32_t>(offset), static_cast<uint32_t>(std::min(length, remaining)));
        offset += length;
    }

    // Runs parallel to Descriptors: it maps a descriptor index to a position in Interfaces, or to
    // -1 for anything that is not an accepted interface descriptor.
    InterfaceAt.assign(Descriptors.size(), -1);
    // Position in Interfaces of the latest accepted interface descriptor, which owns the endpoints
    // that follow. While it is -1, endpoints have no owner and are left out.
    LONG current = -1;
    for (LONG i = 1; i < GetDescriptorCount(); ++i) {
        const View d = Descriptor(i);
        if (d.Type() == TYPE_INTERFACE) {
            if (!d.Has(Kind::Interface)) {
                Problem("interface descriptor %u is %u bytes long, shorter than %u: ignored", static_cast<unsigned>(i),
                        static_cast<unsigned>(d.Size()), static_cast<unsigned>(FixedSize(Kind::Interface)));
                continue;
            }
            InterfaceRef ref;
            ref.Index = i;
            ref.Number = d.U8(Interface::bInterfaceNumber);
            ref.Alternate = d.U8(Interface::bAlternateSetting);
            ref.NumEndpoints = d.U8(Interface::bNumEndpoints);
            // A little-endian read of two bytes takes class and subclass together: class 0x01 with
            // subclass 0x02 becomes 0x0201.
            ref.ClassWord = d.U16(Interface::bInterfaceClass);
            // Overrides apply just to interfaces that declare the vendor-specific class, so they
            // can't change a device that describes itself properly. The low byte becomes 1, the
            // audio class, and the subclass goes above it: SubClass 2 gives 0x0201. The loop runs
            // to the end, so the last matching entry wins.
            if (d.U8(Interface::bInterfaceClass) == CLASS_VENDOR_SPECIFIC) {
                for (ULONG k = 0; k < ClassOverrideCount; ++k)
                    if ((ClassOverrides[k].InterfaceNumber & 0xFF) == ref.Number)
                        ref.ClassWord = ClassOverrides[k].SubClass * 256 + 1;
            }
            // Taken before the push, the size is the position the new entry will get; the three
            // tables updated here must agree on it.
            current = static_cast<LONG>(Interfaces.size());
            InterfaceAt[i] = current;
            ByNumber[ref.Number].push_back(current);
            Interfaces.push_back(std::move(ref));
        } else if (d.Type() == TYPE_ENDPOINT) {
            if (!d.Has(Kind::Endpoint))
                Problem("endpoint descriptor %u is %u bytes long, shorter than %u: ignored", static_cast<unsigned>(i),
                        static_cast<unsigned>(d.Size()), static_cast<unsigned>(FixedSize(Kind::Endpoint)));
            else if (current >= 0)
                Interfaces[current].Endpoints.push_back(i);
        }
    }
}

// An index out of range gives an empty view instead of failing. Callers depend on this when they
// pass the -1 of a failed search or look one entry past an interface at the end of the set.
View USBAudioDescriptorParser::Descriptor(LONG index) const
{
    if (index < 0 || index >= GetDescriptorCount())
        return View{};
    const auto [offset, length] = Descriptors[index];
    return View{ConfigurationDescriptor.subspan(offset, length)};
}

// True just for interface descriptors that were long enough to be accepted. A truncated one is no
// boundary for the walks that run up to the next interface.
bool USBAudioDescriptorParser::IsInterface(LONG index) const
{
    return index >= 0 && index < GetDescriptorCount() && InterfaceAt[index] >= 0;
}

// Takes a descriptor index, not an interface number, and returns null for anything else, so the
// result of FindInterface can be passed in unchecked. The pointer refers into Interfaces and ends
// with the next Initialize or Reset.
const USBAudioDescriptorParser::InterfaceRef* USBAudioDescriptorParser::Interface(LONG index) const
{
    return IsInterface(index) ? &Interfaces[InterfaceAt[index]] : nullptr;
}

// Setting s of interface n, looked up only when s is below the number of
// interface descriptors with number n.
LONG USBAudioDescriptorParser::FindInterface(ULONG number, ULONG alternate) const
{
    // ByNumber is indexed by interface number, which is one byte in the descriptor, so larger
    // values are turned away before the lookup.
    if (number > 255)
        return -1;
    const auto& list = ByNumber[number];
    // With settings 0, 1 and 2 present, setting 2 is found; with just settings 0 and 5 the list
    // has two entries, so 5 is refused without a search.
    if (alternate >= list.size())
        return -1;
    // The list is in descriptor order, so the first of several descriptors with the same number
    // and setting wins.
    for (LONG entry : list)
        if (Interfaces[entry].Alternate == alternate)
            return Interfaces[entry].Index;
    return -1;
}

// The n-th endpoint descriptor between an interface descriptor and the next one.
LONG USBAudioDescriptorParser::FindEndpoint(LONG interfaceIndex, ULONG n) const
{
    // An interface index of -1 yields null here and therefore -1, so a failed FindInterface needs
    // no check of its own.
    const InterfaceRef* ref = Interface(interfaceIndex);
    if (!ref || n >= ref->Endpoints.size())
        return -1;
    return ref->Endpoints[n];
}

ULONG USBAudioDescriptorParser::GetInterfaceDescriptorCount()
{
    // The listing is logged on the first call after a reset; later calls return the stored count
    // without logging it again.
    if (!InterfacesListed) {
        InterfacesListed = true;
        InterfaceDescriptorCount = static_cast<ULONG>(Interfaces.size());
        for (ULONG i = 0; i < InterfaceDescriptorCount; ++i)
            DescriptorLog("Interface descriptor %u is for Interface number %u, Alt Setting %u\n", i,
                          Interfaces[i].Number, Interfaces[i].Alternate);
    }
    return InterfaceDescriptorCount;
}

// ---------------------------------------------------------------------------
// Audio control interfaces and what belongs to them

const std::vector<USBAudioDescriptorParser::AudioControl>& USBAudioDescriptorParser::AudioControls()
{
    // Built once and then shared: other methods hold references and pointers into this vector, so
    // it must not change until Reset. The first pass collects the control interfaces, the second
    // sorts their associated interfaces into audio and MIDI, and the last checks the MIDI headers.
    if (Controls)
        return *Controls;
    Controls.emplace();
    for (const InterfaceRef& ref : Interfaces) {
        // Setting 0 stands for the whole interface; taking further settings as well would list the
        // same control interface more than once.
        if (ref.ClassWord != CLASS_AUDIO_CONTROL || ref.Alternate != 0)
            continue;
        AudioControl ac;
        ac.Index = ref.Index;
        ac.Number = ref.Number;
        // The class-specific header is expected directly behind the interface descriptor and isn't
        // searched for further on.
        const View header = Descriptor(ref.Index + 1);
        if (header.TypeWord() == TYPEWORD_CS_GENERAL && header.Has(Kind::AcHeader)) {
            ac.Header = ref.Index + 1;
            // The version decides where wTotalLength is read from, as class 1 and later headers
            // place it at different offsets, so it has to be known before the length check.
            ac.Adc = header.U16(AcHeader::bcdADC);
            ac.Release = ReleaseOf(ac.Adc);
            CheckClassTotalLength("audio control", ac.Header,
                                  header.U16(ac.Release == 1 ? AcHeader::wTotalLength : AcHeader::wTotalLengthV2));
        } else {
            Problem("audio control interface %u (descriptor %u) has no class-specific header", ref.Number,
                    static_cast<unsigned>(ref.Index));
        }
        // A control interface without a header is listed too, so it shows up in the dump and keeps
        // its place in the count.
        Controls->push_back(std::move(ac));
    }

    for (ULONG i = 0; i < Controls->size(); ++i) {
        AudioControl& ac = (*Controls)[i];
        // An interface listed twice is still one interface.
        for (UCHAR number : AssociatedInterfaces(ac, i)) {
            // The class of setting 0 decides where an interface belongs. Numbers with no setting
            // 0, and interfaces that are neither audio nor MIDI streaming, such as the control
            // interface itself, drop out here.
            const InterfaceRef* alt0 = Interface(FindInterface(number, 0));
            if (!alt0)
                continue;
            std::vector<UCHAR>* list = alt0->ClassWord == CLASS_AUDIO_STREAMING  ? &ac.Streaming
                                       : alt0->ClassWord == CLASS_MIDI_STREAMING ? &ac.Midi
                                                                                 : nullptr;
            if (list && std::find(list->begin(), list->end(), number) == list->end())
                list->push_back(number);
        }
        // Entries are positions in Controls, not interface numbers. If control 0 has just MIDI and
        // control 1 has audio, the list is {1} and audio configuration 0 refers to control 1.
        // Controls beyond the maximum stay in Controls but get no configuration.
        if (!ac.Streaming.empty() && AudioConfigurationControls.size() < MAX_AUDIO_CONFIGURATIONS)
            AudioConfigurationControls.push_back(i);
        // The first control interface with MIDI streaming supplies the single MIDI configuration;
        // later ones don't replace it.
        if (!ac.Midi.empty() && MidiConfigurationControl < 0)
            MidiConfigurationControl = static_cast<LONG>(i);
    }

    // The header of every MIDI streaming interface is checked, also that of one
    // no control interface lists (many combined devices list only their audio
    // streaming interfaces): its ports go unused then, but the set is no less
    // malformed.
    for (const InterfaceRef& ref : Interfaces) {
        // For an interface descriptor at the very end of the set this is an empty view, which
        // fails the tests below.
        const View header = Descriptor(ref.Index + 1);
        if (ref.ClassWord == CLASS_MIDI_STREAMING && header.Has(Kind::MsHeader) &&
            header.TypeWord() == TYPEWORD_CS_GENERAL)
            CheckClassTotalLength("MIDI streaming", static_cast<ULONG>(ref.Index + 1),
                                  header.U16(MsHeader::wTotalLength));
    }
    return *Controls;
}

// The interfaces an audio control interface gathers, in association order:
// class 2 and later name them in the interface association descriptor before the
// control interface, or list the class-1 interfaces that follow it; class 1
// lists them in the header's baInterfaceNr, checked against the interfaces that
// really follow the header.
std::vector<UCHAR> USBAudioDescriptorParser::AssociatedInterfaces(const AudioControl& ac, ULONG acIndex)
{
    // The result may hold duplicates and numbers of interfaces that don't exist; AudioControls
    // filters both out.
    std::vector<UCHAR> numbers;
    if (ac.Header < 0)
        return numbers;

    if (ac.Release >= 2) {
        const View iad = Descriptor(ac.Index - 1);
        // Index 0 is the configuration descriptor, so an association descriptor can be found from
        // index 1 on.
        if (ac.Index - 1 >= 1 && iad.Type() == TYPE_INTERFACE_ASSOCIATION) {
            if (!iad.Has(Kind::InterfaceAssociation)) {
                Problem("interface association descriptor %u is %u bytes long, shorter than %u: ignored",
                        static_cast<unsigned>(ac.Index - 1), static_cast<unsigned>(iad.Size()),
                        static_cast<unsigned>(FixedSize(Kind::InterfaceAssociation)));
                // A truncated association descriptor yields no interfaces at all; the search
                // through the following interfaces is kept for sets without one.
                return numbers;
            }
            const ULONG first = iad.U8(InterfaceAssociation::bFirstInterface);
            // Interface numbers are one byte, so the range is cut before it wraps: first 254 with
            // count 5 leaves 256 - 254 = 2, giving 254 and 255.
            const ULONG count = std::min<ULONG>(iad.U8(InterfaceAssociation::bInterfaceCount), 256 - first);
            for (ULONG k = 0; k < count; ++k)
                numbers.push_back(static_cast<UCHAR>(first + k));
            return numbers;
        }
        numbers.push_back(ac.Number);
        // Interfaces is in descriptor order, so this walk takes the unbroken run of audio-class
        // interfaces behind the header. Another class, or setting 0 of the next control interface,
        // ends the run, which keeps the functions of a combined device apart.
        for (const InterfaceRef& ref : Interfaces) {
            if (ref.Index <= ac.Header)
                continue;
            if ((ref.ClassWord & 0xFF) != CLASS_AUDIO ||
                (ref.ClassWord == CLASS_AUDIO_CONTROL && ref.Alternate == 0))
                break;
            // Further settings of a number already taken add nothing, but they don't end the run
            // either.
            if (ref.Alternate == 0)
                numbers.push_back(ref.Number);
        }
        return numbers;
    }

    const View header = Descriptor(ac.Header);
    // The number of entries follows from the size of the header, not from its count byte: a
    // 10-byte header whose list starts at offset 8 holds two.
    const size_t listed = header.Size() - AcHeader::baInterfaceNr;
    for (size_t k = 0; k < listed; ++k) {
        const UCHAR number = header.U8(AcHeader::baInterfaceNr + k);
        // FindInterface returns a descriptor index, so this compares positions in the set. A
        // number that doesn't exist gives -1 and fails the same test as one placed before the
        // header.
        if (FindInterface(number, 0) > ac.Header) {
            numbers.push_back(number);
            continue;
        }
        DescriptorLog("USBDescParser: rejecting UAC1 baInterfaceNr association for AC index=%u associatedIndex=%u "
                      "interfaceNum=%u because it does not follow the AC header\n",
                      acIndex, static_cast<unsigned>(k), number);
        // Fallback: the k-th streaming interface that follows the header.
        UCHAR found = 255;
        // Counts the streaming interfaces met so far, so that list position k is matched by order.
        // With k = 1 and interfaces 3 and 5 streaming behind the header, 5 is taken.
        size_t seen = 0;
        for (const InterfaceRef& ref : Interfaces) {
            if (ref.Index <= ac.Header || ref.Alternate != 0)
                continue;
            // Streaming interfaces behind the next control interface belong to that one and must
            // not be borrowed.
            if (ref.ClassWord == CLASS_AUDIO_CONTROL)
                break;
            if (ref.ClassWord != CLASS_AUDIO_STREAMING && ref.ClassWord != CLASS_MIDI_STREAMING)
                continue;
            if (seen++ == k) {
                found = ref.Number;
                DescriptorLog("USBDescParser: using fallback associated interface for AC index=%u associatedIndex=%u "
                              "-> interfaceNum=%u class=%s\n",
                              acIndex, static_cast<unsigned>(k), ref.Number, ClassName(ref.ClassWord));
                break;
            }
        }
        // If the search found nothing, 255 is added instead; AudioControls drops a number for
        // which there is no setting 0.
        numbers.push_back(found);
    }
    return numbers;
}

ULONG USBAudioDescriptorParser::GetConfigurationCount(ULONG kind)
{
    // Called for its side effect: the two members read below are filled while the control
    // interfaces are collected, and would be empty without it.
    AudioControls();
    if (kind == CONFIGURATION_KIND_AUDIO)
        return static_cast<ULONG>(AudioConfigurationControls.size());
    if (kind == CONFIGURATION_KIND_MIDI)
        return MidiConfigurationControl >= 0 ? 1 : 0;
    return 0;
}

const USBAudioDescriptorParser::AudioControl* USBAudioDescriptorParser::AudioControlOf(ULONG config)
{
    // AudioControls has to run before AudioConfigurationControls is read, since it fills that
    // list. A configuration index is then translated to a position in Controls.
    const auto& controls = AudioControls();
    if (config >= AudioConfigurationControls.size())
        return nullptr;
    return &controls[AudioConfigurationControls[config]];
}

const USBAudioDescriptorParser::AudioControl* USBAudioDescriptorParser::MidiControl()
{
    const auto& controls = AudioControls();
    return MidiConfigurationControl >= 0 ? &controls[MidiConfigurationControl] : nullptr;
}

// For audio the first configuration answers for the whole device. 0 means that there is no
// configuration of this kind, or that the kind is unknown.
ULONG USBAudioDescriptorParser::GetClassRelease(ULONG kind)
{
    const AudioControl* ac = kind == CONFIGURATION_KIND_AUDIO  ? AudioControlOf(0)
                             : kind == CONFIGURATION_KIND_MIDI ? MidiControl()
                                                               : nullptr;
    return ac ? ac->Release : 0;
}

// 0 is also a valid interface number, so a caller that needs to tell the two apart has to check
// the configuration count first.
ULONG USBAudioDescriptorParser::GetAudioControlInterfaceNumber(ULONG config)
{
    const AudioControl* ac = AudioControlOf(config);
    return ac ? ac->Number : 0;
}

// ---------------------------------------------------------------------------
// Streaming interfaces

// Direction of the streaming interface that contains a descriptor, judged by
// alternate setting 1 of that interface: its first isochronous endpoint, else
// its last endpoint; capture when it has none.
ULONG USBAudioDescriptorParser::GetHostStreamDirection(ULONG descriptorIndex)
{
    // The 0 returned for a bad index equals the render direction; the log line is what tells the
    // cases apart.
    if (descriptorIndex >= static_cast<ULONG>(GetDescriptorCount())) {
        DescriptorLog("USBDescParser: GetHostStreamDirection received invalid descriptorIndex=%u descriptorCount=%u\n",
                      descriptorIndex, static_cast<unsigned>(GetDescriptorCount()));
        return 0;
    }
    LONG containing = -1;
    // Searches backwards for the interface descriptor that owns this one, stopping before entry 0,
    // the configuration descriptor.
    for (LONG i = static_cast<LONG>(descriptorIndex); i >= 1; --i) {
        if (IsInterface(i)) {
            containing = i;
            break;
        }
    }
    if (containing < 0) {
        DescriptorLog("USBDescParser: GetHostStreamDirection could not find containing interface for "
                      "descriptorIndex=%u\n",
                      descriptorIndex);
        return 0;
    }
    // The direction is read from setting 1 even when the descriptor belongs to another setting,
    // since setting 0 of a streaming interface usually has no endpoints to judge by.
    const LONG alt1 = FindInterface(Interface(containing)->Number, 1);
    const InterfaceRef* setting = Interface(alt1);
    if (!setting || setting->NumEndpoints == 0)
        return STREAM_DIRECTION_CAPTURE;
    // The first isochronous endpoint decides, so a render interface whose data endpoint comes
    // ahead of its feedback IN endpoint is still seen as render.
    for (ULONG n = 0; n < setting->NumEndpoints; ++n) {
        const View endpoint = Descriptor(FindEndpoint(alt1, n));
        if (endpoint.Size() == 0)
            continue;
        // Bit 7 of the endpoint address is the direction, and shifted down it matches the
        // direction constants: 0x81 gives 1 for capture, 0x02 gives 0 for render.
        if ((endpoint.U8(Endpoint::bmAttributes) & Endpoint::TRANSFER_MASK) == Endpoint::TRANSFER_ISOCHRONOUS)
            return endpoint.U8(Endpoint::bEndpointAddress) >> 7;
    }
    // bNumEndpoints may promise more endpoints than the set holds, so this lookup can come back
    // empty, which counts as capture.
    const View last = Descriptor(FindEndpoint(alt1, setting->NumEndpoints - 1u));
    if (last.Size() == 0)
        return STREAM_DIRECTION_CAPTURE;
    return last.U8(Endpoint::bEndpointAddress) >> 7;
}

// The interface descriptor (at the given setting) of the first streaming
// interface of the control interface that moves data in the given direction.
LONG USBAudioDescriptorParser::FindStreamInterface(const AudioControl& ac, ULONG acIndex, ULONG direction,
                                                   ULONG alternate)
{
    // Follows association order, so when several interfaces share a direction the first that has
    // the wanted setting is used.
    for (ULONG k = 0; k < ac.Streaming.size(); ++k) {
        const LONG setting = FindInterface(ac.Streaming[k], alternate);
        if (setting < 0)
            continue;
        const LONG general = setting + 1;
        if (general >= GetDescriptorCount()) {
            DescriptorLog("USBDescParser: skipping invalid audio streaming descriptor index=%u for AC index=%u "
                          "streamingIndex=%u alt=%u while finding direction\n",
                          static_cast<unsigned>(general), acIndex, k, alternate);
            continue;
        }
        if (GetHostStreamDirection(static_cast<ULONG>(general)) == direction)
            return setting;
    }
    return -1;
}

// Fills the result step by step and returns at the first obstacle, leaving later fields at their
// defaults. Callers therefore test the field they need: Interface for a matching setting,
// FormatType for a readable format descriptor, Channels and Format for a usable stream.
USBAudioDescriptorParser::StreamInfo USBAudioDescriptorParser::GetStreamInfo(const AudioControl& ac, ULONG acIndex,
                                                                             ULONG direction, ULONG alternate)
{
    StreamInfo info;
    info.Release = ac.Release;
    info.Interface = FindStreamInterface(ac, acIndex, direction, alternate);
    if (info.Interface < 0)
        return info;
    const View general = Descriptor(info.Interface + 1);
    if (general.TypeWord() != TYPEWORD_CS_GENERAL)
        return info;
    // Class 1 and class 2 general descriptors differ in length and field offsets, so the length
    // check must use the layout of the release at hand.
    const Kind generalKind = ac.Release >= 2 ? Kind::AsGeneral2 : Kind::AsGeneral1;
    if (!general.Has(generalKind)) {
        Problem("audio streaming general descriptor %u is %u bytes long, shorter than %u: stream ignored",
                static_cast<unsigned>(info.Interface + 1), static_cast<unsigned>(general.Size()),
                static_cast<unsigned>(FixedSize(generalKind)));
        return info;
    }
    info.General = info.Interface + 1;

    // The format type descriptor of this setting: the first one after the general
    // descriptor, before the next interface descriptor.
    for (LONG i = info.General; i < GetDescriptorCount() && !IsInterface(i); ++i) {
        if (Descriptor(i).TypeWord() == TYPEWORD_CS_SUBTYPE_2) {
            info.FormatType = i;
            break;
        }
    }
    if (info.FormatType < 0)
        return info;
    const View format = Descriptor(info.FormatType);
    const UCHAR formatType = format.U8(FormatType::bFormatType);

    if (ac.Release >= 2) {
        if (!format.Has(Kind::FormatTypeV2)) {
            Problem("format type descriptor %u is %u bytes long, shorter than %u: stream ignored",
                    static_cast<unsigned>(info.FormatType), static_cast<unsigned>(format.Size()),
                    static_cast<unsigned>(FixedSize(Kind::FormatTypeV2)));
            info.FormatType = -1;
            return info;
        }
        // From class 2 on the channel count is part of the general descriptor; class 1 keeps it in
        // the format type descriptor, read further down.
        info.Channels = general.U8(AsGeneral2::bNrChannels);
        info.ChannelNames = general.U8(AsGeneral2::iChannelNames);
        if (formatType == 1) {
            // bmFormats is a bitmap and may have several encodings set at once, which FormatOf
            // settles in favour of PCM. PCM in 4-byte subslots with 24 valid bits gives the 32-bit
            // format and a BitResolution of 24.
            const uint32_t formats = general.U32(AsGeneral2::bmFormats);
            info.Format = FormatOf(formats & AsGeneral2::FORMAT_PCM, formats & AsGeneral2::FORMAT_IEEE_FLOAT,
                                   format.U8(FormatType::bSubslotSize), format.U8(FormatType::bBitResolutionV2));
            if (info.Format != SAMPLE_FORMAT_INVALID)
                info.BitResolution = format.U8(FormatType::bBitResolutionV2);
        }
        return info;
    }

    // Type II has a layout of its own, with the rate list at another offset, so it is measured
    // against its own minimum length.
    if (!format.Has(formatType == 2 ? Kind::FormatType2 : Kind::FormatType1)) {
        Problem("format type descriptor %u is %u bytes long, too short for format type %u: stream ignored",
                static_cast<unsigned>(info.FormatType), static_cast<unsigned>(format.Size()), formatType);
        // Clearing the index also keeps the rate methods away from this descriptor: they rely on
        // the length check above when they subtract the list offset from its size.
        info.FormatType = -1;
        return info;
    }
    // Type II descriptors have bit rate fields instead of a channel count, so Channels keeps its
    // default for them.
    if (formatType == 1 || formatType == 3)
        info.Channels = format.U8(FormatType::bNrChannels);
    if (formatType == 1) {
        // Unlike the class 2 bitmap, wFormatTag holds a single value and has to be compared as a
        // whole.
        const USHORT tag = general.U16(AsGeneral1::wFormatTag);
        info.Format = FormatOf(tag == AsGeneral1::FORMAT_PCM, tag == AsGeneral1::FORMAT_IEEE_FLOAT,
                               format.U8(FormatType::bSubframeSize), format.U8(FormatType::bBitResolution));
        if (info.Format != SAMPLE_FORMAT_INVALID)
            info.BitResolution = format.U8(FormatType::bBitResolution);
    }
    return info;
}

// A configuration index picks both the control interface and the alternate setting, which is one
// higher because setting 0 is skipped: configuration 0 uses setting 1, configuration 1 uses
// setting 2. GetStreamInterfaces must report the same setting.
USBAudioDescriptorParser::StreamInfo USBAudioDescriptorParser::StreamOf(ULONG config, ULONG direction)
{
    const AudioControl* ac = AudioControlOf(config);
    if (!ac)
        return StreamInfo{};
    return GetStreamInfo(*ac, AudioConfigurationControls[config], direction, config + 1);
}

// A stream whose samples no conversion kernel can read is left out of the
// configuration, as if the device did not have it; a client could otherwise
// pick a format the driver cannot move.
ULONG USBAudioDescriptorParser::GetStreamChannelCount(ULONG config, ULONG direction)
{
    const StreamInfo info = StreamOf(config, direction);
    // Checked before the format, so a direction the device doesn't have is not reported as a
    // problem.
    if (info.Channels == 0)
        return 0;
    if (!IsConvertibleSampleFormat(info.Format)) {
        Problem("the %s stream of audio configuration %u (interface descriptor %u) uses %s, which the driver "
                "cannot convert: stream not used",
                DirectionName(direction), config, static_cast<unsigned>(info.Interface),
                SampleFormatName(info.Format));
        return 0;
    }
    return info.Channels;
}

// Returns the format as parsed, also for a stream that GetStreamChannelCount leaves out as not
// convertible.
SampleFormat USBAudioDescriptorParser::GetStreamFormat(ULONG config, ULONG direction)
{
    return StreamOf(config, direction).Format;
}

// A nonzero rate replaces the config argument: the first configuration that lists this rate is
// used. If configuration 0 lists 44100 and 48000 and configuration 1 lists 96000, a rate of 96000
// selects configuration 1 and alternate setting 2.
StreamInterfaces USBAudioDescriptorParser::GetStreamInterfaces(ULONG config, ULONG rate)
{
    StreamInterfaces result;
    const ULONG count = GetConfigurationCount(CONFIGURATION_KIND_AUDIO);
    if (rate != 0) {
        // Setting config to count marks it as not found; it also serves as the loop condition, so
        // the search ends at the first match.
        config = count;
        for (ULONG i = 0; i < count && config == count; ++i) {
            // Just discrete lists are searched. Continuous ranges, and class 2 or later devices,
            // give an empty list and so don't match any rate.
            const auto rates = GetDiscreteRates(i);
            if (std::find(rates.begin(), rates.end(), rate) != rates.end())
                config = i;
        }
    }
    if (config >= count) {
        // 0xFF in both settings tells the caller that no configuration fits the request.
        result.RenderAlternateSetting = result.CaptureAlternateSetting = 0xFF;
        return result;
    }
    const UCHAR alternate = static_cast<UCHAR>(config + 1);
    for (ULONG direction : {STREAM_DIRECTION_RENDER, STREAM_DIRECTION_CAPTURE}) {
        const StreamInfo info = StreamOf(config, direction);
        // A direction without an interface, or with a stream the driver can't use, keeps its
        // default values while the other one is still filled in.
        if (info.Interface < 0 || GetStreamChannelCount(config, direction) == 0)
            continue;
        const LONG number = Interface(info.Interface)->Number;
        if (direction == STREAM_DIRECTION_RENDER) {
            result.RenderInterface = number;
            result.RenderAlternateSetting = alternate;
        } else {
            result.CaptureInterface = number;
            result.CaptureAlternateSetting = alternate;
        }
    }
    return result;
}

// Reads alternate setting 1 for any configuration, not config + 1 as StreamOf does. Capture is
// asked just when there is no render interface, not when the render format is unusable.
ULONG USBAudioDescriptorParser::GetBitResolution(ULONG config)
{
    const AudioControl* ac = AudioControlOf(config);
    if (!ac)
        return 0;
    const ULONG acIndex = AudioConfigurationControls[config];
    StreamInfo info = GetStreamInfo(*ac, acIndex, STREAM_DIRECTION_RENDER, 1);
    if (info.Interface < 0)
        info = GetStreamInfo(*ac, acIndex, STREAM_DIRECTION_CAPTURE, 1);
    return info.BitResolution;
}

bool USBAudioDescriptorParser::HasRenderFeedbackEndpoint(ULONG config)
{
    const StreamInfo info = StreamOf(config, STREAM_DIRECTION_RENDER);
    // Interface is -1 when there is no render stream, which gives null here.
    const InterfaceRef* setting = Interface(info.Interface);
    if (!setting)
        return false;
    for (LONG index : setting->Endpoints) {
        const View endpoint = Descriptor(index);
        const UCHAR attributes = endpoint.U8(Endpoint::bmAttributes);
        if ((attributes & Endpoint::TRANSFER_MASK) != Endpoint::TRANSFER_ISOCHRONOUS ||
            !(endpoint.U8(Endpoint::bEndpointAddress) & Endpoint::DIRECTION_IN))
            continue;
        // An isochronous IN endpoint inside a render setting is enough for class 1. From class 2
        // on the usage bits must also say feedback: attributes 0x11 qualify, while 0x01 marks a
        // plain data endpoint.
        if (info.Release < 2 || (attributes & Endpoint::USAGE_MASK) == Endpoint::USAGE_FEEDBACK)
            return true;
    }
    return false;
}

// The format type descriptor the rate list is read from: the render stream's,
// else the capture stream's. Class 1 only: later releases keep their rates in
// the clock source.
LONG USBAudioDescriptorParser::RateFormatType(ULONG config)
{
    const AudioControl* ac = AudioControlOf(config);
    if (!ac || ac->Release != 1)
        return -1;
    StreamInfo info = StreamOf(config, STREAM_DIRECTION_RENDER);
    // Capture is consulted when there is no render interface at all; a render interface with an
    // unreadable format gives -1 instead.
    if (info.Interface < 0)
        info = StreamOf(config, STREAM_DIRECTION_CAPTURE);
    return info.FormatType;
}

// An empty list has several causes: no class 1 stream, an unknown format type, or a rate count of
// 0, which stands for a continuous range and is handled by GetContinuousRateRange.
std::vector<ULONG> USBAudioDescriptorParser::GetDiscreteRates(ULONG config)
{
    std::vector<ULONG> rates;
    const LONG index = RateFormatType(config);
    if (index < 0)
        return rates;
    const View format = Descriptor(index);
    const bool typeII = format.U8(FormatType::bFormatType) == 2;
    if (format.U8(FormatType::bFormatType) < 1 || format.U8(FormatType::bFormatType) > 3)
        return rates;
    const size_t countOffset = typeII ? FormatType::bSamFreqTypeII : FormatType::bSamFreqType;
    const size_t first = typeII ? FormatType::tSamFreqII : FormatType::tSamFreq;
    const ULONG declared = format.U8(countOffset);
    const ULONG present = static_cast<ULONG>((format.Size() - first) / 3);
    if (declared > present)
        Problem("format type descriptor %u lists %u sample rates but holds %u", static_cast<unsigned>(index),
                declared, present);
    // Takes the smaller of the declared and the present count, so a descriptor that promises too
    // much still yields the rates it holds. 44100 is stored as the bytes 44 AC 00, lowest first.
    for (ULONG k = 0; k < std::min(declared, present); ++k)
        rates.push_back(format.U24(first + 3 * k));
    return rates;
}

std::optional<std::pair<ULONG, ULONG>> USBAudioDescriptorParser::GetContinuousRateRange(ULONG config)
{
    const LONG index = RateFormatType(config);
    if (index < 0)
        return std::nullopt;
    const View format = Descriptor(index);
    const UCHAR type = format.U8(FormatType::bFormatType);
    if (type < 1 || type > 3)
        return std::nullopt;
    const size_t countOffset = type == 2 ? FormatType::bSamFreqTypeII : FormatType::bSamFreqType;
    const size_t first = type == 2 ? FormatType::tSamFreqII : FormatType::tSamFreq;
    // A count of 0 means that the list is a range: two three-byte values, lowest rate first, so at
    // least 6 bytes must follow the offset.
    if (format.U8(countOffset) != 0 || format.Size() < first + 6)
        return std::nullopt;
    return std::make_pair(format.U24(first), format.U24(first + 3));
}

// Class 2 devices may name their channels with consecutive strings from
// iChannelNames on; the others get "Channel 1" to "Channel 32".
std::u16string USBAudioDescriptorParser::GetChannelName(ULONG config, ULONG direction, ULONG channel)
{
    const StreamInfo info = StreamOf(config, direction);
    // channel counts from 0, so with ChannelNames 5 the third channel uses string 7. A sum whose
    // low byte is 0, such as 250 + 6, is skipped because index 0 names no string.
    if (info.Release >= 2 && info.ChannelNames != 0 && ((info.ChannelNames + channel) & 0xFF) != 0) {
        std::u16string name = FetchString(static_cast<UCHAR>(info.ChannelNames + channel));
        if (!name.empty())
            return name;
    }
    // Also reached when the device's own string is missing or empty. From channel 32 on there is
    // no substitute and the name stays empty.
    if (channel < 32)
        return Platform::Format(u"Channel %u", static_cast<unsigned>(channel + 1));
    return {};
}

// ---------------------------------------------------------------------------
// MIDI

// Ports of the first control interface with MIDI streaming interfaces: the jacks
// that each bulk endpoint names, endpoint by endpoint, over its MIDI streaming
// interfaces in association order. [0] render, [1] capture.
const std::array<std::vector<USBAudioDescriptorParser::MidiPort>, 2>& USBAudioDescriptorParser::MidiPorts()
{
    if (Ports)
        return *Ports;
    // Created before the search, so a device without MIDI is remembered as having two empty lists
    // and isn't searched again.
    Ports.emplace();
    const AudioControl* ac = MidiControl();
    if (!ac)
        return *Ports;
    for (UCHAR number : ac->Midi) {
        const LONG interfaceIndex = FindInterface(number, 0);
        const LONG headerIndex = interfaceIndex + 1;
        const View header = Descriptor(headerIndex);
        // Length 7, class-specific interface, subtype 1 and version 01.00 with the low byte first.
        // An interface whose header starts differently supplies no ports.
        static constexpr uint8_t kMidi10Header[] = {7, TYPE_CS_INTERFACE, 1, 0x00, 0x01};
        // If the interface wasn't found, headerIndex is 0, the configuration descriptor, so the
        // index has to be tested too. The size test must precede the comparison, which reads five
        // bytes of the header.
        if (interfaceIndex < 0 || header.Size() < FixedSize(Kind::MsHeader) ||
            !std::equal(std::begin(kMidi10Header), std::end(kMidi10Header), header.bytes.begin()))
            continue;

        // Jacks are looked up among the class-specific descriptors of this
        // interface that lie within the header's wTotalLength (which may claim
        // more than the set holds: AudioControls reports that).
        const size_t limit = size_t{Descriptors[headerIndex].first} + header.U16(MsHeader::wTotalLength);
        // Indexed by the one-byte jack ID and holding descriptor indices. IN and OUT jacks have
        // separate tables, so the same ID in both doesn't clash.
        std::array<LONG, 256> inJacks, outJacks;
        inJacks.fill(-1);
        outJacks.fill(-1);
        // Outlives the loop: afterwards it is the index of the next interface descriptor or the
        // end of the set, and so bounds the endpoint walk below.
        LONG end = headerIndex + 1;
        for (; end < GetDescriptorCount() && !IsInterface(end); ++end) {
            const View d = Descriptor(end);
            // Skips instead of stopping, because end has to go on to the next interface; the
            // endpoint descriptors may lie past the limit.
            if (Descriptors[end].first >= limit)
                continue;
            const bool in = d.TypeWord() == TYPEWORD_CS_SUBTYPE_2, out = d.TypeWord() == TYPEWORD_CS_SUBTYPE_3;
            if (!in && !out)
                continue;
            const Kind kind = in ? Kind::MidiInJack : Kind::MidiOutJack;
            if (!d.Has(kind)) {
                Problem("%s descriptor %u is %u bytes long, shorter than %u: ignored", Info(kind).name,
                        static_cast<unsigned>(end), static_cast<unsigned>(d.Size()),
                        static_cast<unsigned>(FixedSize(kind)));
                continue;
            }
            // The first jack with an ID keeps its slot; later duplicates are ignored.
            LONG& slot = (in ? inJacks : outJacks)[d.U8(MidiJack::bJackID)];
            if (slot < 0)
                slot = end;
        }

        // A second walk, so that the jack tables are complete before an endpoint refers to them,
        // whatever the order of the descriptors.
        for (LONG i = headerIndex + 1; i < end; ++i) {
            const View general = Descriptor(i);
            if (general.Type() != TYPE_CS_ENDPOINT || general.U8(2) != 1)
                continue;
            if (!general.Has(Kind::MsGeneral)) {
                Problem("MIDI streaming endpoint descriptor %u is %u bytes long, shorter than %u: ignored",
                        static_cast<unsigned>(i), static_cast<unsigned>(general.Size()),
                        static_cast<unsigned>(FixedSize(Kind::MsGeneral)));
                continue;
            }
            // The endpoint this class-specific endpoint descriptor belongs to is the
            // one before it; some devices put another descriptor in between.
            LONG endpointIndex = i - 1;
            // A standard endpoint descriptor is 7 bytes long, or 9 in its audio form; anything
            // else sends the search one entry further back. With the endpoint at index 12 and a
            // foreign descriptor at 13, the class-specific one at 14 still finds 12.
            const View before = Descriptor(endpointIndex);
            if (before.Type() != TYPE_ENDPOINT || before.Size() < 7 || before.Size() > 9)
                endpointIndex = i - 2;
            const View endpoint = Descriptor(endpointIndex);
            // The endpoint must lie behind this interface descriptor; otherwise stepping back
            // could pick up an endpoint of the previous interface.
            if (endpointIndex <= interfaceIndex || endpoint.Type() != TYPE_ENDPOINT || !endpoint.Has(Kind::Endpoint))
                continue;
            if ((endpoint.U8(Endpoint::bmAttributes) & Endpoint::TRANSFER_MASK) != Endpoint::TRANSFER_BULK)
                continue;
            const bool deviceToHost = endpoint.U8(Endpoint::bEndpointAddress) & Endpoint::DIRECTION_IN;

            const ULONG declared = general.U8(MsGeneral::bNumEmbMIDIJack);
            // The jack list fills the rest of the descriptor, one byte per ID, so its real length
            // limits the declared count.
            const ULONG present = static_cast<ULONG>(general.Size() - MsGeneral::baAssocJackID);
            if (declared > present)
                Problem("MIDI streaming endpoint descriptor %u lists %u jacks but holds %u", static_cast<unsigned>(i),
                        declared, present);
            for (ULONG k = 0; k < std::min(declared, present); ++k) {
                const UCHAR id = general.U8(MsGeneral::baAssocJackID + k);
                // Jacks are named from the device's side: data for the host leaves through an OUT
                // jack, and data from the host enters through an IN jack.
                const LONG jack = deviceToHost ? outJacks[id] : inJacks[id];
                // IDs without a jack descriptor get no port, so the port numbers run on without
                // gaps.
                if (jack < 0)
                    continue;
                // Each input pin of an OUT jack takes two bytes, a source ID and a source pin.
                // With the list at offset 6, one pin puts the string index at 6 + 2 = 8, two pins
                // at 10.
                const View j = Descriptor(jack);
                MidiPort port;
                port.Jack = jack;
                // A MIDI OUT jack keeps iJack after its list of source pins.
                port.StringIndex = deviceToHost ? j.U8(MidiJack::baSourceID + 2 * size_t{j.U8(MidiJack::bNrInputPins)})
                                                : j.U8(MidiJack::iJackIn);
                (*Ports)[deviceToHost ? STREAM_DIRECTION_CAPTURE : STREAM_DIRECTION_RENDER].push_back(port);
            }
        }
    }
    return *Ports;
}

ULONG USBAudioDescriptorParser::GetMidiPortCount(ULONG direction)
{
    // Directions above 1 are turned away because the result of MidiPorts has just two lists.
    return direction <= 1 ? static_cast<ULONG>(MidiPorts()[direction].size()) : 0;
}

std::u16string USBAudioDescriptorParser::GetMidiPortName(ULONG direction, ULONG port, LONG namingMode)
{
    if (direction > 1 || port >= MidiPorts()[direction].size())
        return {};
    // String index 0 means that the jack has no name of its own; MidiPortName then gets an empty
    // jack name along with the manufacturer and product names.
    const UCHAR stringIndex = MidiPorts()[direction][port].StringIndex;
    const std::u16string jackName = stringIndex ? FetchString(stringIndex) : std::u16string();
    return MidiPortName(namingMode, direction == STREAM_DIRECTION_CAPTURE, port, jackName, ManufacturerName(),
                        ProductName());
}

// ---------------------------------------------------------------------------
// Device descriptor and strings

USHORT USBAudioDescriptorParser::GetVendorId() const
{
    // A device descriptor that failed the checks in IndexDescriptors is not read at all, and the
    // ID is 0.
    return DeviceValid ? View{DeviceDescriptor}.U16(UsbDescriptors::Device::idVendor) : 0;
}

USHORT USBAudioDescriptorParser::GetProductId() const
{
    return DeviceValid ? View{DeviceDescriptor}.U16(UsbDescriptors::Device::idProduct) : 0;
}

// Writes into a member buffer and returns a pointer to it, so the text belongs to the parser and
// changes with the next Initialize or Reset.
PCWSTR USBAudioDescriptorParser::GetHardwareId()
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    const USHORT ids[2] = {GetVendorId(), GetProductId()};
    const size_t positions[2] = {8, 17}; // "USB\VID_" and "&PID_" are 8 and 17 characters in
    // Writes four digits per ID, highest first, by shifting 12, 8, 4 and 0 bits: 0x1235 becomes
    // "1235". The digits fill positions 8 to 11 and 17 to 20, leaving the terminator at 21
    // untouched.
    for (int k = 0; k < 2; ++k)
        for (int digit = 0; digit < 4; ++digit)
            HardwareId[positions[k] + digit] = kHex[(ids[k] >> (12 - 4 * digit)) & 0xF];
    return HardwareId.data();
}

// The string descriptor as text: the characters after the two header bytes, up
// to its bLength, the bytes received and the first zero character.
std::u16string USBAudioDescriptorParser::FetchString(UCHAR index)
{
    if (!FetchStringCallback || index == 0)
        return {};
    // The vector has to stay alive as long as the view over it, so it is held in a local variable.
    const std::vector<uint8_t> bytes = FetchStringCallback(FetchStringContext, index);
    const View d{bytes};
    if (!d.Has(Kind::String) || d.Type() != TYPE_STRING) {
        // An empty answer means that the device has no such string and is passed over quietly;
        // bytes that don't form a string descriptor are reported.
        if (!bytes.empty())
            Problem("string descriptor %u is malformed: ignored", index);
        return {};
    }
    const size_t length = std::min<size_t>(d.U8(0), d.Size());
    std::u16string text;
    // Takes two bytes per character and needs both within the length, so an odd last byte is
    // ignored. A bLength of 10 with 8 bytes received gives three characters, at offsets 2, 4 and
    // 6.
    for (size_t offset = 2; offset + 1 < length; offset += 2) {
        const char16_t c = d.U16(offset);
        if (c == 0)
            break;
        text += c;
    }
    return text;
}

// The optional separates "not asked yet" from "asked and empty", so a missing or failed string is
// not requested from the device again.
const std::u16string& USBAudioDescriptorParser::CachedString(std::optional<std::u16string>& cache, size_t indexOffset)
{
    if (!cache)
        cache = DeviceValid ? FetchString(View{DeviceDescriptor}.U8(indexOffset)) : std::u16string();
    return *cache;
}

const std::u16string& USBAudioDescriptorParser::ManufacturerName()
{
    return CachedString(ManufacturerString, UsbDescriptors::Device::iManufacturer);
}

const std::u16string& USBAudioDescriptorParser::ProductName()
{
    return CachedString(ProductString, UsbDescriptors::Device::iProduct);
}

const std::u16string& USBAudioDescriptorParser::SerialNumber()
{
    return CachedString(SerialNumberString, UsbDescriptors::Device::iSerialNumber);
}

// ---------------------------------------------------------------------------
// Diagnostic dump, descriptor half

void USBAudioDescriptorParser::DumpDescriptors()
{
    const View device{DeviceDescriptor};
    const View config = Descriptor(0);
    DescriptorLog("-----------------------------USBAudioDescriptorParser-------------------------------\n");
    DescriptorLog("%ws\n%ws\n", ManufacturerName().c_str(), ProductName().c_str());
    DescriptorLog("Device USB Version %s\n", BcdText(device.U16(UsbDescriptors::Device::bcdUSB)).c_str());
    DescriptorLog("%ws\n", GetHardwareId());
    DescriptorLog("DeviceClass = 0x%02X  DeviceSubClass = 0x%02X  DeviceProtocol = 0x%02X\n\n",
                  device.U8(UsbDescriptors::Device::bDeviceClass), device.U8(UsbDescriptors::Device::bDeviceSubClass),
                  device.U8(UsbDescriptors::Device::bDeviceProtocol));
    DescriptorLog("Descriptor Count = %u\n", static_cast<unsigned>(GetDescriptorCount()));

    const ULONG interfaceDescriptors = GetInterfaceDescriptorCount();
    const ULONG interfaceCount = config.U8(Configuration::bNumInterfaces);
    DescriptorLog("Interface Descriptor Count = %u. Interface Count = %u.\n\n", interfaceDescriptors, interfaceCount);

    // Each of the first bNumInterfaces interfaces once, with all its settings.
    std::array<bool, 256> listed{};
    ULONG shown = 0;
    // Interfaces is in descriptor order, so interfaces appear in the order the device lists them,
    // and bNumInterfaces limits how many are shown even if the set holds more.
    for (const InterfaceRef& first : Interfaces) {
        if (shown >= interfaceCount)
            break;
        // Interfaces start from their setting 0; the listed flag keeps a repeated setting 0 from
        // printing the same interface twice.
        if (first.Alternate != 0 || listed[first.Number])
            continue;
        listed[first.Number] = true;
        ++shown;
        for (ULONG alternate = 0; alternate < ByNumber[first.Number].size(); ++alternate) {
            const InterfaceRef* setting = Interface(FindInterface(first.Number, alternate));
            if (!setting)
                continue;
            DescriptorLog("Interface %u Alternate Setting %u\n", setting->Number, alternate);
            DescriptorLog("     %s\n", ClassName(setting->ClassWord));
            DescriptorLog("     This Alternate Setting has %u endpoints:\n\n", setting->NumEndpoints);
            // Runs to the declared endpoint count rather than the number found, so that missing
            // endpoints become visible in the dump.
            for (ULONG n = 0; n < setting->NumEndpoints; ++n) {
                DescriptorLog("     EndPoint %u:\n", n);
                const View endpoint = Descriptor(FindEndpoint(setting->Index, n));
                if (endpoint.Size() == 0) {
                    // The rest are missing too: endpoints are found in order.
                    DescriptorLog("<Invalid Endpoint Descriptor!>\n\n");
                    break;
                }
                const std::string text = Platform::Format(
                    "Endpoint - Address %u, Attributes %u, MaxPacketSize %u, Interval %u\n",
                    endpoint.U8(Endpoint::bEndpointAddress), endpoint.U8(Endpoint::bmAttributes),
                    endpoint.U16(Endpoint::wMaxPacketSize), endpoint.U8(Endpoint::bInterval));
                // Cuts the line to 255 characters before it is logged.
                DescriptorLog("%s\n", text.substr(0, 255).c_str());
            }
        }
    }

    // Builds the control interface tables if no earlier query has done so, which can itself log
    // problems in the middle of the dump.
    const auto& controls = AudioControls();
    DescriptorLog("There are %u Audio Control Interfaces\n", static_cast<unsigned>(controls.size()));
    for (ULONG i = 0; i < controls.size(); ++i) {
        const AudioControl& ac = controls[i];
        DescriptorLog("Audio Control Interface %u uses USB Audio Spec %s\n", i,
                      ac.Header >= 0 ? BcdText(ac.Adc).c_str() : "<unknown>");
        DescriptorLog(" and has %u Audio Streaming Interfaces and %u Midi Streaming Interfaces\n",
                      static_cast<unsigned>(ac.Streaming.size()), static_cast<unsigned>(ac.Midi.size()));
    }
    DescriptorLog("---------------------------------------------------------------------\n");
}
