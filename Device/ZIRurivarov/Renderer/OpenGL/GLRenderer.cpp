/*
 * Draws shapes, text and bitmaps with fixed-function OpenGL through one WGL rendering context that
 * its targets share. The constructor picks a pixel format and creates the context,
 * InitRenderContextInfo gives a target that format and sets the pipeline state, and RenderStart
 * and RenderFinish bracket a frame, which may nest inside another. Within a frame the modelview
 * matrix carries the origin for drawing, while the scissor box carries the clip and has to be
 * given the origin by hand. Shapes and rectangle lists are kept as display lists and images as
 * textures, in caches keyed by the object drawn.
 */
#include "Device/ZIRurivarov/Renderer/OpenGL/GLRenderer.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace HY {
namespace {

// Without a table the text stays empty, so callers can join the result to other text unchecked.
WideString TextOf(const ConstRCPtr<LStringTable>& strings, const char16_t* id)
{
    WideString text;
    if (strings)
        strings->GetString(id, text);
    return text;
}

void SetColor(const RGBAColor& c) { glColor4f(c.red, c.green, c.blue, c.alpha); }

// An integer rectangle as doubles snapped to whole units (an integer
// rectangle stays as it is).
RectD Snapped(const RectL& rect)
{
    RectD r = ToDoubleRect(rect);
    r.Floor();
    return r;
}

} // namespace

// Shows the message box only when a window system was given, but throws in either case, so code
// after a failed check can rely on the step having succeeded.
[[noreturn]] void LGLRenderer::Fail(const char16_t* messageId, const SourceLocation& where)
{
    // The message's text is read only when it is needed; the caption and the advice were read
    // when the renderer was made.
    const WideString message = TextOf(strings_, messageId) + updateDriverText_;
    if (messageBoxes_ != nullptr) {
        messageBoxes_->MessageBox(nullptr, std::u16string(message.GetBuffer(), message.GetLength()),
                                  std::u16string(captionText_.GetBuffer(), captionText_.GetLength()),
                                  Platform::Ui::MB_ICONWARNING);
    }
    ThrowError<std::runtime_error>({captionText_.ToNarrow().GetBuffer(), message.ToNarrow().GetBuffer()}, where);
}

// Members are initialised in the order of their declaration, so strings_ has to stay declared
// ahead of the two texts that are read from it here.
LGLRenderer::LGLRenderer(const RCPtr<LFontRenderer>& fontRenderer, HWND window, const ConstRCPtr<LStringTable>& strings,
                         Platform::Ui::WindowSystem* messageBoxes)
    : fontRenderer_(fontRenderer), window_(window),
      strings_(strings ? strings : ConstRCPtr<LStringTable>(FillFrameworkStringTable())), messageBoxes_(messageBoxes),
      captionText_(TextOf(strings_, u"GL_ERROR_CAPTION")), updateDriverText_(TextOf(strings_, u"GL_ERROR_UPDATE_DRIVER"))
{
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof(request);
    request.nVersion = 1;
    request.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY;
    // At this point doubleBuffered_ still holds its initial value and serves as a wish; further
    // down it is overwritten with what the chosen format really has.
    if (doubleBuffered_ != 0)
        request.dwFlags |= PFD_DOUBLEBUFFER;
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;

    const int format = ChoosePixelFormat(GetDC(window_), &request);
    if (format == 0)
        Fail(u"GL_ERROR_MESSAGE_CHOOSE_PIXEL_FORMAT");

    // The context is created on a hidden probe window, so that the window's
    // own pixel format is only set when its render context is made.
    HWND probe = Platform::Gl::CreateOffscreenWindow(1, 1);
    if (probe == nullptr)
        ThrowError<std::runtime_error>({"probe window"});
    // Runs on every way out of the constructor, the throws in Fail included. The context is let go
    // before the probe window it is current on is destroyed; the context itself lives on and is
    // later made current on other windows of the same pixel format.
    struct ProbeGuard {
        HWND window;
        ~ProbeGuard()
        {
            wglMakeCurrent(nullptr, nullptr);
            Platform::Gl::DestroyOffscreenWindow(window);
        }
    } guard{probe};
    HDC probeDC = GetDC(probe);
    if (!SetPixelFormat(probeDC, format, &request))
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
    renderingContext_ = wglCreateContext(probeDC);
    if (renderingContext_ == nullptr)
        Fail(u"GL_ERROR_MESSAGE_CREATE_CONTEXT");
    pixelFormatIndex_ = format;
    // ChoosePixelFormat returns the nearest match, which may lack what was asked for, so the flags
    // are read back from the format itself.
    DescribePixelFormat(probeDC, format, sizeof(pixelFormat_), &pixelFormat_);
    doubleBuffered_ = (pixelFormat_.dwFlags & PFD_DOUBLEBUFFER) != 0;
    // Both conditions must hold: a format that reports swap by copy together with composition
    // support counts as not swapped by copy.
    swapByCopy_ = (pixelFormat_.dwFlags & PFD_SWAP_COPY) != 0 && (pixelFormat_.dwFlags & PFD_SUPPORT_COMPOSITION) == 0;
    // wglGetProcAddress finds extension functions only while a context is current, so this has to
    // come before ReselectPixelFormat.
    wglMakeCurrent(probeDC, renderingContext_);
    // A format that is not a double buffer swapped by copy is presented by
    // copying the back buffer by hand in RenderFinish; the WGL pixel-format
    // extension may offer a better one.
    if (!(doubleBuffered_ && swapByCopy_))
        ReselectPixelFormat(probeDC);
}

