/*
 * Checks the UTF-16/UTF-8 converters and the legality test against a file of reference vectors,
 * hand-written tables and a piecewise round trip. The vector and table tests of the converters go
 * through two runners, which lay out source and target in heap blocks, make one call and pack
 * status, consumed count and output into an Outcome for comparison. The round trip calls the
 * converters directly instead, because it has to carry the source cursor from one call to the
 * next.
 */
#include "Device/ZIRurivarov/Utilities/Storage/ConvertUTF.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace HY;

namespace {

// Two hex digits make one byte, so "C3A9" gives C3, A9. An empty list is spelled "-" because the
// vector lines are read with >>, which cannot yield an empty field. A leftover single digit at the
// end is ignored.
std::vector<uint8_t> ParseBytes(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    if (hex == "-")
        return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Four digits make one unit, high digits first whatever the byte order of the host: "D83DDE00"
// gives D83D, DE00.
std::vector<char16_t> ParseUnits(const std::string& hex)
{
    std::vector<char16_t> units;
    if (hex == "-")
        return units;
    for (size_t i = 0; i + 3 < hex.size(); i += 4)
        units.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    return units;
}

// A heap block of exactly n elements, so that the sanitizer catches any access
// past the range the converter was given.
template <class T>
std::unique_ptr<T[]> ExactBlock(const std::vector<T>& contents, size_t n)
{
    // n must be at least contents.size(), or the copy runs past the block. For n = 0 this still
    // yields a non-null pointer, so an empty source has a valid begin and end that must not be
    // read.
    auto block = std::make_unique<T[]>(n);
    std::copy(contents.begin(), contents.end(), block.get());
    return block;
}

// Each runner fills one of the two vectors and leaves the other empty. consumed counts source
// elements: 16-bit units for Run16to8, bytes for Run8to16.
struct Outcome {
    int status;
    size_t consumed;
    std::vector<uint8_t> bytes;   // UTF-8 output
    std::vector<char16_t> units;  // UTF-16 output
};

Outcome Run16to8(const std::vector<char16_t>& source, size_t capacity, ConversionFlags flags)
{
    auto in = ExactBlock(source, source.size());
    auto out = std::make_unique<char[]>(capacity);
    const char16_t* s = in.get();
    char* t = out.get();
    const int status = ConvertUTF16toUTF8(s, in.get() + source.size(), t, out.get() + capacity, flags);
    // The converter moves s and t themselves, so their distances from the block starts are the
    // units read and the bytes written. The output must be copied here, before the blocks are
    // freed on return.
    return {status, static_cast<size_t>(s - in.get()),
            std::vector<uint8_t>(reinterpret_cast<uint8_t*>(out.get()), reinterpret_cast<uint8_t*>(t)),
            {}};
}

Outcome Run8to16(const std::vector<uint8_t>& source, size_t capacity, ConversionFlags flags)
{
    std::vector<char> chars(source.begin(), source.end());
    auto in = ExactBlock(chars, chars.size());
    auto out = std::make_unique<char16_t[]>(capacity);
    const char* s = in.get();
    char16_t* t = out.get();
    const int status = ConvertUTF8toUTF16(s, in.get() + chars.size(), t, out.get() + capacity, flags);
    return {status, static_cast<size_t>(s - in.get()), {}, std::vector<char16_t>(out.get(), t)};
}

// Any letter other than S selects lenient conversion.
ConversionFlags Mode(const std::string& letter)
{
    return letter == "S" ? strictConversion : lenientConversion;
}

} // namespace

// Expected results come from Python's codecs (Tests/Fixtures/make_text_vectors.py):
// random UTF-16 with lone surrogates and random UTF-8 with overlong, truncated,
// surrogate and out-of-range sequences, each against several target sizes.
TEST(ConvertUTF, MatchesReferenceVectors)
{
    std::ifstream file(TEXT_VECTORS_PATH);
    ASSERT_TRUE(file.is_open()) << TEXT_VECTORS_PATH;
    std::string line;
    int checked = 0;
    // Indexed by the status value itself, so the expected status in a vector has to lie between 0
    // and 3.
    int statusSeen[4] = {};
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string kind, mode, source, written;
        size_t capacity = 0, consumed = 0;
        int status = 0;
        fields >> kind;
        // Lines that begin with any other word, blank ones included, are skipped and not counted.
        if (kind == "16to8" || kind == "8to16") {
            // capacity is in target elements, bytes for 16to8 and units for 8to16. All fields must
            // be present: a short line sets the fail state, and the assertion below stops the test
            // before half-read values are used.
            fields >> mode >> capacity >> source >> status >> consumed >> written;
            ASSERT_FALSE(fields.fail()) << line;
            const Outcome got = kind == "16to8" ? Run16to8(ParseUnits(source), capacity, Mode(mode))
                                                : Run8to16(ParseBytes(source), capacity, Mode(mode));
            EXPECT_EQ(got.status, status) << line;
            EXPECT_EQ(got.consumed, consumed) << line;
            if (kind == "16to8")
                EXPECT_EQ(got.bytes, ParseBytes(written)) << line;
            else
                EXPECT_EQ(got.units, ParseUnits(written)) << line;
            ++statusSeen[status];
            ++checked;
        }
    }
    // Without this a file with no usable lines would pass, since the loop would have compared
    // nothing.
    EXPECT_GT(checked, 1000);
    for (int count : statusSeen)
        EXPECT_GT(count, 0) << "every status is covered";
}

