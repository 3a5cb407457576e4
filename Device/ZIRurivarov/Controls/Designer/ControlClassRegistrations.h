// The generated registration source "GeneratedCode/ControlClassRegistrations.h": one function,
// RegisterControlClasses, that registers every application control class of the control-classes
// file with the control factory under its class name. Rewritten only when its text changes.
#pragma once

#include <string>

#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"

namespace HY::SkinUtils {

inline constexpr const char16_t* kControlClassRegistrationsFileName = u"ControlClassRegistrations.h";

// The header's text for the records in order. A record whose C++ class is not an identifier,
// whose base class is neither empty nor an identifier, or that FindClassNameProblems refuses, is
// left out and reported.
std::string BuildControlClassRegistrationsText(const ControlClassInfoArray& records);
// Reads the control-classes file and writes the header: S_OK when written, S_FALSE when it
// already held the text, E_FAIL without a skin folder, when the control-classes file cannot
// be read or the header cannot be written.
HRESULT WriteControlClassRegistrations();

} // namespace HY::SkinUtils
