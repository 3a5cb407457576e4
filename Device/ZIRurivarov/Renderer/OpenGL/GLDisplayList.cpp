/*
 * Reserves a block of GL display lists on first use, compiles commands into them and replays
 * ranges of them. NewList and EndList bracket the recording, and CallLists comes after. All of
 * them rely on first_, the block's first name, which is -1 until names are reserved.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLDisplayList.h"

#include <GL/gl.h>

#include "Device/ZIRurivarov/Renderer/OpenGL/GLTexture.h"

namespace HY {

RCPtr<LGLDisplayList> LGLDisplayList::Create(int32_t count)
{
    if (count <= 0)
        return RCPtr<LGLDisplayList>();
    return RCPtr<LGLDisplayList>(new LGLDisplayList(count));
}

LGLDisplayList::~LGLDisplayList()
{
    if (first_ != -1 && glIsList(static_cast<GLuint>(first_))) {
        glDeleteLists(static_cast<GLuint>(first_), count_);
        DrainGLErrors();
    }
    first_ = -1;
}

HRESULT LGLDisplayList::NewList(int32_t index)
{
    if (index < 0 || index >= count_)
        return E_INVALIDARG;
    // Names are reserved once; later calls reuse the block for other indices.
    if (first_ == -1) {
        const GLuint first = glGenLists(count_);
        if (first == 0) {
            first_ = -1;
            return E_FAIL;
        }
        first_ = static_cast<int32_t>(first);
    }
    // A name only becomes a list once compiled; a freshly generated block
    // is reserved, which glIsList does not report, so the block is trusted
    // here and checked when called.
    glNewList(static_cast<GLuint>(first_ + index), GL_COMPILE);
    DrainGLErrors();
    return 0;
}

HRESULT LGLDisplayList::EndList()
{
    if (first_ == -1)
        return E_FAIL;
    // GL reports a list mode of 0 when no list is open, so an unmatched EndList fails here.
    GLint mode = 0;
    glGetIntegerv(GL_LIST_MODE, &mode);
    if (mode != GL_COMPILE && mode != GL_COMPILE_AND_EXECUTE)
        return E_FAIL;
    glEndList();
    DrainGLErrors();
    return 0;
}

HRESULT LGLDisplayList::CallLists(int32_t start, int32_t n)
{
    if (first_ == -1)
        return E_FAIL;
    if (start < 0 || n < 0 || count_ < start + n)
        return E_INVALIDARG;
    // Lists ahead of an uncompiled one have already run when the call fails.
    for (int32_t i = start; i < start + n; ++i) {
        if (!glIsList(static_cast<GLuint>(first_ + i)))
            return E_FAIL;
        glCallList(static_cast<GLuint>(first_ + i));
        DrainGLErrors();
    }
    return 0;
}

} // namespace HY
