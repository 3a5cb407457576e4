// Texts of a skin used as printf formats ("Look Index %02d:", a count label's "%u docked parts"):
// the skin is data a user edits, so its conversions are checked against the arguments the code
// gives before anything is formatted. A format whose conversions do not match (count or kind,
// "*" widths, "%n", a dangling "%") is shown as its literal text instead.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY::SkinTextFormat {

// What a conversion takes: integers (d i u x X o), real numbers (f F e E g G a A), texts (s S).
enum class Kind { Integer, Real, Text };

class Argument {
public:
    Argument(int32_t value) : kind_(Kind::Integer), integer_(value), wide_(false), signed_(true) {}
    Argument(uint32_t value) : kind_(Kind::Integer), integer_(value), wide_(false), signed_(false) {}
    Argument(int64_t value) : kind_(Kind::Integer), integer_(value), wide_(true), signed_(true) {}
    Argument(uint64_t value)
        : kind_(Kind::Integer), integer_(static_cast<int64_t>(value)), wide_(true), signed_(false)
    {
    }
    Argument(double value) : kind_(Kind::Real), real_(value) {}
    Argument(const WideString& value) : kind_(Kind::Text), text_(&value) {}

    Kind GetKind() const { return kind_; }
    int64_t GetSigned() const;
    uint64_t GetUnsigned() const;
    double GetReal() const { return real_; }
    const WideString& GetText() const { return *text_; }

private:
    Kind kind_;
    int64_t integer_ = 0;
    bool wide_ = false;
    bool signed_ = false;
    double real_ = 0.0;
    const WideString* text_ = nullptr;
};

// The kinds of the format's conversions in order ("%%" is none); empty optional when the format
// is not one this formatter accepts.
std::optional<std::vector<Kind>> GetConversions(const WideString& format);
// Whether the format takes exactly these kinds in this order.
bool Accepts(const WideString& format, const std::vector<Kind>& kinds);
// The formatted text, or the format itself when it does not take the arguments' kinds.
WideString Format(const WideString& format, std::initializer_list<Argument> arguments);

} // namespace HY::SkinTextFormat