// Looks for an accelerated double buffer that is swapped by copy. Until the window's format is
// set, each early return leaves the first context and its format in use.
void LGLRenderer::ReselectPixelFormat(HDC probeDC)
{
    if (!ExtensionSupported(probeDC, "WGL_ARB_pixel_format"))
        return;
    auto choose = reinterpret_cast<PFNWGLCHOOSEPIXELFORMATARBPROC>(wglGetProcAddress("wglChoosePixelFormatARB"));
    if (choose == nullptr)
        return;
    // Pairs of attribute and wanted value, closed by a single 0.
    const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB, 1, WGL_PIXEL_TYPE_ARB, WGL_TYPE_RGBA_ARB,
                              WGL_DOUBLE_BUFFER_ARB,  1, WGL_SWAP_METHOD_ARB, WGL_SWAP_COPY_ARB,
                              0};
    int formats[64] = {};
    uint32_t count = 0;
    HDC windowDC = GetDC(window_);
    if (!choose(windowDC, attributes, nullptr, 64, formats, &count) || count == 0)
        return;
    // The extension puts its best match at the head of the list.
    const int format = formats[0];
    PIXELFORMATDESCRIPTOR described{};
    DescribePixelFormat(windowDC, format, sizeof(described), &described);
    // One driver reports its accelerated double buffer swapped by copy as
    // a generic format.
    if (described.dwFlags == 0x8465 && format == 14)
        described.dwFlags = 0x8425;
    // The generic (software) formats are no better than the first one.
    if ((described.dwFlags & PFD_GENERIC_FORMAT) != 0)
        return;
    // A window takes a pixel format only once in its life, which is why the format is described
    // and checked before it is set.
    if (!SetPixelFormat(windowDC, format, &described)) {
        // The constructor throws: no destructor will delete the first context.
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(renderingContext_);
        renderingContext_ = nullptr;
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
    }
    HGLRC context = wglCreateContext(windowDC);
    if (context == nullptr)
        return; // the first context stays
    // The first context is given up only now that its replacement exists. Nothing is current
    // afterwards; Activate makes the new context current when a target is set up or a frame
    // starts.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(renderingContext_);
    renderingContext_ = context;
    pixelFormat_ = described;
    pixelFormatIndex_ = format;
    doubleBuffered_ = (described.dwFlags & PFD_DOUBLEBUFFER) != 0;
    swapByCopy_ = (described.dwFlags & PFD_SWAP_COPY) != 0;
}

LGLRenderer::~LGLRenderer()
{
    // The caches delete their GL objects in the renderer's context.
    wglMakeCurrent(nullptr, nullptr);
    if (renderingContext_ != nullptr)
        wglDeleteContext(renderingContext_);
    renderingContext_ = nullptr;
    // The caches go with the members, the last declared first.
}

// Searches the driver's space-separated list for a whole word. A name that is empty or holds a
// space cannot be one entry and is refused. The lookup needs a current context.
bool LGLRenderer::ExtensionSupported(HDC dc, const char* name)
{
    const std::string_view wanted(name);
    if (wanted.empty() || wanted.find(' ') != std::string_view::npos)
        return false;
    using GetExtensions = const char* (*)(HDC);
    auto get = reinterpret_cast<GetExtensions>(wglGetProcAddress("wglGetExtensionsStringARB"));
    if (get == nullptr)
        return false;
    const char* all = get(dc);
    if (all == nullptr)
        return false;
    const std::string_view list(all);
    // A hit inside a longer name does not count: WGL_ARB_pixel_format is 20 characters long and
    // also begins WGL_ARB_pixel_format_float, but there the character after it is an underscore,
    // so the search goes on one character further.
    for (size_t at = list.find(wanted); at != std::string_view::npos; at = list.find(wanted, at + 1)) {
        const bool starts = at == 0 || list[at - 1] == ' ';
        const size_t end = at + wanted.size();
        if (starts && (end == list.size() || list[end] == ' '))
            return true;
    }
    return false;
}

