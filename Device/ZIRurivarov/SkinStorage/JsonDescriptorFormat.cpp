#include "Device/ZIRurivarov/SkinStorage/JsonDescriptorFormat.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Skin/CreateParamTable.h"
#include "Device/ZIRurivarov/Skin/FontDescriptor.h"
#include "Device/ZIRurivarov/Skin/SkinKeys.h"
#include "Device/ZIRurivarov/Utilities/Graphics/Colorizer.h"
#include "Platform/Base/Utf.h"

namespace HY::JsonFormat {

namespace {

std::string TypeName(const Json& value) { return value.type_name(); }

// A number as written, or a Boolean as 0 or 1; anything else fails as the format says.
double NumberValue(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer: return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned: return static_cast<double>(value.get<uint64_t>());
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::boolean: return value.get<bool>() ? 1.0 : 0.0;
    default: Fail("type must be number, but is " + TypeName(value));
    }
}

// Integers outside the model's range used to wrap or truncate into nonsense (1e300 became
// whatever the conversion gave); they fail instead.
int64_t WholeNumber(const Json& value, int64_t low, int64_t high)
{
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const int64_t v = value.get<int64_t>();
        if (v < low || v > high) Fail("integer out of range");
        return v;
    }
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(high)) Fail("integer out of range");
        return static_cast<int64_t>(v);
    }
    const double v = std::trunc(NumberValue(value));
    if (!(v >= static_cast<double>(low) && v <= static_cast<double>(high))) Fail("integer out of range");
    return static_cast<int64_t>(v);
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

WideString Wide(const std::string& utf8) { return WideString(utf8.c_str()); }

} // namespace

void Fail(const std::string& reason)
{
    throw JsonFormatError(reason);
}

