/*
 * Expands printf-style formats into char or char16_t output, with the Microsoft run-time's sizes,
 * padding and spellings. The public functions build a sink and a private copy of the argument list
 * and hand both to run, which copies literal text and lets parseSpec read what follows a '%'. The
 * chosen formatter then fetches its argument and works out the length of its body before writing,
 * because padding may have to come first. Arguments carry no type, so they must be taken in format
 * order and with the type the conversion names, or the later ones are misread.
 */
#include "Platform/Format/Format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace Platform {
namespace {

// va_list is an array type on x86-64; wrapping it lets the engine pass it by
// pointer so every helper advances the same argument cursor.
struct Args {
    va_list ap;
};

// ---------------------------------------------------------------------------
// Output sinks. The engine writes runs of units, never single characters
// through an allocation: the string sink collects into a local block first.

template <typename Ch>
class StringSink {
public:
    // Keeps a reference, so the string must outlive the sink. Text still in the block reaches it
    // only through finish().
    explicit StringSink(std::basic_string<Ch>& out) : out_(out) {}

    void put(const Ch* p, size_t n)
    {
        // The pending block goes out first to keep the order. A run longer than the whole block
        // then bypasses it; a shorter one now fits, as used_ is back to 0.
        if (n > kBlock - used_) {
            flush();
            if (n > kBlock) {
                out_.append(p, n);
                return;
            }
        }
        std::copy_n(p, n, block_ + used_);
        used_ += n;
    }

    void putAscii(std::string_view text)
    {
        // Same scheme as put, but each character is widened to Ch. The step through unsigned char
        // keeps a byte above 0x7F from being sign-extended.
        if (text.size() > kBlock - used_)
            flush();
        if (text.size() > kBlock) {
            for (char c : text)
                out_.push_back(static_cast<Ch>(static_cast<unsigned char>(c)));
            return;
        }
        for (char c : text)
            block_[used_++] = static_cast<Ch>(static_cast<unsigned char>(c));
    }

    void repeat(Ch c, size_t n)
    {
        if (n > kBlock - used_) {
            flush();
            if (n > kBlock) {
                out_.append(n, c);
                return;
            }
        }
        std::fill_n(block_ + used_, n, c);
        used_ += n;
    }

    // A string has no limit to hit, so the engine's early exits do not apply to this sink.
    bool stopped() const { return false; }

    // Short results, the usual case, end in one exactly sized allocation.
    void finish()
    {
        // Must follow the last write. An empty string means that nothing was flushed before, so
        // the block holds the entire result.
        if (out_.empty())
            out_.assign(block_, used_);
        else
            out_.append(block_, used_);
        used_ = 0;
    }

private:
    void flush()
    {
        out_.append(block_, used_);
        used_ = 0;
    }

    static constexpr size_t kBlock = 256;
    std::basic_string<Ch>& out_;
    Ch block_[kBlock];
    size_t used_ = 0;
};

// Writes into a fixed span and keeps the part that fits. No terminator is added; the count from
// size() tells where the text ends.
template <typename Ch>
class BufferSink {
public:
    explicit BufferSink(std::span<Ch> dest) : dest_(dest) {}

    void put(const Ch* p, size_t n)
    {
        n = room(n);
        std::copy_n(p, n, dest_.data() + used_);
        used_ += n;
    }

    void putAscii(std::string_view text)
    {
        size_t n = room(text.size());
        for (size_t i = 0; i < n; ++i)
            dest_[used_++] = static_cast<Ch>(static_cast<unsigned char>(text[i]));
    }

    void repeat(Ch c, size_t n)
    {
        n = room(n);
        std::fill_n(dest_.data() + used_, n, c);
        used_ += n;
    }

    // Once something did not fit, nothing later can appear in the output.
    bool stopped() const { return truncated_; }
    bool truncated() const { return truncated_; }
    size_t size() const { return used_; }

private:
    // Cuts a request down to the space left and records that it was cut. Filling the span exactly
    // is no truncation: "abcd" into four units leaves the flag false, one more unit sets it. After
    // a cut the span is full, so later requests get 0.
    size_t room(size_t n)
    {
        size_t left = dest_.size() - used_;
        if (n > left) {
            truncated_ = true;
            return left;
        }
        return n;
    }

