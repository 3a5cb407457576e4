// The framework's short constant strings: the one-space string of the progress
// bar and the text-style codes of the styled text layout (ECMA-48 control
// sequences: ESC "[" opens one, "m" ends a select-graphic-rendition code).
// Each is one process-wide string, built on first use, so that static objects
// of other files may use them while they are being built themselves.
#pragma once

#include "Device/ZIRurivarov/Utilities/Storage/StringT.h"

namespace HY {

// " ".
const WideString& OneSpaceString();

namespace TextStyleCodes {

const WideString& ControlSequenceIntroducer(); // ESC "["
const WideString& Bold();                      // ESC "[1m"
const WideString& BoldItalic();                // ESC "[1;3m"
const WideString& Italic();                    // ESC "[3m"
const WideString& CrossedOut();                // ESC "[9m"
const WideString& Underline();                 // ESC "[4m"
const WideString& LineBreak();                 // "\n"

} // namespace TextStyleCodes

} // namespace HY