HRESULT LGLRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int32_t& lineHeight, int32_t& ascent,
                                    int32_t& descent)
{
    if (!fontRenderer_)
        return E_FAIL;
    return fontRenderer_->GetFontMetrics(font, lineHeight, ascent, descent);
}

// Measures the characters from first up to first + count as they stand within the whole text. An
// empty text, a null font or a missing font renderer gives an all-zero rectangle.
RectF& LGLRenderer::MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>& font,
                                     uint32_t first, uint32_t count)
{
    bounds = RectF{};
    const uint32_t length = text.GetLength();
    if (!fontRenderer_ || !font || length == 0)
        return bounds;
    const uint32_t start = std::min(first, length);
    // Cut to the text without adding first and count, whose sum could overflow. With 10
    // characters, first 8 and count 5 give 8 to 10; first 12 gives the empty range 10 to 10, a
    // caret at the end.
    const uint32_t end = start + std::min(length - start, count);
    // The whole text is laid out, so that the range's glyphs stand where drawing the text puts
    // them (kerning with the characters before included).
    rangeMeasure_->SetRange(fontRenderer_->GetGlyphProcessor(), &text, start, end);
    fontRenderer_->RenderGlyphs(text, font, rangeWalker_, 0, 0.0f, 1);
    // The measure was handed the address of the caller's text, so it is detached before returning.
    // The bounds are read after this call, so resetting the range must not clear them.
    rangeMeasure_->SetRange(nullptr, nullptr, 0, 0);
    GlyphBounds box;
    rangeMeasure_->GetBounds(box);
    const float ascent = static_cast<float>(font->GetAscent());
    const float descent = static_cast<float>(font->GetDescent());
    // The height spans at least the font's ascent to descent, so low letters measure as tall as
    // high ones. With y growing downwards, a box from -9 to 2 in a font with ascent -12 and
    // descent 4 gives y = -12 and a height of 16.
    bounds.y = std::min(box.top, ascent);
    bounds.height = std::max(box.bottom, descent) - bounds.y;
    if (rangeMeasure_->HasGlyphs()) {
        // Advances, not ink: the ranges of a line add up to the line, and a range's right edge
        // is where the next range and a caret between them begin.
        bounds.x = box.left;
        bounds.width = box.right - box.left;
    } else {
        // An empty range (or one of characters without glyphs) is a caret after the
        // characters before it.
        bounds.x = rangeMeasure_->GetRangeStart();
    }
    return bounds;
}

HRESULT LGLRenderer::InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                           RCPtr<LRenderContextInfo>& context)
{
    RCPtr<LGLRenderContextInfo> created(new LGLRenderContextInfo(bounds, window, offscreen));
    context = RCPtr<LRenderContextInfo>(created.Get());
    // The index alone selects the format; the descriptor needs no more than its size and version.
    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    // WGL makes a context current only on a device context with the pixel format it was created
    // for, so this must use the stored index and come before Activate.
    if (!SetPixelFormat(created->GetWindowDC(), pixelFormatIndex_, &descriptor))
        Fail(u"GL_ERROR_MESSAGE_SET_PIXEL_FORMAT");
    // The pipeline state below belongs to the rendering context, which must
    // be current for it to land anywhere.
    if (!created->Activate(renderingContext_))
        Fail(u"GL_ERROR_MESSAGE_MAKE_CONTEXT_CURRENT");

    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // The blending that other drawing counts on. DrawBitmap and ClearAndDrawRenderContext switch
    // to another function and must put this one back.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    // Image rows are read as tightly packed. With GL's default of 4, a one-byte-per-pixel image 5
    // pixels wide would be read as if each row took 8 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_ALPHA_TEST);
    // The limit is 1/255: fragments with that alpha or less are dropped before blending.
    glAlphaFunc(GL_GREATER, 0.003921569f);
    // Textures are multiplied by the current colour, which is how DrawBitmap fades an image.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glDisable(GL_POLYGON_SMOOTH);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The test stays on for good; clipping only moves the box, and RenderStart sets it for each
    // frame.
    glEnable(GL_SCISSOR_TEST);
    return 0;
}