    std::span<Ch> dest_;
    size_t used_ = 0;
    bool truncated_ = false;
};

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16 transcoding for the strings and characters of the other width.

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point starting at a non-zero byte. An ill-formed sequence
// yields U+FFFD and consumes its longest valid prefix (at least one byte), so
// a terminator is never skipped.
char32_t decodeUtf8(const char*& s)
{
    // Bytes are compared as unsigned values; plain char may be signed, which would turn 0xE2
    // negative.
    auto byte = [](const char* p) { return static_cast<unsigned char>(*p); };
    unsigned b0 = byte(s++);
    if (b0 < 0x80)
        return b0;
    int more;
    char32_t cp;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the first
    // one, which rules out overlong forms, surrogates and values above U+10FFFF without a check on
    // the finished code point.
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo = 0xA0; // overlong
        else if (b0 == 0xED)
            hi = 0x9F; // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo = 0x90; // overlong
        else if (b0 == 0xF4)
            hi = 0x8F; // above U+10FFFF
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and 0xF5 upwards cannot begin a sequence; just that
        // one byte is consumed.
        return kReplacement;
    }
    for (int i = 0; i < more; ++i) {
        unsigned b = byte(s);
        // The offending byte is left unread, so the next call starts at it. A terminator is below
        // lo and ends a cut-off sequence here.
        if (b < lo || b > hi)
            return kReplacement;
        lo = 0x80;
        hi = 0xBF;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC,
        // the euro sign.
        cp = (cp << 6) | (b & 0x3F);
        ++s;
    }
    return cp;
}

// Decodes one code point starting at a non-zero unit; an unpaired surrogate is U+FFFD.
char32_t decodeUtf16(const char16_t*& s)
{
    char32_t u = *s++;
    if (u >= 0xD800 && u <= 0xDBFF) {
        // Looking one unit ahead stays inside the string: a terminator may stand there, and it is
        // not a low surrogate, so it is not consumed.
        char32_t next = *s;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            ++s;
            // Each half gives ten bits above 0x10000: D83D DE00 makes 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            return 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        }
        return kReplacement;
    }
    if (u >= 0xDC00 && u <= 0xDFFF)
        return kReplacement;
    return u;
}

// These overloads let the templates below decode by the type of the source unit alone.
char32_t decode(const char*& s) { return decodeUtf8(s); }
char32_t decode(const char16_t*& s) { return decodeUtf16(s); }

// Encodes a code point (already free of surrogates) into `out`; returns the unit count.
size_t encode(char32_t cp, char* out)
{
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// The counterpart of decodeUtf16. 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
// and lower ten bits 0x200 give DE00.
size_t encode(char32_t cp, char16_t* out)
{
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    return 2;
}

// Must agree with encode: formatOtherString measures with this function and writes with the other,
// and the padding relies on the measured count. The second parameter merely selects the overload
// by output type.
size_t encodedLength(char32_t cp, char) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }
size_t encodedLength(char32_t cp, char16_t) { return cp < 0x10000 ? 1 : 2; }

// ---------------------------------------------------------------------------
// Conversion specifications.

enum class IntSize { Char, Short, Int32, Int64 };
// Default leaves the choice to run, which settles it from the format's own width and the
// conversion letter.
enum class TextWidth { Default, Narrow, Wide };

// One parsed conversion. Formatters that adjust flags, such as formatInteger and formatFloat, take
// it by value so that the change stays with them.
struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1; // -1: none given
    IntSize intSize = IntSize::Int32;
    TextWidth textWidth = TextWidth::Default;
    char conversion = 0;
};

template <typename Ch>
bool isDigit(Ch c)
{
    return c >= '0' && c <= '9';
}

// Reads a decimal field; false when it exceeds INT_MAX, which the C run-time
// also refuses as a width or precision.
template <typename Ch>
bool parseNumber(const Ch*& f, int& value)
{
    // Wide enough for one more digit past INT_MAX. Once the limit is passed the value stops
    // growing, but the digits are still consumed, so the caller finds the end of the field. With
    // no digits the result is 0 and true.
    long long v = 0;
    bool ok = true;
    while (isDigit(*f)) {
        if (ok) {
            v = v * 10 + (*f - '0');
            if (v > INT_MAX)
                ok = false;
        }
        ++f;
    }
    value = ok ? static_cast<int>(v) : 0;
    return ok;
}

