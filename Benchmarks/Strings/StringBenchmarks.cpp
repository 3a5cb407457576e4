// The framework strings against their baselines in the same run: copying a
// string (a shared buffer) against copying a std::u16string, the UTF-8/UTF-16
// converters against a plain reference loop, and Format against snprintf into
// a stack buffer, on one thread and on four.
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace HY;

namespace {

// A text of state.range(0) UTF-16 units.
std::u16string SampleName(int64_t length)
{
    // The piece is 32 units long and has no surrogate pairs, so the cut below cannot split a
    // character. A length of 16 keeps "Output 3/4 (ZQ51", while 64 and 1024 are exactly 2 and 32
    // pieces.
    const std::u16string piece = u"Output 3/4 (ZQ5100) \u2013 main mix; ";
    std::u16string text;
    while (text.size() < static_cast<size_t>(length))
        text += piece;
    text.resize(static_cast<size_t>(length));
    return text;
}

void BM_U16String_Copy(benchmark::State& state)
{
    // Even the shortest registered length, 16 units, is beyond the inline buffer of the usual
    // standard libraries, so each copy allocates and its cost grows with the length.
    const std::u16string source = SampleName(state.range(0));
    for (auto _ : state) {
        std::u16string copy(source);
        benchmark::DoNotOptimize(copy.data());
    }
}

// Shares the buffer: one reference taken and given back, whatever the length.
void BM_StringT_Copy(benchmark::State& state)
{
    const WideString source(SampleName(state.range(0)).c_str());
    for (auto _ : state) {
        WideString copy(source);
        benchmark::DoNotOptimize(copy.GetBuffer());
    }
}

// --- Converters ----------------------------------------------------------------

// Text of the panel: mostly ASCII names, or European and Asian text with emoji.
std::string SampleUtf8(bool mixed)
{
    const std::string ascii = "Channel 12 Gain -6.0 dB, Sample Rate 48000 Hz, Buffer 256; ";
    // The literal is split before "ber" because a hex escape takes in every hex digit that
    // follows, and 'b' is one. The text mixes one-, two-, three- and four-byte sequences, so each
    // branch of the converters is used.
    const std::string other = "Ger\xC3\xA4t \xC3\xBC" "ber MIDI \xE2\x80\x93 \xE9\x9F\xB3\xE9\x87\x8F \xF0\x9F\x8E\xB9 ";
    std::string text;
    // Whole pieces are appended and nothing is trimmed, so the text ends slightly above 64 KiB but
    // never inside a multi-byte sequence.
    while (text.size() < 64 * 1024)
        text += mixed ? other : ascii;
    return text;
}

std::u16string SampleUtf16(bool mixed)
{
    const std::string utf8 = SampleUtf8(mixed);
    // One unit per UTF-8 byte is enough: sequences of one to three bytes give one unit, and four
    // bytes give two.
    std::u16string out(utf8.size(), u'\0');
    const char* s = utf8.data();
    char16_t* t = out.data();
    // The converter advances t to the end of what it wrote, and the resize below takes the real
    // length from it.
    ConvertUTF8toUTF16(s, utf8.data() + utf8.size(), t, out.data() + out.size(), strictConversion);
    out.resize(static_cast<size_t>(t - out.data()));
    return out;
}

// The reference: one code point per round, the textbook way, with the
// well-formedness checks but no shortcut for ASCII.
size_t ReferenceUtf8To16(const unsigned char* s, size_t n, char16_t* out)
{
    // There is no check of the output's room: the caller must supply at least n units. On
    // ill-formed input the loop stops and the units written so far are counted.
    char16_t* const start = out;
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        char32_t c;
        size_t length;
        // The lead byte gives the length and the top bits of the code point. 0xC0 and 0xC1 are
        // left out because they could only start overlong forms of ASCII; continuation bytes and
        // 0xF5 upwards cannot start a sequence either.
        if (b < 0x80) {
            c = b;
            length = 1;
        } else if (b >= 0xC2 && b < 0xE0) {
            c = b & 0x1F;
            length = 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            c = b & 0x0F;
            length = 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            c = b & 0x07;
            length = 4;
        } else {
            break;
        }
        // Must come before the continuation bytes are read, since a sequence cut off by the end of
        // the text would lead past the buffer.
        if (i + length > n)
            break;
        bool good = true;
        for (size_t k = 1; k < length; ++k) {
            // Continuation bytes have the form 10xxxxxx and add six bits each. A bad one only
            // clears the flag; the value built from it is dropped by the check after the loop.
            if ((s[i + k] & 0xC0) != 0x80)
                good = false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, encoded surrogates and values above 0x10FFFF. Two-byte sequences
        // need no check here, as the lowest lead byte, 0xC2, already gives at least 0x80.
        if (!good || (length == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
            (length == 4 && (c < 0x10000 || c > 0x10FFFF)))
            break;
        if (c >= 0x10000) {
            // Above 0xFFFF the value becomes a surrogate pair. F0 9F 8E B9 decodes to 0x1F3B9;
            // less 0x10000 that is 0xF3B9, whose upper and lower ten bits give 0xD83C and 0xDFB9.
            c -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(c);
        }
        i += length;
    }
    return static_cast<size_t>(out - start);
}

size_t ReferenceUtf16To8(const char16_t* s, size_t n, unsigned char* out)
{
    // The caller must supply three bytes per unit, the most a single unit can take; a surrogate
    // pair needs four bytes for its two units.
    unsigned char* const start = out;
    for (size_t i = 0; i < n; ++i) {
        char32_t c = s[i];
        // Joins a high surrogate with the low one after it, and ++i skips the second half. The
        // test of i + 1 keeps the look-ahead inside the text. A surrogate without its partner is
        // written by the three-byte branch.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        // The size of the value picks one to four bytes. The dash 0x2013, for example, takes the
        // three-byte branch and becomes E2 80 93.
        if (c < 0x80) {
            *out++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *out++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *out++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *out++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    return static_cast<size_t>(out - start);
}

void BM_Reference_Utf8To16(benchmark::State& state)
{
    const std::string text = SampleUtf8(state.range(0) != 0);
    std::vector<char16_t> out(text.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ReferenceUtf8To16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out.data()));
    // Counts the UTF-8 input, as the converter's benchmark does, so the two rates can be compared
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ConvertUTF8toUTF16(benchmark::State& state)
{
    const std::string text = SampleUtf8(state.range(0) != 0);
    std::vector<char16_t> out(text.size());
    for (auto _ : state) {
        // Both pointers are set again in each round because the converter moves them; otherwise
        // the second round would start where the first one ended.
        const char* s = text.data();
        char16_t* t = out.data();
        benchmark::DoNotOptimize(
            ConvertUTF8toUTF16(s, text.data() + text.size(), t, out.data() + out.size(), lenientConversion));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Reference_Utf16To8(benchmark::State& state)
{
    const std::u16string text = SampleUtf16(state.range(0) != 0);
    // Three bytes per unit is the worst case, so the reference loop, which does not check for
    // room, cannot overrun the buffer.
    std::vector<unsigned char> out(text.size() * 3);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReferenceUtf16To8(text.data(), text.size(), out.data()));
    // Two bytes per UTF-16 unit: the rate is that of the input read, not of the UTF-8 produced.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_ConvertUTF16toUTF8(benchmark::State& state)
{
    const std::u16string text = SampleUtf16(state.range(0) != 0);
    std::vector<char> out(text.size() * 3);
    for (auto _ : state) {
        // Reset in each round, since the call advances them.
        const char16_t* s = text.data();
        char* t = out.data();
        benchmark::DoNotOptimize(
            ConvertUTF16toUTF8(s, text.data() + text.size(), t, out.data() + out.size(), lenientConversion));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

// --- Formatting ----------------------------------------------------------------

void BM_Snprintf_StackBuffer(benchmark::State& state)
{
    for (auto _ : state) {
        // The result has 62 characters, so it fits without being cut, and this baseline needs no
        // heap buffer for it.
        char buffer[256];
        std::snprintf(buffer, sizeof buffer, "Device %u: rate %u Hz, %d channels, latency %.3f ms, %s", 3u, 48000u,
                      4, 5.333, "running");
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NarrowString_Format(benchmark::State& state)
{
    // Same format and values as the snprintf baseline; the temporary string is also destroyed
    // within the timed round.
    for (auto _ : state)
        benchmark::DoNotOptimize(NarrowString::Format("Device %u: rate %u Hz, %d channels, latency %.3f ms, %s", 3u,
                                                      48000u, 4, 5.333, "running"));
    state.SetItemsProcessed(state.iterations());
}

void BM_WideString_Format(benchmark::State& state)
{
    // The format and the argument for %s are both UTF-16 here; the values match the other two
    // formatting benchmarks.
    for (auto _ : state)
        benchmark::DoNotOptimize(WideString::Format(u"Device %u: rate %u Hz, %d channels, latency %.3f ms, %s", 3u,
                                                    48000u, 4, 5.333, u"running"));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_U16String_Copy)->Arg(16)->Arg(64)->Arg(1024);
BENCHMARK(BM_StringT_Copy)->Arg(16)->Arg(64)->Arg(1024);
// The argument is a flag, 0 for the ASCII text and 1 for the mixed one. Reference and converter
// must keep the same arguments to stay comparable.
BENCHMARK(BM_Reference_Utf8To16)->Arg(0)->Arg(1)->ArgName("mixed");
BENCHMARK(BM_ConvertUTF8toUTF16)->Arg(0)->Arg(1)->ArgName("mixed");
BENCHMARK(BM_Reference_Utf16To8)->Arg(0)->Arg(1)->ArgName("mixed");
BENCHMARK(BM_ConvertUTF16toUTF8)->Arg(0)->Arg(1)->ArgName("mixed");
// Wall time is used so that with four threads any waiting between them counts, which processor
// time would leave out.
BENCHMARK(BM_Snprintf_StackBuffer)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_NarrowString_Format)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_WideString_Format)->Threads(1)->Threads(4)->UseRealTime();
