// The vocabulary of the JSON descriptor documents (the application descriptor, application-skin
// and control-skin documents): typed access to keys with the format's failure texts, colour
// text, the enumeration words and the layout reference kinds. Every check raises
// JsonFormatError with the reason; the document entries catch it and report E_FAIL.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "Device/ZIRurivarov/ControlBase/LayoutDescriptor.h"
#include "Device/ZIRurivarov/Utilities/Graphics/RGBAColor.h"
#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::JsonFormat {

// Objects keep their written key order: key order is behaviour for the writer's round trip,
// and readers look keys up by name.
using Json = nlohmann::ordered_json;

// Why a document could not be read; the text is the format's reason.
class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& reason);

// The deepest nesting of arrays and objects a document may have. Documents of the format nest
// a few levels; a deeper one is refused before it is parsed, so that hostile input (a file of
// nested brackets) cannot take the parser or the release of its result into deep recursion.
inline constexpr uint32_t kMaxDocumentDepth = 64;

// One strict JSON value (no comments, the whole input); deeper nesting than kMaxDocumentDepth
// fails with "document nested too deeply" before anything is built.
Json ParseDocument(const char* first, const char* last);

// The value of a required key ("key 'k' not found"); the holder must be an object
// ("cannot use at() with <type>").
const Json& Require(const Json& object, const char* key);
// The value of an optional key, null when absent or when the holder is no object.
const Json* Find(const Json& object, const char* key);

// Typed values. Integers accept any number and true/false, truncate fractions toward zero and
// fail outside the 32-bit range; unsigned integers also fail below 0. Numbers are held in
// single precision and fail outside its finite range; doubles keep the written value.
WideString ToString(const Json& value);
std::string ToUtf8(const Json& value);
int32_t ToInteger(const Json& value);
int32_t ToUnsigned(const Json& value);
float ToNumber(const Json& value);
double ToDouble(const Json& value);
bool ToBool(const Json& value);
const Json& ToArray(const Json& value);
// Arrays of two: "type must be array, but is <type>" and "array index 1 is out of range".
void ToTwoNumbers(const Json& value, float& first, float& second);
void ToTwoIntegers(const Json& value, int32_t& first, int32_t& second);

inline WideString GetString(const Json& object, const char* key) { return ToString(Require(object, key)); }
inline int32_t GetInteger(const Json& object, const char* key) { return ToInteger(Require(object, key)); }
inline float GetNumber(const Json& object, const char* key) { return ToNumber(Require(object, key)); }
inline double GetDouble(const Json& object, const char* key) { return ToDouble(Require(object, key)); }
inline bool GetBool(const Json& object, const char* key) { return ToBool(Require(object, key)); }
inline const Json& GetArray(const Json& object, const char* key) { return ToArray(Require(object, key)); }

// "#AA", "#RRGGBB" (alpha 0) or "#RRGGBBAA", hex digits of either case.
RGBAColor ParseColor(const std::string& text);

// Enumeration words to model codes; any other text fails with the format's reason.
int32_t ParseColorizerType(const std::string& text); // solid 0, linearGradient 1, radialGradient 2
int32_t ParseResizeType(const std::string& text);    // stretch 0, tile 1, center 2
bool ParseExternalStorage(const std::string& text);  // internal false, external true
int32_t ParseTextOverflow(const std::string& text);  // clip 0, expand 1, wrap 2
int32_t ParseCreateParamType(const std::string& text); // bool 0, integer 1, real 2, string 3

// Layout references: the kind and the sibling's name a reference text stands for.
void ParsePositionReference(const std::string& text, LLayoutDescriptor::PositionRule& rule);
void ParseSizeReference(const std::string& text, LLayoutDescriptor::SizeRule& rule);
void ParseLimitReference(const std::string& text, LLayoutDescriptor::SizeLimitRule& rule);

// The writing side of the same vocabulary: what the parsers above read back.
// "#RRGGBBAA", upper-case digits, each channel rounded to a byte.
std::string FormatColor(const RGBAColor& color);
// The enumeration word of a model code, null for a code outside the vocabulary.
const char* ColorizerTypeWord(int32_t type);
const char* ResizeTypeWord(int32_t type);
const char* TextOverflowWord(int32_t overflow);
const char* CreateParamTypeWord(int32_t type);
// The text of a layout reference that the parsers above read back as the same rule: a size
// reference to a sibling named like a keyword or a prefixed reference ("self", "~WID~b") is
// written with the prefix "~POS~". Null for a kind outside the vocabulary, and for a position
// or limit reference to a sibling named like one of its keywords, which no text can hold.
std::optional<std::string> PositionReferenceText(const LLayoutDescriptor::PositionRule& rule);
std::optional<std::string> SizeReferenceText(const LLayoutDescriptor::SizeRule& rule);
std::optional<std::string> LimitReferenceText(const LLayoutDescriptor::SizeLimitRule& rule);

// UTF-8 of a model text; an ill-formed text (an unpaired surrogate) fails rather than being
// written cut short.
std::string ToUtf8Text(const WideString& text);
// A path for a report or a message: the bytes of its names (Platform::NameToText), never refused.
std::string PathText(const WideString& path);

} // namespace HY::JsonFormat
