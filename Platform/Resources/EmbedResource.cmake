# Writes OUTPUT, a C++ source that registers the bytes of INPUT as the resource (TYPE, NAME).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size EQUAL 0)
  set(bytes "0")
else()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()
string(MAKE_C_IDENTIFIER "${TYPE}_${NAME}" id)
file(WRITE ${OUTPUT}.tmp
"// Generated from ${INPUT}; do not edit.
#include \"Platform/Resources/Resources.h\"

namespace {
const unsigned char kBytes[] = {
    ${bytes}
};
const Platform::Resources::Registration kResource_${id}(u\"${TYPE}\", u\"${NAME}\", kBytes, ${size});
} // namespace
")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
