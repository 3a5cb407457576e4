// The test client's verdict on the notes it sent: every note must come back
// once, in its place and unchanged; a count of messages alone would pass
// notes altered or out of order.
#include "Device/Streaming/KsTestClient/MidiReport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace std::chrono_literals;

std::vector<SentNote> Sent()
{
    std::vector<SentNote> notes;
    for (uint8_t i = 0; i < 4; ++i)
        notes.push_back({{0x90, uint8_t(0x3C + i), 0x64}, 10u * i, std::chrono::nanoseconds(1ms) * i});
    return notes;
}

// What came back: each sent note 12 ms after it was sent, then `change` applied.
std::vector<ReceivedMessage> Back(const std::vector<SentNote>& sent,
                                  const std::function<void(std::vector<ReceivedMessage>&)>& change)
{
    std::vector<ReceivedMessage> received;
    for (const SentNote& note : sent)
        received.push_back({note.Bytes, note.DelayMs + 2, note.At + std::chrono::nanoseconds(12ms)});
    change(received);
    return received;
}

TEST(MidiReport, EveryNoteMustComeBackOnceInItsPlaceAndUnchanged)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<ReceivedMessage>&)> change;
        bool exact;
        std::string verdict;
    };
    const Case cases[] = {
        {"all back", [](auto&) {}, true, "MIDI: 4 of 4 notes came back, in order and unchanged\n"},
        {"one altered", [](auto& r) { r[2].Bytes[2] = 0x00; }, false,
         "MIDI: 4 messages came back for 4 notes sent, 3 of them in their place and unchanged\n"},
        {"two swapped", [](auto& r) { std::swap(r[1], r[2]); }, false,
         "MIDI: 4 messages came back for 4 notes sent, 2 of them in their place and unchanged\n"},
        {"one missing", [](auto& r) { r.pop_back(); }, false,
         "MIDI: 3 messages came back for 4 notes sent, 3 of them in their place and unchanged\n"},
        {"one twice", [](auto& r) { r.push_back(r.back()); }, false,
         "MIDI: 5 messages came back for 4 notes sent, 4 of them in their place and unchanged\n"},
    };
    const std::vector<SentNote> sent = Sent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MidiReport report = DescribeMidi(sent, Back(sent, c.change));
        EXPECT_EQ(report.Exact, c.exact);
        ASSERT_GE(report.Text.size(), c.verdict.size());
        EXPECT_EQ(report.Text.substr(report.Text.size() - c.verdict.size()), c.verdict) << report.Text;
    }
    // Each note says how long after it was sent it came back; one out of place says what was sent there.
    const MidiReport swapped = DescribeMidi(sent, Back(sent, [](auto& r) { std::swap(r[1], r[2]); }));
    EXPECT_NE(swapped.Text.find("MIDI received +2 ms: 90 3C 64, back 12.0 ms after it was sent to play in 0 ms\n"),
              std::string::npos)
        << swapped.Text;
    EXPECT_NE(swapped.Text.find("MIDI received +22 ms: 90 3E 64 (note 2 was sent as 90 3D 64)\n"), std::string::npos)
        << swapped.Text;
}

} // namespace