int32_t LGLRenderer::SetViewport(const RectL& bounds)
{
    LRenderer::SetViewport(bounds);
    glViewport(bounds.x, bounds.y, bounds.width, bounds.height);
    // GL silently cuts a viewport to the driver's limit, so the projection is built from the size
    // really in force. If 20000 were asked for and 16384 granted, one unit would still be one
    // pixel. The modelview matrix is left selected, as Translate and the draw calls expect.
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // y grows downwards from the top left corner.
    glOrtho(0, viewport[2], viewport[3], 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    return 0;
}

int32_t LGLRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    // The base call comes first because the lines below read the context it makes current.
    LRenderer::RenderStart(context);
    auto* gl = dynamic_cast<LGLRenderContextInfo*>(GetCurrentContext());
    const bool current = gl != nullptr && gl->Activate(renderingContext_);
    SetViewport(GetCurrentContext()->GetBounds());
    // The scissor box belongs to the rendering context, which other targets
    // share: the frame starts with its own clip.
    ApplyClip();
    // Paired with the glPopMatrix in RenderFinish, which takes back the frame's translations. It
    // is pushed even when activation failed, so RenderFinish belongs after a failed start as well.
    glPushMatrix();
    return current ? 0 : E_FAIL;
}

// Ends a frame and presents it. An offscreen or single-buffered target needs only a flush, a
// buffer swapped by copy is swapped, and for the rest the back buffer is copied to the front. A
// null context is treated as a window frame, without a swap.
int32_t LGLRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    DrainGLErrors();
    glPopMatrix();
    auto* gl = dynamic_cast<const LGLRenderContextInfo*>(context.Get());
    if (context && context->IsOffscreen()) {
        glFlush();
    } else {
        if (!doubleBuffered_) {
            glFlush();
        } else if (swapByCopy_) {
            if (gl != nullptr)
                gl->SwapFrameBuffers();
        } else {
            // Present by copying the back buffer into the front buffer.
            glFlush();
            GLint readBuffer = 0, drawBuffer = 0, viewport[4] = {0, 0, 0, 0}, logicOp = 0;
            GLfloat raster[4] = {0, 0, 0, 1};
            glGetIntegerv(GL_READ_BUFFER, &readBuffer);
            glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
            glReadBuffer(GL_BACK);
            glDrawBuffer(GL_FRONT);
            glGetIntegerv(GL_VIEWPORT, viewport);
            // The frame's own projection has y growing downwards. For the copy it is replaced by
            // one with the origin at the bottom left, the corner from which glCopyPixels reads and
            // writes upwards.
            glMatrixMode(GL_PROJECTION);
            glPushMatrix();
            glLoadIdentity();
            gluOrtho2D(0, viewport[2], 0, viewport[3]);
            glMatrixMode(GL_MODELVIEW);
            glPushMatrix();
            glLoadIdentity();
            glGetFloatv(GL_CURRENT_RASTER_POSITION, raster);
            glGetIntegerv(GL_LOGIC_OP_MODE, &logicOp);
            glRasterPos4f(0, 0, 0, 1);
            glLogicOp(GL_COPY);
            glCopyPixels(0, 0, viewport[2], viewport[3], GL_COLOR);
            DrainGLErrors();
            glLogicOp(static_cast<GLenum>(logicOp));
            // The saved raster position is in window coordinates. The one-unit-per-pixel
            // projection still in force maps its x and y back to themselves for a viewport at 0,
            // 0, so this has to come before the matrices are popped.
            glRasterPos4fv(raster);
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            glReadBuffer(static_cast<GLenum>(readBuffer));
            glDrawBuffer(static_cast<GLenum>(drawBuffer));
        }
        DrainGLErrors();
        // A window frame leaves no context current, so an outer frame that goes on has to activate
        // its own again below.
        wglMakeCurrent(nullptr, nullptr);
    }
    // The started count and the current context read below are the ones this call leaves behind.
    LRenderer::RenderFinish(context);

    if (GetStartedCount() == 0) {
        if (PurgeDue())
            PurgeCaches();
    } else {
        // The outer frame goes on: its context, viewport and projection
        // come back.
        LRenderContextInfo* outer = GetCurrentContext();
        // Activated before SetViewport, which sets the viewport in the current context and reads
        // it back from there.
        if (auto* outerGl = dynamic_cast<LGLRenderContextInfo*>(outer))
            outerGl->Activate(renderingContext_);
        const RectL& b = outer->GetBounds();
        SetViewport(RectL{RoundToInt32(b.x), RoundToInt32(b.y), RoundToInt32(b.width), RoundToInt32(b.height)});
        ApplyClip();
    }
    return 0;
}

// Called from RenderFinish only when no frame is open any more and a purge is due.
void LGLRenderer::PurgeCaches()
{
    fillCache_.Purge();
    outlineCache_.Purge();
    segmentsCache_.Purge();
    polylineCache_.Purge();
    rectListCache_.Purge();
    bitmapCache_.Purge();
    // The glyph atlases live in the glyph renderer's own cache, which evicts but never purges.
}