Json ParseDocument(const char* first, const char* last)
{
    // Outside strings every bracket is structure; inside them, escapes hide quotes. Up to the
    // first error nlohmann would report, this depth is the parser's, and it stops there.
    uint32_t depth = 0;
    bool inString = false;
    for (const char* p = first; p < last; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\') ++p;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDocumentDepth) Fail("document nested too deeply");
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return Json::parse(first, last);
}

const Json& Require(const Json& object, const char* key)
{
    if (!object.is_object()) Fail("cannot use at() with " + TypeName(object));
    const auto found = object.find(key);
    if (found == object.end()) Fail(std::string("key '") + key + "' not found");
    return *found;
}

const Json* Find(const Json& object, const char* key)
{
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string ToUtf8(const Json& value)
{
    if (!value.is_string()) Fail("incompatible ReferenceType for get_ref, actual type is " + TypeName(value));
    return value.get_ref<const std::string&>();
}

WideString ToString(const Json& value)
{
    if (!value.is_string()) Fail("incompatible ReferenceType for get_ref, actual type is " + TypeName(value));
    return Wide(value.get_ref<const std::string&>());
}

int32_t ToInteger(const Json& value)
{
    return static_cast<int32_t>(
        WholeNumber(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t ToUnsigned(const Json& value)
{
    return static_cast<int32_t>(WholeNumber(value, 0, std::numeric_limits<int32_t>::max()));
}

float ToNumber(const Json& value)
{
    const double v = NumberValue(value);
    // A double beyond the float range has no single-precision value.
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) Fail("number out of range");
    return static_cast<float>(v);
}

double ToDouble(const Json& value)
{
    return NumberValue(value);
}

bool ToBool(const Json& value)
{
    if (!value.is_boolean()) Fail("type must be boolean, but is " + TypeName(value));
    return value.get<bool>();
}

const Json& ToArray(const Json& value)
{
    if (!value.is_array()) Fail("array expected");
    return value;
}

namespace {

const Json& TwoOf(const Json& value)
{
    if (!value.is_array()) Fail("type must be array, but is " + TypeName(value));
    for (size_t index = 0; index < 2; ++index)
        if (index >= value.size()) Fail("array index " + std::to_string(index) + " is out of range");
    return value;
}

} // namespace

void ToTwoNumbers(const Json& value, float& first, float& second)
{
    const Json& pair = TwoOf(value);
    first = ToNumber(pair[0]);
    second = ToNumber(pair[1]);
}

void ToTwoIntegers(const Json& value, int32_t& first, int32_t& second)
{
    const Json& pair = TwoOf(value);
    first = ToInteger(pair[0]);
    second = ToInteger(pair[1]);
}

RGBAColor ParseColor(const std::string& text)
{
    if (text.empty() || text[0] != '#') Fail("color must start with '#'");
    if (text.size() != 3 && text.size() != 7 && text.size() != 9) Fail("unexpected color length");
    // The digits are scanned as one number: the scan stops at the first character that is no
    // hex digit, and what follows counts as nothing.
    uint32_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
        else break;
        value = value << 4 | digit;
    }
    constexpr float kByte = 0.003921569f;
    const auto byte = [&](int shift) { return static_cast<float>((value >> shift) & 0xFF) * kByte; };
    RGBAColor color;
    if (text.size() == 3) {
        color.alpha = byte(0);
    } else if (text.size() == 7) {
        color.red = byte(16);
        color.green = byte(8);
        color.blue = byte(0);
    } else {
        color.red = byte(24);
        color.green = byte(16);
        color.blue = byte(8);
        color.alpha = byte(0);
    }
    return color;
}

int32_t ParseColorizerType(const std::string& text)
{
    if (text == SkinKeys::kSolid) return kColorizerSolid;
    if (text == SkinKeys::kLinearGradient) return kColorizerLinear;
    if (text == SkinKeys::kRadialGradient) return kColorizerRadial;
    Fail("unexpected color type: " + text);
}

int32_t ParseResizeType(const std::string& text)
{
    if (text == SkinKeys::kStretch) return kResizeStretch;
    if (text == SkinKeys::kTile) return kResizeTile;
    if (text == SkinKeys::kCenter) return kResizeCenter;
    Fail("unexpected resize type: " + text);
}

bool ParseExternalStorage(const std::string& text)
{
    if (text == SkinKeys::kInternal) return false;
    if (text == SkinKeys::kExternal) return true;
    Fail("unexpected component storage type: " + text);
}

int32_t ParseTextOverflow(const std::string& text)
{
    if (text == SkinKeys::kClip) return LFontDescriptor::kOverflowClip;
    if (text == SkinKeys::kExpand) return LFontDescriptor::kOverflowExpand;
    if (text == SkinKeys::kWrap) return LFontDescriptor::kOverflowWrap;
    Fail("unexpected text overflow type value");
}

int32_t ParseCreateParamType(const std::string& text)
{
    if (text == SkinKeys::kBool) return LCreateParamTable::kBoolean;
    if (text == SkinKeys::kInteger) return LCreateParamTable::kInteger;
    if (text == SkinKeys::kReal) return LCreateParamTable::kReal;
    if (text == SkinKeys::kString) return LCreateParamTable::kString;
    Fail("unexpected create param type value");
}

void ParsePositionReference(const std::string& text, LLayoutDescriptor::PositionRule& rule)
{
    rule.referenceName = WideString();
    if (text == SkinKeys::kParent) {
        rule.reference = LLayoutDescriptor::Parent;
    } else if (text == SkinKeys::kClient) {
        rule.reference = LLayoutDescriptor::Client;
    } else {
        rule.reference = LLayoutDescriptor::Sibling;
        rule.referenceName = Wide(text);
    }
}

void ParseSizeReference(const std::string& text, LLayoutDescriptor::SizeRule& rule)
{
    constexpr size_t kPrefixLength = 5;
    rule.referenceName = WideString();
    if (text == SkinKeys::kParent) {
        rule.reference = LLayoutDescriptor::SizeParent;
    } else if (text == SkinKeys::kClient) {
        rule.reference = LLayoutDescriptor::SizeClient;
    } else if (text == SkinKeys::kSelf) {
        rule.reference = LLayoutDescriptor::Self;
    } else if (StartsWith(text, SkinKeys::kWidthOfPrefix)) {
        rule.reference = LLayoutDescriptor::SiblingWidth;
        rule.referenceName = Wide(text.substr(kPrefixLength));
    } else if (StartsWith(text, SkinKeys::kHeightOfPrefix)) {
        rule.reference = LLayoutDescriptor::SiblingHeight;
        rule.referenceName = Wide(text.substr(kPrefixLength));
    } else if (StartsWith(text, SkinKeys::kPositionOfPrefix)) {
        rule.reference = LLayoutDescriptor::SizeSibling;
        rule.referenceName = Wide(text.substr(kPrefixLength));
    } else {
        rule.reference = LLayoutDescriptor::SizeSibling;
        rule.referenceName = Wide(text);
    }
}

void ParseLimitReference(const std::string& text, LLayoutDescriptor::SizeLimitRule& rule)
{
    if (text == SkinKeys::kSelf) {
        rule.relative = false;
        rule.referenceName = WideString();
    } else if (text == SkinKeys::kChildren) {
        rule.relative = true;
        rule.referenceName = WideString(u"Children");
    } else {
        rule.relative = true;
        rule.referenceName = Wide(text);
    }
}

std::string FormatColor(const RGBAColor& color)
{
    const uint32_t argb = color.ToARGB();
    const uint32_t rgba = argb << 8 | argb >> 24;
    char text[10];
    std::snprintf(text, sizeof text, "#%08X", rgba);
    return text;
}

const char* ColorizerTypeWord(int32_t type)
{
    switch (type) {
    case kColorizerSolid: return SkinKeys::kSolid;
    case kColorizerLinear: return SkinKeys::kLinearGradient;
    case kColorizerRadial: return SkinKeys::kRadialGradient;
    default: return nullptr;
    }
}

const char* ResizeTypeWord(int32_t type)
{
    switch (type) {
    case kResizeStretch: return SkinKeys::kStretch;
    case kResizeTile: return SkinKeys::kTile;
    case kResizeCenter: return SkinKeys::kCenter;
    default: return nullptr;
    }
}

const char* TextOverflowWord(int32_t overflow)
{
    switch (overflow) {
    case LFontDescriptor::kOverflowClip: return SkinKeys::kClip;
    case LFontDescriptor::kOverflowExpand: return SkinKeys::kExpand;
    case LFontDescriptor::kOverflowWrap: return SkinKeys::kWrap;
    default: return nullptr;
    }
}

const char* CreateParamTypeWord(int32_t type)
{
    switch (type) {
    case LCreateParamTable::kBoolean: return SkinKeys::kBool;
    case LCreateParamTable::kInteger: return SkinKeys::kInteger;
    case LCreateParamTable::kReal: return SkinKeys::kReal;
    case LCreateParamTable::kString: return SkinKeys::kString;
    default: return nullptr;
    }
}

std::string ToUtf8Text(const WideString& text)
{
    NarrowString narrow;
    if (NarrowString::ConvertFrom(narrow, text.GetBuffer(), static_cast<int32_t>(text.GetLength())) != S_OK)
        Fail("text is not well-formed UTF-16");
    return std::string(narrow.GetBuffer(), narrow.GetLength());
}

std::string PathText(const WideString& path)
{
    return Platform::NameToText(std::u16string_view(path.GetBuffer(), path.GetLength()));
}

std::optional<std::string> PositionReferenceText(const LLayoutDescriptor::PositionRule& rule)
{
    switch (rule.reference) {
    case LLayoutDescriptor::Parent: return std::string(SkinKeys::kParent);
    case LLayoutDescriptor::Client: return std::string(SkinKeys::kClient);
    case LLayoutDescriptor::Sibling: {
        // A position reference has no prefix: a sibling named like a keyword cannot be written.
        std::string name = ToUtf8Text(rule.referenceName);
        if (name == SkinKeys::kParent || name == SkinKeys::kClient) return std::nullopt;
        return name;
    }
    default: return std::nullopt;
    }
}

std::optional<std::string> SizeReferenceText(const LLayoutDescriptor::SizeRule& rule)
{
    switch (rule.reference) {
    case LLayoutDescriptor::SizeParent: return std::string(SkinKeys::kParent);
    case LLayoutDescriptor::SizeClient: return std::string(SkinKeys::kClient);
    case LLayoutDescriptor::Self: return std::string(SkinKeys::kSelf);
    case LLayoutDescriptor::SizeSibling: {
        // A name that the reader would take for a keyword or a prefixed reference keeps the
        // prefix that makes it a name.
        const std::string name = ToUtf8Text(rule.referenceName);
        const bool misread = name == SkinKeys::kParent || name == SkinKeys::kClient || name == SkinKeys::kSelf ||
                             StartsWith(name, SkinKeys::kWidthOfPrefix) || StartsWith(name, SkinKeys::kHeightOfPrefix) ||
                             StartsWith(name, SkinKeys::kPositionOfPrefix);
        return misread ? SkinKeys::kPositionOfPrefix + name : name;
    }
    case LLayoutDescriptor::SiblingWidth: return SkinKeys::kWidthOfPrefix + ToUtf8Text(rule.referenceName);
    case LLayoutDescriptor::SiblingHeight: return SkinKeys::kHeightOfPrefix + ToUtf8Text(rule.referenceName);
    default: return std::nullopt;
    }
}

std::optional<std::string> LimitReferenceText(const LLayoutDescriptor::SizeLimitRule& rule)
{
    if (!rule.relative) return std::string(SkinKeys::kSelf);
    if (rule.referenceName == WideString(u"Children")) return std::string(SkinKeys::kChildren);
    // Nor has a limit: a sibling named like a keyword would come back as the keyword.
    std::string name = ToUtf8Text(rule.referenceName);
    if (name == SkinKeys::kSelf || name == SkinKeys::kChildren) return std::nullopt;
    return name;
}

} // namespace HY::JsonFormat
