/*
 * Checks the simulated device's descriptor sets byte by byte, without a host or a bus. WalkBlock
 * splits a configuration block into single descriptors and records whether the lengths add up; the
 * other helpers work on that split. The first test compares the product set with the fixture on
 * disk, the second checks the other variants for the parts they should and should not contain, and
 * the third runs one predicate for each listed kind of malformed set.
 */
#include "Platform/UsbSim/Zq5100Descriptors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "Platform/Usb/UsbDescriptors.h"

using namespace UsbSim;

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Walk {
    bool exact = true; // every descriptor has a sane length and the last ends at wTotalLength
    int interfaces = 0;
    std::vector<std::vector<uint8_t>> descriptors;
};

// Follows the length bytes from the start of the block. A length of 0 would keep the loop in
// place, so anything below 2 ends the walk, as does a descriptor reaching past the end; what was
// read before stays in the result. The block needs at least four bytes, because the total is read
// from offset 2.
Walk WalkBlock(const std::vector<uint8_t>& block)
{
    Walk walk;
    size_t p = 0;
    while (p < block.size()) {
        if (block[p] < 2 || p + block[p] > block.size()) {
            walk.exact = false;
            break;
        }
        walk.descriptors.emplace_back(block.begin() + static_cast<ptrdiff_t>(p),
                                      block.begin() + static_cast<ptrdiff_t>(p + block[p]));
        p += block[p];
    }
    // Three things must hold: no early stop, the last descriptor ending with the data, and
    // wTotalLength naming that same size.
    walk.exact = walk.exact && p == block.size() && Usb::ReadLe16(&block[2]) == block.size();
    return walk;
}

// Checks that bNumEndpoints of every interface setting counts the endpoints that follow it.
bool EndpointCountsAgree(const Walk& walk)
{
    // -1 means no interface seen yet. Each interface descriptor closes the count of the setting
    // before it; the last setting has no successor and is compared in the return.
    int declared = -1, seen = 0;
    for (const auto& d : walk.descriptors) {
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (declared >= 0 && declared != seen)
                return false;
            declared = d[4];
            seen = 0;
        } else if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            ++seen;
        }
    }
    return declared < 0 || declared == seen;
}

// The format type descriptor of interface 1, setting 1 (the render stream).
std::vector<uint8_t> RenderFormat(const std::vector<uint8_t>& block)
{
    bool inSetting = false;
    // The temporary Walk lives as long as the loop, because binding its member to the range
    // extends its life. The flag is needed since subtype 0x02 also stands for an input terminal in
    // the audio control interface.
    for (const auto& d : WalkBlock(block).descriptors) {
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            inSetting = d.size() >= 4 && d[2] == 1 && d[3] == 1;
        else if (inSetting && d.size() >= 3 && d[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && d[2] == 0x02)
            return d;
    }
    // An empty result fails the callers' size checks before they index into it.
    return {};
}

} // namespace

TEST(Zq5100Descriptors, ProductSetIsTheDriverFixtureWithTheProductIdentity)
{
    auto set = Zq5100Descriptors(Zq5100Variant::Product);
    std::vector<uint8_t> fixture;
    ASSERT_TRUE(Usb::ParseHexBytes(ReadFile(ZQ5100_FIXTURE_DIR "/zq5100-uac1.hex"), fixture));
    EXPECT_EQ(set.Concatenated(), fixture) << "the simulated device serves the fixture byte for byte";

    // ASSERT, since the lines below index up to byte 15.
    ASSERT_EQ(set.device.size(), 18u);
    EXPECT_EQ(Usb::ReadLe16(&set.device[8]), Zq5100VendorId);
    EXPECT_EQ(Usb::ReadLe16(&set.device[10]), Zq5100ProductId);
    EXPECT_EQ(set.device[15], Zq5100ProductString);
    EXPECT_EQ(set.strings.at(Zq5100ProductString), Zq5100ProductName);
    EXPECT_FALSE(set.strings.at(set.device[14]).empty()) << "a manufacturer string";

    ASSERT_EQ(set.configurations.size(), 1u);
    Walk walk = WalkBlock(set.configurations[0]);
    EXPECT_TRUE(walk.exact);
    EXPECT_TRUE(EndpointCountsAgree(walk));
    std::vector<uint8_t> endpoints;
    for (const auto& d : walk.descriptors) {
        if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE) {
            endpoints.push_back(d[2]);
        } else if (d[1] == USB_HID_DESCRIPTOR_TYPE) {
            // A host asks for as many report bytes as this field states, so it must match what
            // Zq5100HidReportDescriptor returns.
            EXPECT_EQ(Usb::ReadLe16(&d[7]), Zq5100HidReportDescriptor().size()) << "the report descriptor length";
        }
    }
    EXPECT_EQ(endpoints, (std::vector<uint8_t>{Zq5100RenderEndpoint, Zq5100CaptureEndpoint, Zq5100MidiOutEndpoint,
                                               Zq5100MidiInEndpoint, Zq5100HidInEndpoint}));

    // Without the HID interface, bNumInterfaces (byte 4) must be 4 and the total must follow,
    // which exact proves.
    auto withoutHid = Zq5100Descriptors(Zq5100Variant::Product, false);
    Walk reduced = WalkBlock(withoutHid.configurations[0]);
    EXPECT_TRUE(reduced.exact);
    EXPECT_EQ(withoutHid.configurations[0][4], 4);
    for (const auto& d : reduced.descriptors)
        EXPECT_NE(d[1], USB_HID_DESCRIPTOR_TYPE);
}