// The behaviours the converters are documented by, stated independently of
// the generated vectors.
TEST(ConvertUTF, DocumentedCases16to8)
{
    struct Case {
        std::vector<char16_t> source;
        size_t capacity;
        ConversionFlags flags;
        int status;
        size_t consumed;
        std::vector<uint8_t> bytes;
    };
    // D83D DE00 combines to 1F600, hence F0 9F 98 80. Lenient mode writes the lone D83D as a
    // three-byte sequence, ED A0 BD, where strict mode stops at it. A high surrogate at the very
    // end is sourceExhausted in both modes, since its partner may still arrive. When the target is
    // too small no part of a character is written: 41 takes one byte and 20AC needs three, so
    // capacity 3 leaves just 41.
    const Case cases[] = {
        {{0xD83D, 0xDE00}, 8, strictConversion, conversionOK, 2, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xD83D, 0x0041}, 8, strictConversion, sourceIllegal, 0, {}},
        {{0xD83D, 0x0041}, 8, lenientConversion, conversionOK, 2, {0xED, 0xA0, 0xBD, 0x41}},
        {{0xD800}, 8, lenientConversion, sourceExhausted, 0, {}},
        {{0x41, 0xD800}, 8, strictConversion, sourceExhausted, 1, {0x41}},
        {{0xDC00, 0x41}, 8, strictConversion, sourceIllegal, 0, {}},
        {{0x41, 0x20AC}, 3, lenientConversion, targetExhausted, 1, {0x41}},   // one byte too small
        {{0x41, 0xD83D, 0xDE00}, 4, lenientConversion, targetExhausted, 1, {0x41}},  // cursor before the pair
        {{0x7F, 0x80, 0x7FF, 0x800}, 8, strictConversion, conversionOK, 4, {0x7F, 0xC2, 0x80, 0xDF, 0xBF, 0xE0, 0xA0, 0x80}},
        {{}, 0, strictConversion, conversionOK, 0, {}},
    };
    for (const Case& c : cases) {
        const Outcome got = Run16to8(c.source, c.capacity, c.flags);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.consumed, c.consumed);
        EXPECT_EQ(got.bytes, c.bytes);
    }
}

TEST(ConvertUTF, DocumentedCases8to16)
{
    struct Case {
        std::vector<uint8_t> source;
        size_t capacity;
        int status;
        size_t consumed;
        std::vector<char16_t> units;
    };
    // E2 82 is a correct beginning that lacks its last byte, so it is exhausted rather than
    // illegal. F4 8F BF BF is 10FFFF, the highest code point, and becomes DBFF DFFF; F4 90 80 80
    // would be 110000. A pair needs two free units, so with capacity 1 nothing is written and the
    // cursor stays at 0.
    const Case cases[] = {
        {{0xC0, 0x80}, 4, sourceIllegal, 0, {}},
        {{0x41, 0xED, 0xA0, 0x80}, 4, sourceIllegal, 1, {0x41}},
        {{0xF4, 0x90, 0x80, 0x80}, 4, sourceIllegal, 0, {}},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, 4, sourceIllegal, 0, {}},
        {{0x80}, 4, sourceIllegal, 0, {}},
        {{0xE2, 0x82}, 4, sourceExhausted, 0, {}},
        {{0xF0, 0x9F, 0x98, 0x80}, 1, targetExhausted, 0, {}},
        {{0xF0, 0x9F, 0x98, 0x80}, 2, conversionOK, 4, {0xD83D, 0xDE00}},
        {{0xF4, 0x8F, 0xBF, 0xBF}, 2, conversionOK, 4, {0xDBFF, 0xDFFF}},
        {{0xC3, 0xA9, 0x41}, 1, targetExhausted, 2, {0xE9}},
        {{}, 0, conversionOK, 0, {}},
    };
    for (const Case& c : cases) {
        // Both modes must give the same result here: lenient does not admit encoded surrogates
        // such as ED A0 80 in UTF-8 input.
        for (ConversionFlags flags : {strictConversion, lenientConversion}) {
            const Outcome got = Run8to16(c.source, c.capacity, flags);
            EXPECT_EQ(got.status, c.status);
            EXPECT_EQ(got.consumed, c.consumed);
            EXPECT_EQ(got.units, c.units);
        }
    }
}