// Takes a box in target pixels measured from the top left corner, whereas GL counts rows from the
// bottom. In a target 600 high, y = 10 with h = 20 becomes y0 = 600 - 30 = 570.
void LGLRenderer::SetScissor(double x, double y, double w, double h)
{
    LRenderContextInfo* context = GetCurrentContext();
    if (context == nullptr)
        return;
    const int32_t W = context->GetBounds().width, H = context->GetBounds().height;
    // Whole pixels, halves away from zero, kept in doubles until the box is
    // cut to the viewport's corner: the "everything" clip lies far beyond
    // the 32-bit range.
    double x0 = std::round(x), y0 = std::round(H - (y + h)), w0 = std::round(w), h0 = std::round(h);
    // The part left of the edge is taken off the width, so the right edge stays put: x = -5 with w
    // = 20 becomes x = 0 with w = 15.
    if (x0 < 0) {
        w0 += x0;
        x0 = 0;
    }
    if (y0 < 0) {
        h0 += y0;
        y0 = 0;
    }
    // A box wholly off the left edge ends up with a negative width, such as x = -30 with w = 20
    // giving w0 = -10. GL would refuse that with an error and keep the previous box.
    if (w0 > 0 && h0 > 0)
        glScissor(RoundToInt32(x0), RoundToInt32(y0), RoundToInt32(w0), RoundToInt32(h0));
    else
        glScissor(W, 0, 1, 1); // outside the viewport: nothing is drawn
}

// The clip is stored relative to the origin, but the scissor box ignores the modelview matrix, so
// the origin is added here: clipX = 10 with originX = 100 starts at pixel 110. Outside a frame
// nothing happens; RenderStart applies the clip later.
void LGLRenderer::ApplyClip()
{
    if (GetCurrentContext() == nullptr)
        return;
    const RenderState& state = CurrentState();
    SetScissor(state.clipX + state.originX, state.clipY + state.originY, state.clipWidth, state.clipHeight);
}

void LGLRenderer::SetClipRect(const RectD& clip)
{
    // The base call has to come first, as ApplyClip reads the clip back from the current state.
    LRenderer::SetClipRect(clip);
    ApplyClip();
}

// The offset goes to the base renderer and to the GL matrix alike. The two must move together,
// since clipping works from the state's origin and drawing from the matrix.
void LGLRenderer::Translate(const PointD& offset)
{
    LRenderer::Translate(offset);
    if (offset.x != 0 || offset.y != 0)
        glTranslatef(static_cast<float>(offset.x), static_cast<float>(offset.y), 0);
}

void LGLRenderer::DrawString(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& position,
                             const RGBAColor& color)
{
    if (!fontRenderer_ || text.IsEmpty())
        return;
    SetColor(Faded(color));
    // The glyph renderer hangs each line from the font's ascent, so that the position is the top
    // of the text as with GDI+. A font nobody has measured yet (no measuring renderer was
    // installed) reports an ascent of 0, which would put the baseline at the position instead;
    // such a font is placed with the ascent this renderer's own font renderer gives it.
    double hang = 0;
    if (font && font->GetLineHeight() < 0) {
        int32_t lineHeight = 0, ascent = 0, descent = 0;
        if (fontRenderer_->GetFontMetrics(font, lineHeight, ascent, descent) >= 0)
            hang = -static_cast<double>(ascent);
    }
    // For a font not yet measured, an ascent of -12 gives a hang of 12, which puts the baseline 12
    // pixels below the position.
    const PointD origin{static_cast<double>(position.x), static_cast<double>(position.y) + hang};
    Translate(origin);
    fontRenderer_->RenderGlyphs(text, font, fontRenderer_->GetGlyphProcessor(), 0, 0.0f,
                                LGlyphProcessor::kAccumulateBounds | LGlyphProcessor::kUploadAtOnce |
                                    LGlyphProcessor::kDraw | 1);
    GlyphBounds unused;
    fontRenderer_->GetGlyphBounds(unused);
    // No matrix is pushed here; the opposite offset takes the move back in both the state and the
    // matrix.
    Translate(PointD{-origin.x, -origin.y});
}

void LGLRenderer::DrawRect(const RectL& rect, const RGBAColor& color, float lineWidth)
{
    glLineWidth(lineWidth);
    SetColor(Faded(color));
    const RectD r = Snapped(rect);
    glBegin(GL_LINE_STRIP);
    glVertex2d(r.x, r.y);
    glVertex2d(r.x + r.width, r.y);
    glVertex2d(r.x + r.width, r.y + r.height);
    glVertex2d(r.x, r.y + r.height);
    // A line strip does not close itself, so the first corner is given again.
    glVertex2d(r.x, r.y);
    glEnd();
}

