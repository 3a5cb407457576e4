#include "Device/ZIRurivarov/ObjectBase/TypeName.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace HY {

std::string DynamicTypeName(const std::type_info& type)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string name = status == 0 && demangled ? demangled.get() : type.name();

    // The run-time type information says itself what kind of type it describes.
    const char* keyword = "";
    if (dynamic_cast<const abi::__class_type_info*>(&type) != nullptr)
        keyword = "class ";
    else if (dynamic_cast<const abi::__enum_type_info*>(&type) != nullptr)
        keyword = "enum ";
    return keyword + name;
}

} // namespace HY
