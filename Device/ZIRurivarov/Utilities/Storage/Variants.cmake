# The variants (IVariant, VariantBase, value records, VariantEx, pooled
# contents, VariantFast) and the parameter value types, part of Storage.
target_sources(Storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/VariantBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VariantEx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VariantContents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VariantFast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParamValue.cpp)

zq_add_test(VariantTests ONE_PROCESS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Tests/VariantBaseTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/ValueRecordTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/VariantExTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/VariantContentsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/VariantFastTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/ParamValueTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/AADIVariantTests.cpp
  LIBS Storage AADIVariants)
# Not a unity build of the tests: nearly every file has file-local names that a sibling also has.
if(TARGET VariantTests)
  set_target_properties(VariantTests PROPERTIES UNITY_BUILD OFF)
endif()

# The ASIO driver's copy of the value types: the same two sources compiled
# under the namespace AADI. A target that uses it defines
# ZQ_VARIANT_NAMESPACE=AADI for the sources that include the variant headers
# (and includes no HY variant header in them).
add_library(AADIVariants STATIC
  ${CMAKE_CURRENT_LIST_DIR}/VariantBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ValueRecord.cpp)
target_compile_definitions(AADIVariants PRIVATE ZQ_VARIANT_NAMESPACE=AADI)
target_link_libraries(AADIVariants PUBLIC BaseTypes)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Tests/AADIVariantTests.cpp
  PROPERTIES COMPILE_DEFINITIONS ZQ_VARIANT_NAMESPACE=AADI)