// Parses what follows a '%'. Leaves `f` after the conversion character (or at
// the terminator) and returns false when the conversion is not one we print.
template <typename Ch>
bool parseSpec(const Ch*& f, Args& args, Spec& spec)
{
    bool ok = true;
    // Flags may come in any order and repeat. A leading 0 is taken here, so "%010d" gives the zero
    // flag and a width of 10.
    for (;; ++f) {
        if (*f == '-')
            spec.left = true;
        else if (*f == '+')
            spec.plus = true;
        else if (*f == ' ')
            spec.space = true;
        else if (*f == '#')
            spec.alt = true;
        else if (*f == '0')
            spec.zero = true;
        else
            break;
    }

    if (*f == '*') {
        ++f;
        // A starred width is taken before a starred precision and before the value itself. Held as
        // long long, so that negating INT_MIN does not overflow; the result, 2147483648, is then
        // refused.
        long long w = va_arg(args.ap, int);
        if (w < 0) {
            // A negative width means left alignment: "%*d" with -6 and 42 prints "42" and four
            // spaces.
            spec.left = true;
            w = -w;
        }
        if (w > INT_MAX)
            ok = false;
        else
            spec.width = static_cast<size_t>(w);
    } else {
        int w = 0;
        ok = parseNumber(f, w) && ok;
        spec.width = static_cast<size_t>(w);
    }

    if (*f == '.') {
        ++f;
        if (*f == '*') {
            ++f;
            int p = va_arg(args.ap, int);
            // A negative starred precision counts as none given, while a point without digits, as
            // in "%.f", means 0.
            spec.precision = p < 0 ? -1 : p;
        } else {
            int p = 0;
            ok = parseNumber(f, p) && ok;
            spec.precision = p;
        }
    }

    switch (*f) {
    case 'h':
        ++f;
        if (*f == 'h') {
            ++f;
            spec.intSize = IntSize::Char;
        } else {
            spec.intSize = IntSize::Short;
        }
        // The h also applies to text: it makes %hs and %hS narrow whatever the format's width.
        spec.textWidth = TextWidth::Narrow;
        break;
    case 'l':
        ++f;
        if (*f == 'l') {
            // Two l's select the 64-bit integer and leave the text width alone; a single one
            // affects text.
            ++f;
            spec.intSize = IntSize::Int64;
        } else {
            spec.intSize = IntSize::Int32; // Windows long is 32-bit
            spec.textWidth = TextWidth::Wide;
        }
        break;
    case 'w':
        ++f;
        spec.textWidth = TextWidth::Wide;
        break;
    case 'L':
    case 'z':
    case 'j':
    case 't':
        ++f;
        spec.intSize = IntSize::Int64;
        break;
    case 'I':
        ++f;
        // If the first comparison meets the terminator, the second is not evaluated, so nothing
        // past the end is read.
        if (f[0] == '3' && f[1] == '2') {
            f += 2;
            spec.intSize = IntSize::Int32;
        } else if (f[0] == '6' && f[1] == '4') {
            f += 2;
            spec.intSize = IntSize::Int64;
        } else {
            spec.intSize = IntSize::Int64; // pointer-sized
        }
        break;
    default:
        break;
    }

    Ch c = *f;
    // At the terminator f stays put, so the loop in run ends there; a lone '%' at the end of a
    // format is printed as it is.
    if (c == 0 || c > 0x7F)
        return false;
    ++f;
    spec.conversion = static_cast<char>(c);
    return ok;
}

// ---------------------------------------------------------------------------
// Fields: padding around a body, after MSVC's rules. The '0' flag pads with
// zeros between the prefix (sign, "0x") and the body for every conversion,
// strings included; integers drop it when a precision is given.

template <typename Sink>
void beginField(Sink& sink, const Spec& spec, size_t length, std::string_view prefix)
{
    // The width covers prefix and body together. Spaces go before the prefix and zeros after it:
    // -42 gives "   -42" for "%6d" and "-00042" for "%06d".
    size_t total = length + prefix.size();
    size_t pad = spec.width > total ? spec.width - total : 0;
    if (!spec.left && !spec.zero)
        sink.repeat(' ', pad);
    sink.putAscii(prefix);
    if (!spec.left && spec.zero)
        sink.repeat('0', pad);
}

// Completes beginField and must get the same length and prefix. Left alignment pads here,
// otherwise there, so a field is padded on one side alone.
template <typename Sink>
void endField(Sink& sink, const Spec& spec, size_t length, std::string_view prefix)
{
    size_t total = length + prefix.size();
    if (spec.left && spec.width > total)
        sink.repeat(' ', spec.width - total);
}

