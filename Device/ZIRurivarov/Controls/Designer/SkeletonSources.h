// Class skeletons for the application's control classes: a header and a source per class of
// the control-classes file, filled from the skin folder's two templates with one member, one
// look-up and one notification handler per child control, and "AppControls_pch.h" including
// every skeleton header. Only classes whose C++ names are identifiers get files.
#pragma once

#include <string>
#include <vector>

#include "Device/ZIRurivarov/ControlBase/ApplicationDescriptor.h"
#include "Device/ZIRurivarov/Controls/Designer/ControlClassesFile.h"

namespace HY::SkinUtils {

inline constexpr const char16_t* kAppControlsHeaderName = u"AppControls_pch.h";

// Every occurrence, left to right; a replacement holding the pattern is not replaced again.
void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement);
// Whether the record gets a skeleton: its C++ class and base are identifiers beginning with
// "L" that stay identifiers without it (so ClassNameNoL names a file in the output folder and
// nothing else, and serves the templates as a name).
bool HasSkeleton(const ControlClassInfo& record);
// Appends descriptor, or the first descendants of the class (case counts) below it.
void FindControlDescriptorsOfClass(const RCPtr<LControlDescriptor>& descriptor, const WideString& className,
                                   std::vector<RCPtr<LControlDescriptor>>& found);

// The template texts with the class's and its children's names put in. A child whose C++
// class is not an identifier with and without its first letter is left out and reported; each
// child's member and handler names are unique.
std::string BuildSkeletonHeader(std::string text, const ControlClassInfo& record, const LControlDescriptor& descriptor,
                                const ControlClassInfoArray& records, const std::vector<WideString>& frameworkClasses);
std::string BuildSkeletonSource(std::string text, const ControlClassInfo& record, const LControlDescriptor& descriptor,
                                const ControlClassInfoArray& records);
// Includes the header of each class named (ClassNameNoL), in order.
std::string BuildAppControlsHeader(const std::vector<std::string>& classesNoL);

// Writes the skeletons of the classes used in the application's skins (framework classes left
// out) into AppSkins/SkeletonSources and "GeneratedCode/AppControls_pch.h", which includes the
// skeletons written (rewritten only when its text changes). Each class gets files of its own or
// is reported (see FindClassNameProblems; two names given one C++ class by hand share the first
// one's skeleton). E_FAIL without a skin folder or when a file or the output folder cannot be
// written (reported).
HRESULT GenerateSkeletonSources(const LApplicationDescriptor& application, const std::vector<WideString>& frameworkClasses);

} // namespace HY::SkinUtils
