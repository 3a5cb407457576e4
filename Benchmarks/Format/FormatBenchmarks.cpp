// The project formatter against the C library's snprintf on lines typical of
// the driver's debug output, each pair building the same text.
#include "Platform/Format/Format.h"
#include "Platform/Format/RtlString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace {

// Formats into a stack buffer, then copies the text into a std::string, so the baseline also
// returns an owning string. The length comes from snprintf's return value, which counts the whole
// text without its terminator; a line passed here must therefore fit in 511 characters.
std::string snprintfString(const char* format, auto... args)
{
    char buffer[512];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    return std::string(buffer, static_cast<size_t>(n));
}

// With the arguments used below this gives "Device 3: rate 48000 Hz, 4 channels, latency 5.333 ms,
// status 0xC0000001" and a newline, 73 characters.
const char* const kStatusLine = "Device %u: rate %u Hz, %d channels, latency %.3f ms, status 0x%08X\n";
// Sixteen zero-padded conversions with little literal text between them, so the cost per
// conversion dominates: 0x09 becomes "09", and the line comes to 48 characters.
const char* const kHexLine = "%02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X\n";
const char* const kTextLine = "%s: %s (%s)\n";

void BM_Snprintf_StatusLine(benchmark::State& state)
{
    // The returned string is destroyed within each iteration, so its release is timed along with
    // the formatting.
    for (auto _ : state)
        benchmark::DoNotOptimize(snprintfString(kStatusLine, 3u, 48000u, 4, 5.333, 0xC0000001u));
}

void BM_Format_StatusLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::Format(kStatusLine, 3u, 48000u, 4, 5.333, 0xC0000001u));
}

void BM_Snprintf_HexLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            snprintfString(kHexLine, 0x09, 0x04, 0x01, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x24, 0x01, 0x00, 0x01, 0x3A,
                           0x00, 0x01));
}

void BM_Format_HexLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Platform::Format(kHexLine, 0x09, 0x04, 0x01, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x24, 0x01, 0x00, 0x01,
                             0x3A, 0x00, 0x01));
}

void BM_Snprintf_TextLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(snprintfString(kTextLine, "USBAudioDescriptorParser", "interface 1 alternate 1",
                                                "24-bit, 4 channels"));
}

void BM_Format_TextLine(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::Format(kTextLine, "USBAudioDescriptorParser", "interface 1 alternate 1",
                                                  "24-bit, 4 channels"));
}

// The wide form converting a narrow argument, against the narrow baseline.
void BM_FormatWide_TextLine(benchmark::State& state)
{
    // Here %S takes the narrow string and %s the char16_t ones, giving the same characters as
    // kTextLine does.
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::Format(u"%S: %s (%s)\n", "USBAudioDescriptorParser",
                                                  u"interface 1 alternate 1", u"24-bit, 4 channels"));
}

// Bounded formatting into a fixed buffer, no allocation on either side.
void BM_Snprintf_Bounded(benchmark::State& state)
{
    // Declared outside the loop and overwritten on each pass; the 73 characters and their
    // terminator fit, so neither side measures truncation.
    char buffer[128];
    for (auto _ : state) {
        std::snprintf(buffer, sizeof buffer, kStatusLine, 3u, 48000u, 4, 5.333, 0xC0000001u);
        benchmark::DoNotOptimize(buffer);
    }
}

void BM_RtlStringCbPrintfA_Bounded(benchmark::State& state)
{
    char buffer[128];
    for (auto _ : state) {
        RtlStringCbPrintfA(buffer, sizeof buffer, kStatusLine, 3u, 48000u, 4, 5.333, 0xC0000001u);
        // Makes the buffer's contents count as used, so the compiler can't drop the writes.
        benchmark::DoNotOptimize(buffer);
    }
}

// Benchmarks run in registration order, which keeps each baseline next to its counterpart in the
// report.
BENCHMARK(BM_Snprintf_StatusLine);
BENCHMARK(BM_Format_StatusLine);
BENCHMARK(BM_Snprintf_HexLine);
BENCHMARK(BM_Format_HexLine);
BENCHMARK(BM_Snprintf_TextLine);
BENCHMARK(BM_Format_TextLine);
BENCHMARK(BM_FormatWide_TextLine);
BENCHMARK(BM_Snprintf_Bounded);
BENCHMARK(BM_RtlStringCbPrintfA_Bounded);

} // namespace
