/*
 * Generates the C++ source that registers the application's control classes with the control
 * factory. The records read from the control-classes file become one line of code each, and
 * unusable ones are reported and skipped.
 */
#include "Device/ZIRurivarov/Controls/Designer/ControlClassRegistrations.h"

#include "Device/ZIRurivarov/SkinStorage/SkinUtils.h"

namespace HY::SkinUtils {

std::string BuildControlClassRegistrationsText(const ControlClassInfoArray& records)
{
    std::string text = "static void RegisterControlClasses(const ControlFactoryRCPtr & controlFactoryRCPtr)\n{\n";
    const std::vector<std::string> problems = FindClassNameProblems(records);
    for (size_t i = 0; i < records.size(); ++i) {
        const ControlClassInfo& record = records[i];
        if (!problems[i].empty()) {
            ReportExportProblem("the class \"" + record.Name + "\" is not registered: " + problems[i]);
            continue;
        }
        // The class name goes into the generated code unquoted, as a template argument, so a name
        // such as "My-Class" would break the build of the whole header.
        if (!IsIdentifier(record.CppClass) || (!record.CppBaseClass.empty() && !IsIdentifier(record.CppBaseClass))) {
            ReportExportProblem("the class \"" + record.Name + "\" is not registered: its C++ class \"" +
                                record.CppClass + "\" or base \"" + record.CppBaseClass + "\" is not an identifier");
            continue;
        }
        // A record "App.Meter" with the class LApp_Meter gives
        // RegisterControlClass(_T("App.Meter"), LControl::Create<LApp_Meter>).
        text += "\tcontrolFactoryRCPtr->RegisterControlClass(_T(" + QuoteCppString(record.Name) +
                "), LControl::Create<" + record.CppClass + ">);\n";
    }
    return text + "}\n";
}

HRESULT WriteControlClassRegistrations()
{
    ControlClassInfoArray records;
    const HRESULT read = ReadControlClasses(records);
    if (read < 0)
        return read;
    return WriteWholeFile(GetGeneratedCodeFolder(), kControlClassRegistrationsFileName,
                          BuildControlClassRegistrationsText(records), true);
}

} // namespace HY::SkinUtils