TEST(Zq5100Descriptors, VariantsAreWellFormedAndCarryWhatTheyAreFor)
{
    struct Case {
        Zq5100Variant variant;
        size_t configurations;
        uint16_t bcdUsb;
        bool association;
        bool feedback;
        bool clockSource;
    };
    const Case cases[] = {
        {Zq5100Variant::Uac2HighSpeed, 1, 0x0200, true, false, true},
        {Zq5100Variant::RenderFeedbackFull, 1, 0x0110, false, true, false},
        {Zq5100Variant::RenderFeedbackHigh, 1, 0x0200, true, true, true},
        {Zq5100Variant::MidiOnly, 1, 0x0200, false, false, false},
        {Zq5100Variant::TwoConfigurations, 2, 0x0200, false, false, false},
    };
    for (const Case& c : cases) {
        auto set = Zq5100Descriptors(c.variant);
        SCOPED_TRACE(static_cast<int>(c.variant));
        EXPECT_EQ(set.device[17], c.configurations);
        EXPECT_EQ(Usb::ReadLe16(&set.device[2]), c.bcdUsb);
        ASSERT_EQ(set.configurations.size(), c.configurations);
        // Gathered over all configurations of the set and compared after the loop, so a part that
        // is present but not expected fails as well as one that is missing.
        bool association = false, feedback = false, clockSource = false;
        for (const auto& block : set.configurations) {
            Walk walk = WalkBlock(block);
            EXPECT_TRUE(walk.exact);
            EXPECT_TRUE(EndpointCountsAgree(walk));
            // Reset for each block: the first clock source must carry Zq5100ClockSourceId, while
            // later ones may have other IDs.
            bool firstClock = true;
            for (const auto& d : walk.descriptors) {
                association |= d[1] == USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE;
                if (d[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && d[2] == Zq5100FeedbackEndpoint)
                    feedback = true;
                if (d[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && d[2] == 0x0A && firstClock) {
                    EXPECT_EQ(d[3], Zq5100ClockSourceId) << "the first clock source";
                    clockSource = true;
                    firstClock = false;
                }
            }
        }
        EXPECT_EQ(association, c.association);
        EXPECT_EQ(feedback, c.feedback);
        EXPECT_EQ(clockSource, c.clockSource);
    }
}

TEST(Zq5100Descriptors, MalformedSetsEachCarryTheirFault)
{
    // A copy, since the set it comes from is a temporary that ends with this statement.
    const auto product = Zq5100Descriptors(Zq5100Variant::Product).configurations[0];
    struct Case {
        Zq5100Malformed kind;
        const char* what;
        bool (*check)(const std::vector<uint8_t>& block, const std::vector<uint8_t>& product);
    };
    const Case cases[] = {
        {Zq5100Malformed::ZeroLengthDescriptor, "a zero length after the render stream's general descriptor",
         [](const auto& b, const auto&) {
             // The walk stops at the zeroed format descriptor, so the last one collected is the
             // 7-byte general descriptor, and the one before it is interface 1, setting 1.
             Walk walk = WalkBlock(b);
             const auto& last = walk.descriptors.back();
             return !walk.exact && last[1] == 0x24 && last[2] == 0x01 && last.size() == 7 &&
                    walk.descriptors[walk.descriptors.size() - 2] == std::vector<uint8_t>{9, 4, 1, 1, 1, 1, 2, 0, 0};
         }},
        {Zq5100Malformed::TotalLengthTooLong, "total beyond the data",
         [](const auto& b, const auto& p) { return Usb::ReadLe16(&b[2]) == p.size() + 64 && b.size() == p.size(); }},
        {Zq5100Malformed::TotalLengthTooShort, "cut inside a descriptor",
         [](const auto& b, const auto& p) { return b.size() < p.size() && !WalkBlock(b).exact; }},
        {Zq5100Malformed::TooManyRates, "14 rates",
         [](const auto& b, const auto&) {
             // Eight bytes come before the rates and each rate takes three, so 14 rates make 50
             // bytes, with all lengths still correct.
             auto format = RenderFormat(b);
             return WalkBlock(b).exact && format.size() == 8 + 3 * 14 && format[7] == 14;
         }},
        {Zq5100Malformed::RateCountLie, "count beyond the length",
         [](const auto& b, const auto&) {
             // 14 bytes hold two rates (8 + 2 * 3), while a count of 20 would need 68.
             auto format = RenderFormat(b);
             return format.size() == 14 && format[7] == 20;
         }},
        {Zq5100Malformed::EndpointCountLie, "endpoint count", [](const auto& b, const auto&) {
             // The lengths still add up, so the fault shows only when the endpoints are counted.
             return WalkBlock(b).exact && !EndpointCountsAgree(WalkBlock(b)); }},
        {Zq5100Malformed::ShortMidiJacks, "short jacks",
         [](const auto& b, const auto&) {
             int shortJacks = 0;
             for (const auto& d : WalkBlock(b).descriptors)
                 shortJacks += d[1] == 0x24 && d[2] == 0x03 && d.size() == 6;
             return shortJacks == 2 && WalkBlock(b).exact;
         }},
        {Zq5100Malformed::ClassHeaderOverrun, "header past the block",
         [](const auto& b, const auto&) {
             for (const auto& d : WalkBlock(b).descriptors)
                 if (d.size() == 9 && d[1] == 0x24 && d[2] == 0x01)
                     return static_cast<size_t>(&d - &WalkBlock(b).descriptors[0]) >= 0 &&
                            Usb::ReadLe16(&d[6]) == b.size();
             return false;
         }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(Zq5100MalformedDescriptors(c.kind).configurations.at(0), product)) << c.what;
}