void LGLRenderer::FillRect(const RectL& rect, const RGBAColor& color, bool blend)
{
    if (blend) {
        SetColor(Faded(color));
        // The quad must take the plain colour, not a texel of whatever texture is bound. Texturing
        // is left off, so drawing that needs it turns it on itself, as DrawRenderContextPart does.
        glDisable(GL_TEXTURE_2D);
        const RectD r = Snapped(rect);
        glBegin(GL_QUADS);
        glVertex2d(r.x, r.y);
        glVertex2d(r.x + r.width, r.y);
        glVertex2d(r.x + r.width, r.y + r.height);
        glVertex2d(r.x, r.y + r.height);
        glEnd();
        return;
    }
    // Replacing clears to transparent black whatever the colour: the clear
    // colour is (0, 0, 0, 0).
    const RenderState& state = CurrentState();
    // glClear ignores the matrix but keeps to the scissor box. The box is therefore set to the
    // rectangle, with the origin added by hand, and ApplyClip brings the clip back afterwards.
    SetScissor(rect.x + state.originX, rect.y + state.originY, rect.width, rect.height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ApplyClip();
}

void LGLRenderer::DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth)
{
    glLineWidth(lineWidth);
    SetColor(Faded(color));
    glBegin(GL_LINES);
    glVertex2d(from.x, from.y);
    glVertex2d(to.x, to.y);
    glEnd();
}

// Issues the bare geometry, either straight to GL or into the display list DrawShape has open.
// What is set here becomes part of that list; colour, offset and scale stay outside it.
void LGLRenderer::EmitGeometry(ShapeKind kind, const PolylineT<float>& polyline)
{
    switch (kind) {
    case ShapeKind::kSegments:
    case ShapeKind::kPolyline:
        // This width is recorded in the list, so a new width shows in a cached shape only once the
        // polyline is marked as changed. For outlines DrawShape sets the width outside the list at
        // each draw.
        glLineWidth(polyline.lineWidth);
        if (polyline.points.empty())
            break;
        // While a list is compiled, glDrawArrays copies the points into it, so the list does not
        // depend on the vector afterwards. Four points make two separate lines as segments and
        // three joined ones as a polyline.
        glEnableClientState(GL_VERTEX_ARRAY);
        // A stride of 0 means tightly packed, which for two floats is the same 8 bytes.
        glVertexPointer(2, GL_FLOAT, kind == ShapeKind::kPolyline ? 8 : 0, polyline.points.data());
        glDrawArrays(kind == ShapeKind::kSegments ? GL_LINES : GL_LINE_STRIP, 0,
                     static_cast<GLsizei>(polyline.points.size()));
        glDisableClientState(GL_VERTEX_ARRAY);
        break;
    case ShapeKind::kOutline:
        glBegin(GL_LINE_STRIP);
        for (const PointF& p : polyline.points)
            glVertex2f(p.x, p.y);
        glEnd();
        break;
    case ShapeKind::kFill:
        // The tessellator's callbacks call glBegin, glVertex3dv and glEnd, so its triangles are
        // recorded in an open list like other geometry.
        polygon_.Tessellate(polyline);
        break;
    }
}

// Draws a polyline from its display list, compiling one when there is none. Offset, scale and
// colour are applied outside the list, so one list serves a shape wherever and in whatever colour
// it is drawn.
void LGLRenderer::DrawShape(ShapeKind kind, PolylineT<float>& polyline, const RGBAColor& color, const PointF& offset,
                            const PointF& scale, bool keepCached)
{
    static_assert(sizeof(PointF) == 8, "vertex arrays read the points as two packed floats");
    GeometryCache& cache = kind == ShapeKind::kSegments   ? segmentsCache_
                           : kind == ShapeKind::kPolyline ? polylineCache_
                           : kind == ShapeKind::kOutline  ? outlineCache_
                                                          : fillCache_;
    glPushMatrix();
    glTranslatef(offset.x, offset.y, 0);
    glScalef(scale.x, scale.y, 1);
    if (kind != ShapeKind::kOutline)
        glDisable(GL_TEXTURE_2D);
    SetColor(Faded(color));
    if (kind == ShapeKind::kOutline)
        glLineWidth(polyline.lineWidth);

    const PolylineT<float>& key = polyline;
    RCPtr<LGLDisplayList> compiling;
    if (keepCached) {
        // The flag is used up by the first cached draw, yet outline and fill keep separate lists.
        // Whichever is drawn first therefore drops the other's list too; otherwise a fill
        // following a changed outline would find the flag at 0 and replay the old shape.
        const bool changed = polyline.changed != 0;
        polyline.changed = 0;
        if (changed && kind == ShapeKind::kOutline)
            fillCache_.Invalidate(key);
        if (changed && kind == ShapeKind::kFill)
            outlineCache_.Invalidate(key);
        RCPtr<LGLDisplayList>& slot = cache.Lookup(key, changed);
        if (slot) {
            if (kind == ShapeKind::kOutline)
                SetColor(Faded(color));
            slot->CallLists(0, 1);
            glPopMatrix();
            return;
        }
        slot = LGLDisplayList::Create(1);
        compiling = slot;
        compiling->NewList(0);
    } else {
        // An uncached draw also drops the lists kept for this polyline, the outline's or fill's
        // counterpart included, so a later cached draw compiles the points afresh.
        cache.Invalidate(key);
        if (kind == ShapeKind::kOutline)
            fillCache_.Invalidate(key);
        if (kind == ShapeKind::kFill)
            outlineCache_.Invalidate(key);
    }
    EmitGeometry(kind, polyline);
    if (compiling) {
        compiling->EndList();
        compiling->CallLists(0, 1);
    }
    glPopMatrix();
}