// A numeric body: ASCII text with runs of zeros before, inside and after it
// (precision zeros of integers, exact zeros past a double's last digit).
struct NumberBody {
    size_t leadingZeros = 0;
    // The views point into buffers of the calling formatter, which must stay alive until
    // emitNumber returns.
    std::string_view digits;
    size_t trailingZeros = 0;
    std::string_view suffix;

    size_t length() const { return leadingZeros + digits.size() + trailingZeros + suffix.size(); }
};

// Writes the runs of zeros through repeat, so a huge precision needs no digit buffer of its size.
template <typename Sink>
void emitNumber(Sink& sink, const Spec& spec, std::string_view prefix, const NumberBody& body)
{
    size_t length = body.length();
    beginField(sink, spec, length, prefix);
    sink.repeat('0', body.leadingZeros);
    sink.putAscii(body.digits);
    sink.repeat('0', body.trailingZeros);
    sink.putAscii(body.suffix);
    endField(sink, spec, length, prefix);
}

// ---------------------------------------------------------------------------
// Integers.

template <typename Sink>
void formatInteger(Sink& sink, Spec spec, uint64_t magnitude, bool negative, bool isSigned, unsigned base,
                   bool upper)
{
    const char* digitChars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Room for the longest case, the 22 octal digits of a 64-bit value. Digits are produced from
    // the lowest up, so they fill the buffer from its end.
    char buffer[24];
    char* end = buffer + sizeof buffer;
    char* p = end;
    // Zero with an explicit precision of 0 prints no digits at all.
    if (!(magnitude == 0 && spec.precision == 0)) {
        do {
            *--p = digitChars[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    std::string_view digits(p, static_cast<size_t>(end - p));

    NumberBody body;
    body.digits = digits;
    if (spec.precision >= 0) {
        // A precision sets the number of digits, so the width falls back to spaces: 42 with
        // "%8.3d" or "%08.3d" gives five spaces and "042".
        spec.zero = false;
        if (static_cast<size_t>(spec.precision) > digits.size())
            body.leadingZeros = static_cast<size_t>(spec.precision) - digits.size();
    }
    if (spec.left)
        spec.zero = false;

    std::string_view prefix;
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (spec.plus)
            prefix = "+";
        else if (spec.space)
            prefix = " ";
    } else if (spec.alt) {
        // In octal, '#' promises a leading zero and adds one where none is there yet: 8 prints as
        // "010". Zero stays "0", and also gets its "0" when the precision removed the digit.
        if (base == 8 && body.leadingZeros == 0 && (digits.empty() || digits[0] != '0'))
            body.leadingZeros = 1;
        else if (base == 16 && !digits.empty() && digits != "0")
            prefix = upper ? "0X" : "0x";
    }
    emitNumber(sink, spec, prefix, body);
}

// Variable arguments narrower than int arrive as int, so they are read as int and then cut to
// size: %hhu of 300 gives 44. The 32-bit case goes through uint32_t to keep -1 from filling all 64
// bits.
uint64_t fetchUnsigned(Args& args, IntSize size)
{
    switch (size) {
    case IntSize::Char:
        return static_cast<unsigned char>(va_arg(args.ap, int));
    case IntSize::Short:
        return static_cast<unsigned short>(va_arg(args.ap, int));
    case IntSize::Int32:
        return static_cast<uint32_t>(va_arg(args.ap, int));
    case IntSize::Int64:
        break;
    }
    return static_cast<uint64_t>(va_arg(args.ap, long long));
}

// As fetchUnsigned, but the narrowed value keeps its sign: %hhd of 200 gives -56.
int64_t fetchSigned(Args& args, IntSize size)
{
    switch (size) {
    case IntSize::Char:
        return static_cast<signed char>(va_arg(args.ap, int));
    case IntSize::Short:
        return static_cast<short>(va_arg(args.ap, int));
    case IntSize::Int32:
        return va_arg(args.ap, int);
    case IntSize::Int64:
        break;
    }
    return va_arg(args.ap, long long);
}

// ---------------------------------------------------------------------------
// Floating point. Digits come from std::to_chars, which is exact, correctly
// rounded (ties to even on the exact binary value, like the modern CRT) and
// independent of the process locale.

// A double has at most 1074 fractional decimal digits and 767 significant
// ones; past those every digit is an exact zero, emitted as a run.
constexpr int kMaxFixedDigits = 1074;
// Counts the digits after the point; with the one before it, this covers the 767 significant ones.
constexpr int kMaxScientificDigits = 800;
// Must hold the longest fixed text: 309 digits before the point, the point and 1074 after it make
// 1384 characters.
constexpr size_t kFloatBuffer = 1600;

// Holds one converted number in pieces: the text, a run of zeros to follow it, and the exponent.
// The zeros have to fall between the other two, hence the separate exponent buffer. Each
// conversion overwrites the previous one, so formatFloat can try one form and then the other.
struct FloatText {
    char text[kFloatBuffer];
    size_t length = 0;
    char exponent[8];
    size_t exponentLength = 0;
    size_t trailingZeros = 0;

    std::string_view body() const { return {text, length}; }
    std::string_view suffix() const { return {exponent, exponentLength}; }

    // Asks to_chars for no more than the exact digits and leaves the rest to the zero run:
    // precision 1100 gives 1074 digits and 26 zeros. Clearing the exponent length matters when
    // scientific() ran before on the same object.
    void fixed(double v, long long precision)
    {
        int digits = static_cast<int>(std::min<long long>(precision, kMaxFixedDigits));
        length = static_cast<size_t>(std::to_chars(text, text + kFloatBuffer, v, std::chars_format::fixed, digits).ptr - text);
        exponentLength = 0;
        trailingZeros = static_cast<size_t>(precision - digits);
    }

    // Returns the decimal exponent.
    int scientific(double v, long long precision, bool upper)
    {
        int digits = static_cast<int>(std::min<long long>(precision, kMaxScientificDigits));
        char* end = std::to_chars(text, text + kFloatBuffer, v, std::chars_format::scientific, digits).ptr;
        char* e = std::find(text, end, 'e');
        // The text ends before the 'e', so zeros or a point added later land in front of the
        // exponent.
        length = static_cast<size_t>(e - text);
        exponentLength = static_cast<size_t>(end - e);
        std::copy(e, end, exponent);
        if (upper)
            exponent[0] = 'E';
        trailingZeros = static_cast<size_t>(precision - digits);
        int x = 0;
        // from_chars accepts a minus but no plus, so a '+' is skipped along with the 'e'.
        std::from_chars(e + (e[1] == '+' ? 2 : 1), end, x);
        return x;
    }

    bool hasPoint() const { return std::find(text, text + length, '.') != text + length; }
    // For '#' with no decimals; must come after the conversion, which resets the length. 5 with
    // "%#.0e" becomes "5.e+00".
    void addPoint() { text[length++] = '.'; }
};

// Spellings of the modern CRT: "inf", "nan", "-nan(ind)" for the default NaN
// that invalid operations produce, "nan(snan)" for a signalling one.
std::string_view nonFiniteText(double v, bool upper)
{
    if (std::isinf(v))
        return upper ? "INF" : "inf";
    // The top fraction bit tells a quiet NaN from a signalling one. The sign is not part of the
    // text here; formatFloat puts it in front, which completes "-nan(ind)".
    uint64_t bits = std::bit_cast<uint64_t>(v);
    constexpr uint64_t quietBit = uint64_t{1} << 51;
    constexpr uint64_t payloadMask = quietBit - 1;
    if ((bits & quietBit) == 0)
        return upper ? "NAN(SNAN)" : "nan(snan)";
    if (std::signbit(v) && (bits & payloadMask) == 0)
        return upper ? "NAN(IND)" : "nan(ind)";
    return upper ? "NAN" : "nan";
}

template <typename Sink>
void formatHexFloat(Sink& sink, const Spec& spec, double magnitude, std::string_view sign, bool upper)
{
    // The caller passes the absolute value, so the sign bit is clear and the shift leaves just the
    // exponent field.
    uint64_t bits = std::bit_cast<uint64_t>(magnitude);
    int biased = static_cast<int>(bits >> 52);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    // Normal numbers have an implied leading 1, which is added here. Subnormal ones have none and
    // use the fixed exponent -1022, so they print with a leading 0; zero itself gets exponent 0.
    uint64_t full = (biased == 0 ? 0 : uint64_t{1} << 52) | fraction;
    int exponent = biased == 0 ? (fraction == 0 ? 0 : -1022) : biased - 1023;

    // The CRT prints all 13 fraction digits unless a precision is given.
    int precision = spec.precision < 0 ? 13 : spec.precision;
    int shown = std::min(precision, 13);
    if (shown < 13) {
        // Each hexadecimal digit holds four bits. The dropped bits round to nearest, ties to even.
        // A carry may reach the leading digit: 1.96875 is 1.f8, and "%.1a" turns it into
        // "0x2.0p+0" with the exponent unchanged.
        int shift = (13 - shown) * 4;
        uint64_t rest = full & ((uint64_t{1} << shift) - 1);
        uint64_t half = uint64_t{1} << (shift - 1);
        full >>= shift;
        if (rest > half || (rest == half && (full & 1)))
            ++full;
    }
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[32];
    size_t n = 0;
    text[n++] = hex[full >> (shown * 4)];
    if (precision > 0 || spec.alt)
        text[n++] = '.';
    for (int i = shown - 1; i >= 0; --i)
        text[n++] = hex[(full >> (i * 4)) & 0xF];

    char suffix[8];
    auto r = std::to_chars(suffix + 2, suffix + sizeof suffix, exponent < 0 ? -exponent : exponent);
    suffix[0] = upper ? 'P' : 'p';
    suffix[1] = exponent < 0 ? '-' : '+';

    char prefix[4];
    // The sign joins the "0x" in the prefix, so zero padding goes between "0x" and the digits.
    std::copy(sign.begin(), sign.end(), prefix);
    prefix[sign.size()] = '0';
    prefix[sign.size() + 1] = upper ? 'X' : 'x';

    NumberBody body;
    body.digits = {text, n};
    // Digits past the 13th are exact zeros, since 13 hexadecimal digits hold all 52 fraction bits.
    body.trailingZeros = static_cast<size_t>(precision - shown);
    body.suffix = {suffix, static_cast<size_t>(r.ptr - suffix)};
    emitNumber(sink, spec, {prefix, sign.size() + 2}, body);
}

template <typename Sink>
void formatFloat(Sink& sink, Spec spec, double v)
{
    char conversion = spec.conversion;
    bool upper = conversion >= 'A' && conversion <= 'Z';
    char lower = static_cast<char>(upper ? conversion - 'A' + 'a' : conversion);
    if (spec.left)
        spec.zero = false;

    std::string_view sign;
    // Tests the sign bit rather than v < 0, so negative zero prints as "-0.000000" and a NaN keeps
    // its sign.
    if (std::signbit(v))
        sign = "-";
    else if (spec.plus)
        sign = "+";
    else if (spec.space)
        sign = " ";
    double magnitude = std::fabs(v);

    // Must come before the other branches, which assume a finite value. The precision has no
    // effect on these words.
    if (!std::isfinite(v)) {
        NumberBody body;
        body.digits = nonFiniteText(v, upper);
        emitNumber(sink, spec, sign, body);
        return;
    }
    if (lower == 'a') {
        formatHexFloat(sink, spec, magnitude, sign, upper);
        return;
    }

    FloatText f;
    int precision = spec.precision < 0 ? 6 : spec.precision;
    if (lower == 'f') {
        f.fixed(magnitude, precision);
        if (spec.alt && precision == 0)
            f.addPoint();
    } else if (lower == 'e') {
        f.scientific(magnitude, precision, upper);
        if (spec.alt && precision == 0)
            f.addPoint();
    } else { // 'g'
        // For %g the precision counts significant digits, and 0 is taken as 1. Scientific form has
        // one digit before the point, hence the minus one.
        long long significant = precision == 0 ? 1 : precision;
        int x = f.scientific(magnitude, significant - 1, upper);
        // x is the exponent after rounding: 999999.5 rounds up to 1.00000e+06, so x is 6 and it
        // prints as "1e+06". For 1234.5, x is 3 and the original value is converted again with 6 -
        // 1 - 3 = 2 decimals, giving "1234.50".
        if (x < significant && x >= -4)
            f.fixed(magnitude, significant - 1 - x);
        if (!spec.alt) {
            f.trailingZeros = 0;
            // Zeros are removed only behind a point: "1234.50" becomes "1234.5", while "100000"
            // keeps its zeros. The point, or the non-zero digit before it, also ends the loop.
            if (f.hasPoint()) {
                while (f.text[f.length - 1] == '0')
                    --f.length;
                if (f.text[f.length - 1] == '.')
                    --f.length;
            }
        } else if (!f.hasPoint()) {
            f.addPoint();
        }
    }

    NumberBody body;
    body.digits = f.body();
    body.trailingZeros = f.trailingZeros;
    body.suffix = f.suffix();
    emitNumber(sink, spec, sign, body);
}

// ---------------------------------------------------------------------------
// Strings and characters.

template <typename Ch>
constexpr Ch kNullText[] = {'(', 'n', 'u', 'l', 'l', ')', 0};

// Same width: the precision counts units, and no unit past it is read.
template <typename Ch, typename Sink>
void formatSameString(Sink& sink, const Spec& spec, const Ch* s)
{
    size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    size_t n = 0;
    // The limit is tested before the unit is read, so with a precision the string needs no
    // terminator within that many units.
    while (n < limit && s[n] != 0)
        ++n;
    beginField(sink, spec, n, {});
    sink.put(s, n);
    endField(sink, spec, n, {});
}

// Other width: transcoded, with width and precision counted in output units;
// a character that would not fit the precision whole is left out.
template <typename Ch, typename Src, typename Sink>
void formatOtherString(Sink& sink, const Spec& spec, const Src* s)
{
    // Two passes: the first measures and finds where to stop, as the left padding depends on the
    // length; the second encodes up to that same end.
    size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    size_t length = 0;
    const Src* end = s;
    while (length < limit && *end != 0) {
        const Src* next = end;
        size_t n = encodedLength(decode(next), Ch{});
        // With "%.4s" and two euro signs into narrow text, the first takes 3 units and the second
        // would make 6, so the length stays 3 and the width is filled from there.
        if (n > limit - length)
            break;
        length += n;
        end = next;
    }

    beginField(sink, spec, length, {});
    Ch chunk[128];
    size_t used = 0;
    for (const Src* p = s; p != end;) {
        // One code point takes at most 4 units, so the chunk is written out as soon as fewer than
        // 4 are free.
        if (used > std::size(chunk) - 4) {
            sink.put(chunk, used);
            used = 0;
        }
        used += encode(decode(p), chunk + used);
    }
    sink.put(chunk, used);
    endField(sink, spec, length, {});
}

template <typename Ch, typename Sink>
void formatText(Sink& sink, const Spec& spec, bool wide, Args& args)
{
    constexpr bool formatIsWide = std::is_same_v<Ch, char16_t>;
    if (wide == formatIsWide) {
        const Ch* s = va_arg(args.ap, const Ch*);
        // A null pointer prints "(null)", which obeys width and precision like any string: "%.3s"
        // gives "(nu".
        formatSameString(sink, spec, s ? s : kNullText<Ch>);
        return;
    }
    using Src = std::conditional_t<formatIsWide, char, char16_t>;
    // The pointer must be read with the source's type, which is the opposite of the output's in
    // this branch.
    const Src* s = va_arg(args.ap, const Src*);
    if (s)
        formatOtherString<Ch>(sink, spec, s);
    else
        formatSameString(sink, spec, kNullText<Ch>);
}

template <typename Ch, typename Sink>
void formatChar(Sink& sink, const Spec& spec, bool wide, Args& args)
{
    // Characters arrive promoted to int, whichever width the conversion names.
    int value = va_arg(args.ap, int);
    Ch text[4];
    size_t n;
    if (wide == std::is_same_v<Ch, char16_t>) {
        // A zero character is written as a unit like any other, so the result can hold a
        // terminator in its middle.
        text[0] = static_cast<Ch>(value);
        n = 1;
    } else if (wide) {
        // A wide character into narrow text; a lone surrogate cannot be encoded.
        char16_t unit[2] = {static_cast<char16_t>(value), 0};
        const char16_t* p = unit;
        // Zero bypasses the decoder, which expects a non-zero unit. The 0 after the unit keeps a
        // high surrogate from finding a partner, so it comes out as U+FFFD in three bytes.
        n = encode(unit[0] == 0 ? 0 : decodeUtf16(p), text);
    } else {
        // A narrow character into wide text: ASCII, or one byte of a sequence
        // that cannot stand alone.
        unsigned char byte = static_cast<unsigned char>(value);
        text[0] = static_cast<Ch>(byte < 0x80 ? byte : kReplacement);
        n = 1;
    }
    beginField(sink, spec, n, {});
    sink.put(text, n);
    endField(sink, spec, n, {});
}

// ---------------------------------------------------------------------------
// The engine.

template <typename Ch, typename Sink>
void run(Sink& sink, const Ch* f, Args& args)
{
    // A null format yields empty output.
    if (!f)
        return;
    constexpr bool formatIsWide = std::is_same_v<Ch, char16_t>;
    while (*f != 0 && !sink.stopped()) {
        const Ch* literal = f;
        while (*f != 0 && *f != '%')
            ++f;
        if (f != literal)
            sink.put(literal, static_cast<size_t>(f - literal));
        // Checked again after the literal text: once a bounded sink is full, no further argument
        // needs to be fetched.
        if (*f == 0 || sink.stopped())
            break;

        // Remembers the '%' itself, so that a refused conversion can be copied out in full.
        const Ch* start = f++;
        Spec spec;
        if (!parseSpec(f, args, spec)) {
            // Printed as written, so a mistake shows in the output.
            sink.put(start, static_cast<size_t>(f - start));
            continue;
        }

        bool wideText = spec.textWidth == TextWidth::Wide ||
                        (spec.textWidth == TextWidth::Default && formatIsWide);
        switch (spec.conversion) {
        case 'd':
        case 'i': {
            int64_t v = fetchSigned(args, spec.intSize);
            // Negates in unsigned arithmetic, because the lowest 64-bit value has no positive
            // counterpart; its magnitude becomes 2^63.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            formatInteger(sink, spec, magnitude, v < 0, true, 10, false);
            break;
        }
        case 'u':
            formatInteger(sink, spec, fetchUnsigned(args, spec.intSize), false, false, 10, false);
            break;
        case 'o':
            formatInteger(sink, spec, fetchUnsigned(args, spec.intSize), false, false, 8, false);
            break;
        case 'x':
        case 'X':
            formatInteger(sink, spec, fetchUnsigned(args, spec.intSize), false, false, 16, spec.conversion == 'X');
            break;
        case 'p':
            // All digits of the address, upper case, as the CRT prints it.
            spec.precision = 2 * sizeof(void*);
            formatInteger(sink, spec, reinterpret_cast<uintptr_t>(va_arg(args.ap, void*)), false, false, 16, true);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            // long double is double in the system's ABI, so %Lf takes a double too.
            formatFloat(sink, spec, va_arg(args.ap, double));
            break;
        case 's':
            formatText<Ch>(sink, spec, wideText, args);
            break;
        case 'S':
            // The capital letters mean the width opposite to the format's, unless a modifier such
            // as h, l or w states one.
            formatText<Ch>(sink, spec, spec.textWidth == TextWidth::Default ? !formatIsWide : wideText, args);
            break;
        case 'c':
            formatChar<Ch>(sink, spec, wideText, args);
            break;
        case 'C':
            formatChar<Ch>(sink, spec, spec.textWidth == TextWidth::Default ? !formatIsWide : wideText, args);
            break;
        case 'n':
            // Writing the count through a pointer argument is a classic
            // format-string hole; the argument is taken and ignored.
            (void)va_arg(args.ap, void*);
            break;
        case '%':
            // Flags and width are parsed but not applied: "%5%" prints a single percent sign.
            sink.putAscii("%");
            break;
        default:
            // An unknown letter is echoed and takes no argument for itself, so the next conversion
            // reads the argument that follows.
            sink.put(start, static_cast<size_t>(f - start));
            break;
        }
    }
}

template <typename Ch>
std::basic_string<Ch> formatToString(const Ch* format, va_list args)
{
    std::basic_string<Ch> out;
    StringSink<Ch> sink(out);
    Args copy;
    // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
    va_copy(copy.ap, args);
    run(sink, format, copy);
    va_end(copy.ap);
    // Needed before the return: a result of up to 256 units is still in the sink's block at this
    // point.
    sink.finish();
    return out;
}

// Returns the number of units written, not the length the full text would have had. The flag is
// set on each call, so it needs no initial value.
template <typename Ch>
size_t formatBounded(std::span<Ch> dest, const Ch* format, va_list args, bool& truncated)
{
    BufferSink<Ch> sink(dest);
    Args copy;
    va_copy(copy.ap, args);
    run(sink, format, copy);
    va_end(copy.ap);
    truncated = sink.truncated();
    return sink.size();
}

} // namespace

std::string VFormat(const char* format, va_list args) { return formatToString(format, args); }

std::u16string VFormat(const char16_t* format, va_list args) { return formatToString(format, args); }

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // Formatted into a local, so that va_end runs before the function returns.
    std::string out = formatToString(format, args);
    va_end(args);
    return out;
}

std::u16string Format(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = formatToString(format, args);
    va_end(args);
    return out;
}

size_t VFormatTo(std::span<char> dest, const char* format, va_list args, bool& truncated)
{
    return formatBounded(dest, format, args, truncated);
}

size_t VFormatTo(std::span<char16_t> dest, const char16_t* format, va_list args, bool& truncated)
{
    return formatBounded(dest, format, args, truncated);
}

} // namespace Platform
