/*
 * Turns the notes sent and the messages received into report text and an exactness flag. The two
 * lists are paired purely by index, so each message is judged against the note sent at the same
 * position, and a closing verdict sums up the matches.
 */
#include "Device/Streaming/KsTestClient/MidiReport.h"

#include <cstdio>

namespace {

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (const uint8_t byte : bytes) {
        // Holds a separating space, two digits and the terminator; the first byte gets no space.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", byte);
        text += hex;
    }
    return text;
}

} // namespace

MidiReport DescribeMidi(const std::vector<SentNote>& sent, const std::vector<ReceivedMessage>& received)
{
    MidiReport report;
    size_t inPlace = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        const ReceivedMessage& message = received[i];
        std::string line = "MIDI received +" + std::to_string(message.DeltaMs) + " ms: " + Hex(message.Bytes);
        // Must come first: it keeps the later branches from indexing past the end of `sent`.
        if (i >= sent.size()) {
            line += " (more than was sent)";
        } else if (message.Bytes == sent[i].Bytes) {
            // A note lost early shifts every later one, so distinct notes 2, 3, 4 received for 1,
            // 2, 3, 4 count zero here.
            ++inPlace;
            char text[96];
            std::snprintf(text, sizeof text, ", back %.1f ms after it was sent to play in %u ms",
                          std::chrono::duration<double, std::milli>(message.At - sent[i].At).count(),
                          static_cast<unsigned>(sent[i].DelayMs));
            line += text;
        } else {
            line += " (note " + std::to_string(i + 1) + " was sent as " + Hex(sent[i].Bytes) + ")";
        }
        report.Text += line + "\n";
    }
    // Both tests are needed: four notes plus a repeated last one give four in place but five
    // received. Two empty lists count as exact.
    report.Exact = inPlace == sent.size() && received.size() == sent.size();
    char verdict[160];
    if (report.Exact)
        std::snprintf(verdict, sizeof verdict, "MIDI: %zu of %zu notes came back, in order and unchanged\n",
                      sent.size(), sent.size());
    else
        std::snprintf(verdict, sizeof verdict,
                      "MIDI: %zu messages came back for %zu notes sent, %zu of them in their place and unchanged\n",
                      received.size(), sent.size(), inPlace);
    report.Text += verdict;
    return report;
}
