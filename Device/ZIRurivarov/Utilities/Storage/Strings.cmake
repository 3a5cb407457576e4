# The framework strings and the UTF-16/UTF-8 converters, part of Storage.
target_sources(Storage PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ByteEncoding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConvertUTF.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DecimalText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringConstants.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringOperations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StringT.cpp)
target_link_libraries(Storage PUBLIC Format)

zq_add_test(StringTests ONE_PROCESS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/Tests/ConvertUTFTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/StringTTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/StringOperationsTests.cpp
          ${CMAKE_CURRENT_LIST_DIR}/Tests/StringFormatTests.cpp
  LIBS Storage)
# In the unity build of the tests these stay apart: their file-local names are also a sibling's.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/Tests/StringOperationsTests.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/Tests/StringFormatTests.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
if(TARGET StringTests)
  # Expected converter and Base64 results, made by Tests/Fixtures/make_text_vectors.py.
  target_compile_definitions(StringTests PRIVATE
    TEXT_VECTORS_PATH="${CMAKE_CURRENT_LIST_DIR}/Tests/Fixtures/text_vectors.txt")
endif()
