/*
 * Hands out short fixed strings, one function-local static per function. C++ runs such an
 * initialiser once even when threads race to the first call, and later calls return the same
 * object, so a caller may keep the reference until static destruction.
 */
#include "Device/ZIRurivarov/Utilities/Storage/StringConstants.h"

namespace HY {

const WideString& OneSpaceString()
{
    static const WideString text(u" ");
    return text;
}

namespace TextStyleCodes {

const WideString& ControlSequenceIntroducer()
{
    static const WideString text(u"\x1B[");
    return text;
}

const WideString& Bold()
{
    static const WideString text(u"\x1B[1m");
    return text;
}

const WideString& BoldItalic()
{
    static const WideString text(u"\x1B[1;3m");
    return text;
}

const WideString& Italic()
{
    static const WideString text(u"\x1B[3m");
    return text;
}

const WideString& CrossedOut()
{
    static const WideString text(u"\x1B[9m");
    return text;
}

const WideString& Underline()
{
    static const WideString text(u"\x1B[4m");
    return text;
}

const WideString& LineBreak()
{
    static const WideString text(u"\n");
    return text;
}

} // namespace TextStyleCodes

} // namespace HY