// Follows the same scheme as DrawShape, except that the list's scale is worked into the recorded
// coordinates; a new scale shows in a cached list only once the list is marked as changed.
void LGLRenderer::DrawColorRectList(const ColorRectListT<float>& list, const PointD& offset, bool useCache)
{
    glPushMatrix();
    glTranslatef(static_cast<float>(offset.x), static_cast<float>(offset.y), 0);
    const ColorRectListT<float>& key = list;
    RCPtr<LGLDisplayList> compiling;
    if (useCache) {
        auto& mutableList = const_cast<ColorRectListT<float>&>(list);
        const bool changed = mutableList.changed != 0;
        mutableList.changed = 0;
        RCPtr<LGLDisplayList>& slot = rectListCache_.Lookup(key, changed);
        if (slot) {
            slot->CallLists(0, 1);
            glPopMatrix();
            return;
        }
        slot = LGLDisplayList::Create(1);
        compiling = slot;
        compiling->NewList(0);
    } else {
        rectListCache_.Invalidate(key);
    }
    // A rectangle without a colour, or a colour without a rectangle, is left out.
    const size_t count = std::min(list.rects.size(), list.colors.size());
    // Walks backwards, so the first rectangle is drawn last and lies on top. The test before the
    // decrement also copes with a count of 0.
    for (size_t i = count; i-- > 0;) {
        const RectF& r = list.rects[i];
        // Position and size are rounded separately: with a scale of 1.2, x = 4 and width = 3
        // become 5 and 4.
        const RectL rect{RoundToInt32(double{list.scaleX} * r.x), RoundToInt32(double{list.scaleY} * r.y),
                         RoundToInt32(double{list.scaleX} * r.width), RoundToInt32(double{list.scaleY} * r.height)};
        // Blending must be on: a quad follows the matrix and can be recorded, whereas the
        // replacing way sets a scissor box from the state's origin, which knows nothing of the
        // offset applied here.
        FillRect(rect, RGBAColor::FromARGB(list.colors[i]), true);
    }
    if (compiling) {
        compiling->EndList();
        compiling->CallLists(0, 1);
    }
    glPopMatrix();
}

void LGLRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType)
{
    if (!bitmap)
        ThrowError<FailedResultException>({FormatHYRESULT(E_INVALIDARG)});
    // This rectangle is used below as the part of the root image's texture to draw.
    const RectL s = bitmap->GetRect();
    // Textures are kept per image that owns the pixels, so sub-bitmaps share.
    const LBitmap* root = bitmap->GetParent() ? bitmap->GetParent().Get() : bitmap.Get();
    RCPtr<LGLTexture>& slot = bitmapCache_.Lookup(*root, false);
    // A slot may be new, hold a texture without a name yet, or hold a name the current context
    // does not know; each case gets a new texture on the root's pixels.
    if (!slot || slot->GetName() == -1 || !glIsTexture(static_cast<GLuint>(slot->GetName()))) {
        slot = RCPtr<LGLTexture>(new LGLTexture());
        slot->SetBitmap(ConstRCPtr<LBitmap>(const_cast<LBitmap*>(root)));
    }
    const LGLTexture& texture = *slot;
    // The texture's premultiplied colours modulated by the state's alpha: the bitmap fades as a
    // colour does.
    const float alpha = Faded(RGBAColor{1, 1, 1, 1}).alpha;
    glColor4f(alpha, alpha, alpha, alpha);
    // The colours already contain their alpha, so the source factor is one. Half-transparent white
    // is stored as 0.5; multiplying by alpha again would darken it to 0.25. The guard restores the
    // usual function even when the switch below throws.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    struct BlendRestore {
        ~BlendRestore() { glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }
    } restore;
    // At equal size the three ways give the same picture, so one quad is enough. An unknown resize
    // type is then not noticed either.
    if (destination.width == s.width && destination.height == s.height)
        resizeType = kResizeStretch;
    const GLQuad source{static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.x + s.width),
                        static_cast<float>(s.y + s.height)};
    switch (resizeType) {
    case kResizeStretch:
        texture.Draw(source, GLQuad{static_cast<float>(destination.x), static_cast<float>(destination.y),
                                    static_cast<float>(destination.x + destination.width),
                                    static_cast<float>(destination.y + destination.height)});
        break;
    case kResizeTile:
        // An empty bitmap has no tiles to step by.
        if (s.width <= 0 || s.height <= 0)
            break;
        // Counted in 64 bits, because the position plus the width can pass the 32-bit limit. Tiles
        // are drawn whole: a width of 100 with tiles of 40 starts them at 0, 40 and 80, the last
        // reaching 120, so the clip has to cut the overhang.
        for (int64_t x = destination.x; x < int64_t{destination.x} + destination.width; x += s.width) {
            for (int64_t y = destination.y; y < int64_t{destination.y} + destination.height; y += s.height) {
                texture.Draw(source, GLQuad{static_cast<float>(x), static_cast<float>(y),
                                            static_cast<float>(x + s.width), static_cast<float>(y + s.height)});
            }
        }
        break;
    case kResizeCenter: {
        // The halved difference drops its fraction: 101 against 40 gives 61 / 2 = 30. A bitmap
        // larger than the destination gets a negative offset and sticks out on both sides.
        const float x = static_cast<float>(destination.x + (destination.width - s.width) / 2);
        const float y = static_cast<float>(destination.y + (destination.height - s.height) / 2);
        texture.Draw(source, GLQuad{x, y, x + static_cast<float>(s.width), y + static_cast<float>(s.height)});
        break;
    }
    default:
        ThrowError<std::logic_error>({"Invalid ResizeType passed to DrawBitmap!"});
    }
}

HRESULT LGLRenderer::DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>& source, const PointL& destination,
                                           const RectL& part)
{
    const auto* gl = dynamic_cast<const LGLRenderContextInfo*>(source.Get());
    // The cast also gives null for a null source, so this one check covers that case too.
    if (gl == nullptr || !gl->IsOffscreen())
        return E_INVALIDARG;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, gl->GetTexture());
    glColor4f(1, 1, 1, 1);
    const float W = static_cast<float>(gl->GetBounds().width), H = static_cast<float>(gl->GetBounds().height);
    const float s0 = part.x / W, s1 = (part.x + part.width) / W;
    // Texture rows count from the bottom, so the top edge has the larger t: with H = 100, a part
    // at y = 10 and 20 high runs from 0.9 down to 0.7.
    const float t0 = (H - part.y) / H, t1 = (H - part.y - part.height) / H;
    const float x = static_cast<float>(destination.x), y = static_cast<float>(destination.y);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2f(x, y);
    glTexCoord2f(s0, t1);
    glVertex2f(x, y + part.height);
    glTexCoord2f(s1, t1);
    glVertex2f(x + part.width, y + part.height);
    glTexCoord2f(s1, t0);
    glVertex2f(x + part.width, y);
    glEnd();
    return 0;
}

HRESULT LGLRenderer::ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>& context, const PointL& position)
{
    const auto* gl = dynamic_cast<const LGLRenderContextInfo*>(context.Get());
    if (gl == nullptr || !gl->IsOffscreen())
        return E_INVALIDARG;
    RenderStart(context);
    const RectL& b = gl->GetBounds();
    const RectD viewport = ToDoubleRect(b);
    // The pushed clip covers the whole target, whatever clip was set before. It belongs to the
    // frame just started, so PopState has to come before RenderFinish.
    PushClip(viewport, viewport, ConstRCPtr<LStencil>(), false);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, gl->GetTexture());
    glColor4f(1, 1, 1, 1);
    // The source replaces what is there instead of mixing with it; the usual function is put back
    // before the frame ends.
    glBlendFunc(GL_ONE, GL_ZERO);
    const float W = static_cast<float>(b.width), H = static_cast<float>(b.height);
    const float x = static_cast<float>(position.x), y = static_cast<float>(position.y);
    glBegin(GL_QUADS);
    glTexCoord2f(x / W, 1);
    glVertex2f(x, y);
    glTexCoord2f(x / W, 0);
    glVertex2f(x, y + H);
    glTexCoord2f((x + W) / W, 0);
    glVertex2f(x + W, y + H);
    glTexCoord2f((x + W) / W, 1);
    glVertex2f(x + W, y);
    glEnd();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    PopState();
    RenderFinish(context);
    return 0;
}

} // namespace HY