TEST(ConvertUTF, IsLegalUTF8)
{
    struct Case {
        std::vector<uint8_t> bytes;
        bool legal;
    };
    // Overlong means a shorter form exists: C1 BF would be 7F and E0 9F BF would be 7FF. The ED 41
    // and F4 2C rows have a second byte below the upper limit for that lead, so a check of that
    // limit alone would accept them.
    const Case cases[] = {
        {{0x41}, true},
        {{0xC2, 0x80}, true},
        {{0xC1, 0xBF}, false},           // overlong
        {{0xE0, 0xA0, 0x80}, true},
        {{0xE0, 0x9F, 0xBF}, false},     // overlong
        {{0xED, 0x9F, 0xBF}, true},
        {{0xED, 0xA0, 0x80}, false},     // surrogate
        {{0xED, 0x41, 0x80}, false},     // second byte not a continuation, after ED ...
        {{0xF4, 0x2C, 0x90, 0x80}, false},  // ... and after F4
        {{0xE1, 0x80, 0xC0}, false},     // third byte not a continuation
        {{0xF0, 0x90, 0x80, 0x80}, true},
        {{0xF0, 0x8F, 0xBF, 0xBF}, false},
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},
        {{0xF4, 0x90, 0x80, 0x80}, false},
        {{0xF5, 0x80, 0x80, 0x80}, false},
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, false},
        {{0xC3}, false},                 // length other than the lead byte announces
        {{0x41, 0x80}, false},
    };
    // The failure message reads bytes[0], so each row needs at least one byte.
    for (const Case& c : cases)
        EXPECT_EQ(IsLegalUTF8(c.bytes.data(), static_cast<int>(c.bytes.size())), c.legal)
            << std::hex << int(c.bytes[0]) << " length " << c.bytes.size();
}

// The cursors are left where a caller can carry on: feeding the source in
// small pieces into small targets, resuming after "source ends inside a
// character" and "target full", gives the same text as one call.
TEST(ConvertUTF, ResumesFromCursorsInPieces)
{
    // The fixed seed gives the same text on each run. The four cases produce characters of one,
    // two, three and four UTF-8 bytes, and no lone surrogates, so strict conversion has nothing to
    // reject.
    std::mt19937 rng(7);
    std::u16string text;
    for (int i = 0; i < 2000; ++i) {
        switch (rng() % 4) {
        case 0: text += static_cast<char16_t>(0x20 + rng() % 0x5F); break;
        case 1: text += static_cast<char16_t>(0x80 + rng() % 0x780); break;
        case 2: text += static_cast<char16_t>(0x3000 + rng() % 0x1000); break;
        default: text += u"\U0001F600"; break;
        }
    }

    // Four bytes per unit is ample: a single unit needs at most three, and a surrogate pair needs
    // four for its two units.
    std::string whole(text.size() * 4, '\0');
    {
        const char16_t* s = text.data();
        char* t = whole.data();
        ASSERT_EQ(ConvertUTF16toUTF8(s, text.data() + text.size(), t, whole.data() + whole.size(), strictConversion),
                  conversionOK);
        whole.resize(static_cast<size_t>(t - whole.data()));
    }

    std::string pieced;
    const char16_t* s = text.data();
    size_t available = 0;
    // Each pass reveals one to five more units. If they end inside a pair, s stays put and a later
    // pass sees the rest. The chunk must hold at least four bytes, or an emoji would never fit and
    // the loop would not end.
    while (s < text.data() + text.size()) {
        available = std::min(text.size(), available + 1 + rng() % 5);
        char chunk[5];
        char* t = chunk;
        const int status = ConvertUTF16toUTF8(s, text.data() + available, t, chunk + sizeof chunk, strictConversion);
        // Both exhausted statuses are expected here. An illegal one ends the test, as the cursor
        // would stay where it is and the loop would spin.
        ASSERT_NE(status, sourceIllegal);
        pieced.append(chunk, t);
    }
    EXPECT_EQ(pieced, whole);

    std::u16string back;
    const char* b = whole.data();
    available = 0;
    // The way back follows the same scheme; three units leave room for a whole surrogate pair.
    while (b < whole.data() + whole.size()) {
        available = std::min(whole.size(), available + 1 + rng() % 6);
        char16_t chunk[3];
        char16_t* t = chunk;
        const int status = ConvertUTF8toUTF16(b, whole.data() + available, t, chunk + 3, lenientConversion);
        ASSERT_NE(status, sourceIllegal);
        back.append(chunk, t);
    }
    EXPECT_EQ(back, text);
}
