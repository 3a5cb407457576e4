/*
 * Stands in for the renderer, root window, application and controls in window tests, turning the
 * calls they receive into short text lines a test can compare. FakePlatformApplication creates the
 * windows, supplies their renderers and root windows, and runs the message loop. Drawing calls go
 * to the log of the recording renderer, while root windows are given the application's log. Tests
 * steer the answers through members such as painter, idle, dropArea or acceptsFiles.
 */
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/EventParams.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Base/Utf.h"

namespace HY::Testing {

using namespace Platform::Ui;

namespace {

std::string Rect(const RectL& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// Writes red, green, blue and then alpha as two hex digits each, so opaque red reads "#ff0000ff".
// Values outside 0 to 1 are clamped first, which keeps every channel at two digits and the text
// within the buffer.
std::string Color(const RGBAColor& c)
{
    char text[16];
    auto byte = [](float v) { return static_cast<unsigned>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    std::snprintf(text, sizeof text, "#%02x%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue), byte(c.alpha));
    return text;
}

std::string Text(const WideString& s) { return Platform::Utf16ToUtf8(std::u16string_view(s.GetBuffer(), s.GetLength())); }

std::string Point(const PointL& p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// A coordinate or width as short as it reads: "12", "12.5".
std::string Number(float v)
{
    char text[32];
    // "%g" keeps six significant digits and drops trailing zeros, so 0.1f still reads "0.1" after
    // the widening to double.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

} // namespace

// Logs directly instead of through Record, as do the start and finish of a render, so these lines
// carry no clip, origin or alpha.
HRESULT RecordingRenderer::InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                                 RCPtr<LRenderContextInfo>& context)
{
    context = RCPtr<LRenderContextInfo>(new RecordingRenderContext(bounds, window, offscreen));
    log.push_back("context " + Rect(bounds));
    return 0;
}

int32_t RecordingRenderer::RenderStart(const ConstRCPtr<LRenderContextInfo>& context)
{
    // The base class still does its own work, as Record later reads the current context and its
    // state.
    LRenderer::RenderStart(context);
    log.push_back("start " + Rect(context->GetBounds()));
    return 0;
}

int32_t RecordingRenderer::RenderFinish(const ConstRCPtr<LRenderContextInfo>& context)
{
    LRenderer::RenderFinish(context);
    log.push_back("finish");
    return 0;
}

// The base call comes first, so the state Record reads for the rest of the line is the one after
// the change.
void RecordingRenderer::SetClipRect(const RectD& clip)
{
    LRenderer::SetClipRect(clip);
    Record("clip " + Rect(ToIntRect(clip)));
}

// Adds to the line whatever differs from the plain state: a limited clip, a shifted origin, an
// alpha other than 1. Coordinates in the line itself stay as the caller passed them, so a fill at
// 0,0 under origin 5,7 reads "fill 0,0,..." followed by " origin=5,7". Without a current context
// the line is logged bare.
void RecordingRenderer::Record(const std::string& what)
{
    std::string line = what;
    if (LRenderContextInfo* context = GetCurrentContext()) {
        const RenderState& state = context->GetState();
        const RectD clip = state.GetClip();
        // A clip 1e15 or more wide counts as no clip and is left out.
        if (clip.width < 1e15)
            line += " clip=" + Rect(ToIntRect(clip));
        // The origin is cut to whole numbers for the log: 5.5 reads 5.
        if (state.originX != 0 || state.originY != 0)
            line += " origin=" + Point(PointL{static_cast<int32_t>(state.originX), static_cast<int32_t>(state.originY)});
        // std::to_string writes six decimals, so half alpha reads " alpha=0.500000".
        if (state.alpha != 1.0f)
            line += " alpha=" + std::to_string(state.alpha);
    }
    log.push_back(line);
}

// Fixed metrics for whichever font is passed, so layouts in tests do not depend on installed
// fonts. The ascent is negative, and 12 above plus 4 below the baseline make the 16 of the line.
HRESULT RecordingRenderer::GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& lineHeight, int32_t& ascent,
                                          int32_t& descent)
{
    lineHeight = 16;
    ascent = -12;
    descent = 4;
    return 0;
}

// Counts 8 units for each character and 16 for the height, so 5 characters measure 40 by 16. The
// count is taken as given and not checked against the text.
RectF& RecordingRenderer::MeasureTextRange(RectF& bounds, const WideString&, const ConstRCPtr<LFont>&, uint32_t,
                                           uint32_t count)
{
    bounds = {0, 0, 8.0f * static_cast<float>(count), 16};
    return bounds;
}

void RecordingRenderer::DrawString(const WideString& text, const ConstRCPtr<LFont>&, const PointL& position,
                                   const RGBAColor& color)
{
    Record("text \"" + Text(text) + "\" at " + Point(position) + " " + Color(color));
}

void RecordingRenderer::DrawRect(const RectL& rect, const RGBAColor& color, float)
{
    Record("frame " + Rect(rect) + " " + Color(color));
}

// The first word of the line tells a blended fill from a plain one.
void RecordingRenderer::FillRect(const RectL& rect, const RGBAColor& color, bool blend)
{
    Record(std::string(blend ? "blend " : "fill ") + Rect(rect) + " " + Color(color));
}

void RecordingRenderer::FillAndDrawRect(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline, float)
{
    Record("fill+frame " + Rect(rect) + " " + Color(fill) + " " + Color(outline));
}

void RecordingRenderer::DrawColorRectList(const ColorRectListT<float>&, const PointD&, bool) { Record("color rects"); }
void RecordingRenderer::DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth)
{
    Record("line " + Number(from.x) + "," + Number(from.y) + "-" + Number(to.x) + "," + Number(to.y) + " " + Color(color) +
           " width=" + Number(lineWidth));
}
// Logs the colour but no points, as do the polyline and polygon calls below, so a test can check
// that a shape was drawn and in what order, not its geometry.
void RecordingRenderer::DrawLineSegments(PolylineT<float>&, const RGBAColor& c, const PointF&, const PointF&, bool)
{
    Record("segments " + Color(c));
}
void RecordingRenderer::DrawPolyline(PolylineT<float>&, const RGBAColor& c, const PointF&, const PointF&, bool)
{
    Record("polyline " + Color(c));
}
void RecordingRenderer::DrawPolygon(PolylineT<float>&, const RGBAColor& c, const PointF&, const PointF&, bool)
{
    Record("polygon " + Color(c));
}
void RecordingRenderer::FillPolygon(PolylineT<float>&, const RGBAColor& c, const PointF&, const PointF&, bool)
{
    Record("fill polygon " + Color(c));
}
// Records whether there was a bitmap, not which one.
void RecordingRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType)
{
    Record(std::string("bitmap ") + (bitmap ? "set" : "none") + " " + Rect(destination) + " resize=" +
           std::to_string(resizeType));
}
HRESULT RecordingRenderer::DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>&, const PointL& destination,
                                                 const RectL& sourceRect)
{
    Record("context part " + Rect(sourceRect) + " to " + Point(destination));
    return 0;
}
HRESULT RecordingRenderer::ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointL& position)
{
    Record("clear and draw context at " + Point(position));
    return 0;
}

void RecordingRootWindow::HandleKey(const RCPtr<LKeyParam>& key)
{
    char text[64];
    std::snprintf(text, sizeof text, "key %08x set=%02x repeat=%d", key->GetKeyWord(), key->GetModifierSetBits(),
                  key->IsRepeat() ? 1 : 0);
    log_.push_back(text);
}

// kind has to be 0, 1 or 2, because it indexes the names directly.
void RecordingRootWindow::HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& position)
{
    static const char* const kinds[] = {"down", "up", "double"};
    log_.push_back(std::string("button ") + kinds[kind] + " " + std::to_string(button) + " mods=" +
                   std::to_string(modifiers) + " at " + Point(position));
}

void RecordingRootWindow::HandleMouseMove(const PointL& position, uint32_t modifiers)
{
    log_.push_back("move " + Point(position) + " mods=" + std::to_string(modifiers));
}

void RecordingRootWindow::HandleMouseWheel(const PointL& position, uint32_t, int32_t direction)
{
    log_.push_back("wheel " + std::to_string(direction) + " at " + Point(position));
}

void RecordingRootWindow::OnClientSize(int32_t width, int32_t height)
{
    log_.push_back("client size " + std::to_string(width) + "x" + std::to_string(height));
}

// Adds the whole client area to the dirty region and draws nothing itself; the region stays there
// until TakeDirtyRegion collects it.
void RecordingRootWindow::SetFullRepaint()
{
    RectL client{};
    services_.GetClientRect(client);
    dirty.AddRect(RegionRect{0, 0, client.width, client.height});
    log_.push_back("full repaint");
}

// Raises each side to its minimum separately and returns true when that changed the size: with a
// minimum of 200 by 100, 150 by 300 becomes 200 by 300.
bool RecordingRootWindow::ConstrainClientSize(SizeL& size)
{
    const SizeL old = size;
    size.width = std::max(size.width, minimumSize.width);
    size.height = std::max(size.height, minimumSize.height);
    return !(old == size);
}

void RecordingRootWindow::SetMonitorRect(const RectL& windowRect, const RectL& monitorRect)
{
    log_.push_back("monitor " + Rect(windowRect) + " on " + Rect(monitorRect));
}

void RecordingRootWindow::OnDpiChanged(uint32_t x, uint32_t y)
{
    log_.push_back("dpi " + std::to_string(x) + "x" + std::to_string(y));
}

// Replaces what the caller's region held, then empties dirty, so the next call hands over just
// what was added since.
void RecordingRootWindow::TakeDirtyRegion(RectRegion& region)
{
    region.Clear();
    region.AppendRegion(dirty);
    dirty.Clear();
}

void RecordingRootWindow::Paint(const RectRegion& region)
{
    std::vector<RegionRect> rects;
    region.ForEach([&](const RegionRect& r) { rects.push_back(r); });
    // Sorted by top, then left, so the logged line does not depend on the order in which the
    // region lists its rectangles.
    std::sort(rects.begin(), rects.end(),
              [](const RegionRect& a, const RegionRect& b) { return std::tie(a.top, a.left) < std::tie(b.top, b.left); });
    std::string line = "paint";
    for (const RegionRect& r : rects) {
        // Region rectangles hold edges, the log holds sizes: left 10, top 20, right 30, bottom 50
        // becomes "10,20,20,30".
        const RectL rect{r.left, r.top, r.right - r.left, r.bottom - r.top};
        line += ' ';
        line += Rect(rect);
        // Without a painter each dirty rectangle gets a solid fill, which leaves a visible trace
        // of the paint in the renderer.
        if (renderer_ && !painter)
            renderer_->FillRect(rect, RGBAColor::FromARGB(0xFF336699), false);
    }
    // The painter runs once for the whole paint, not once per rectangle.
    if (renderer_ && painter)
        painter(*renderer_);
    log_.push_back(line);
}

// Replaces the earlier list; an empty one makes DragOver refuse every point.
void RecordingRootWindow::SetDropFiles(const std::vector<WideString>& files)
{
    dropFiles.clear();
    for (const WideString& f : files)
        dropFiles.emplace_back(f.GetBuffer(), f.GetLength());
    log_.push_back("drop files " + std::to_string(files.size()));
}

bool RecordingRootWindow::DragOver(const PointL& point)
{
    // The right and bottom edges lie outside: an area at x 10 with width 20 takes x from 10 to 29.
    const bool inside = point.x >= dropArea.x && point.y >= dropArea.y && point.x < dropArea.x + dropArea.width &&
                        point.y < dropArea.y + dropArea.height;
    return inside && !dropFiles.empty();
}

// Applies the same test as DragOver, returning 1 without a log line when it refuses. The file list
// is kept after a drop.
HRESULT RecordingRootWindow::DropFiles(const PointL& point)
{
    if (!DragOver(point))
        return 1;
    log_.push_back("dropped " + std::to_string(dropFiles.size()));
    return 0;
}

FakePlatformApplication::~FakePlatformApplication() = default;

// The window list owns the window from before Create on, so a failed Create has to release and
// collect it before returning null. The returned pointer does not pass ownership.
OSWindow* FakePlatformApplication::CreateWindow(const WindowCreateParams& params, bool ownRenderer)
{
    OSWindow* window = windows_.Adopt(std::make_unique<OSWindow>(system_, *this));
    if (!window->Create(params)) {
        windows_.Release(window);
        windows_.Collect();
        return nullptr;
    }
    // The first window gets a renderer of its own and later ones share the first in the list,
    // unless ownRenderer asks for a separate one. Recording renderers are preferred over those
    // from rendererMaker.
    if (ownRenderer || (renderers.empty() && otherRenderers.empty()))
        window->CreateRenderer(kRendererGdiplus);
    else
        window->AttachRenderer(renderers.empty() ? otherRenderers.front() : RCPtr<LRenderer>(renderers.front().Get()));
    return window;
}

OSWindow* FakePlatformApplication::CreateMainWindow()
{
    WindowCreateParams params;
    params.className = identity;
    params.title = u"ZQ5100";
    params.style = WS_CAPTION | WS_THICKFRAME;
    // The frame takes 8 at the left, right and bottom and 31 at the top: 92 + 8 = 100, 69 + 31 =
    // 100, 656 - 16 = 640 and 519 - 39 = 480.
    params.rect = {92, 69, 92 + 656, 69 + 519}; // client (100, 100) 640x480 inside the default frame
    return CreateWindow(params);
}

int32_t FakePlatformApplication::RunMessageLoop()
{
    Message message;
    while (system_.GetMessage(message)) {
        system_.DispatchMessage(message);
        // Collected between messages, after the dispatch has returned, and not from inside a
        // handler.
        windows_.Collect();
    }
    // message still holds what ended the loop, and its wParam becomes the result.
    return static_cast<int32_t>(message.wParam);
}

RCPtr<LRenderer> FakePlatformApplication::CreateRenderer(int32_t kind, const RectL& clientRect, WindowHandle window)
{
    // With a maker set, its renderer is kept in otherRenderers and no recording renderer is made,
    // so renderers does not grow.
    if (rendererMaker) {
        RCPtr<LRenderer> renderer = rendererMaker(kind, clientRect, window);
        otherRenderers.push_back(renderer);
        return renderer;
    }
    RCPtr<RecordingRenderer> renderer(new RecordingRenderer());
    // Becomes the first line of this renderer's log, ahead of its drawing calls.
    renderer->log.push_back("created kind " + std::to_string(kind) + " for " + Rect(clientRect));
    renderers.push_back(renderer);
    return RCPtr<LRenderer>(renderer.Get());
}

RCPtr<IOSWindowClient> FakePlatformApplication::CreateRootWindow(const RCPtr<LRenderer>& renderer,
                                                                 IWindowOSServices& services)
{
    RCPtr<RecordingRootWindow> root(new RecordingRootWindow(log, services, renderer.Get()));
    // The painter is handed over here, so a test sets it before creating the window.
    root->painter = painter;
    return RCPtr<IOSWindowClient>(root.Get());
}

// Adding the same root twice keeps its first place. Order matters, as IsFirstRootWindow compares
// with the front; once that one is removed, the next becomes first.
void FakePlatformApplication::AddRootWindow(IOSWindowClient* root)
{
    if (std::find(roots.begin(), roots.end(), root) == roots.end())
        roots.push_back(root);
}

void FakePlatformApplication::RemoveRootWindow(IOSWindowClient* root)
{
    roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
}

bool FakePlatformApplication::IsFirstRootWindow(const IOSWindowClient* root) { return !roots.empty() && roots.front() == root; }

// Counts and logs the request but does not end the message loop itself.
void FakePlatformApplication::PostExitRequest()
{
    ++exitRequests;
    log.push_back("exit request");
}

HRESULT FakePlatformApplication::OnCopyData(const WideString& text)
{
    copiedTexts.emplace_back(text.GetBuffer(), text.GetLength());
    return 0;
}

// The callback gets the number of the call, counted from 0 over the application's life, and its
// answer is returned. With no callback set the answer is false.
bool FakePlatformApplication::ProcessIdle(bool firstPass)
{
    const int32_t call = idleCalls++;
    log.push_back(std::string("idle ") + (firstPass ? "first" : "next"));
    return idle ? idle(firstPass, call) : false;
}

RectL FakePlatformApplication::GetVirtualScreenRect()
{
    const WinRect r = system_.GetVirtualScreen();
    // Turns edges into position and size: left -1920 and right 1920 give x -1920 and width 3840.
    return {r.left, r.top, r.Width(), r.Height()};
}

void FakePlatformApplication::WriteProfileBinary(const std::string& section, const std::string& entry,
                                                 const std::vector<uint8_t>& bytes)
{
    // Section and entry form one key, "section/entry", and a second write to it replaces the
    // first.
    profile[section + "/" + entry] = bytes;
}

// Gives null for a null window and for a root that is not a recording one.
RecordingRootWindow* FakePlatformApplication::RootOf(OSWindow* window)
{
    return window ? dynamic_cast<RecordingRootWindow*>(window->GetRootWindow().Get()) : nullptr;
}

HRESULT RecordingControl::OnMouseEnter()
{
    log_.push_back(name_ + " enter");
    return 0;
}

HRESULT RecordingControl::OnMouseLeave()
{
    log_.push_back(name_ + " leave");
    return 0;
}

HRESULT RecordingControl::OnMouseMove(const RCPtr<LPointWithModifiersParam>& p)
{
    log_.push_back(name_ + " move " + std::to_string(p->x) + "," + std::to_string(p->y));
    return 0;
}

HRESULT RecordingControl::OnMouseDown(const RCPtr<LMouseButtonParam>& p)
{
    log_.push_back(name_ + " down " + std::to_string(p->button) + " " + std::to_string(p->x) + "," +
                   std::to_string(p->y) + (p->pressed ? " dbl" : ""));
    // Logged before the capture is taken, so lines that the capture causes come after the press.
    if (capturesOnPress)
        GetRootWindow()->SetCaptureControl(RCPtr<LControl>(this));
    return 0;
}

HRESULT RecordingControl::OnMouseUp(const RCPtr<LMouseButtonParam>& p)
{
    log_.push_back(name_ + " up " + std::to_string(p->button) + " " + std::to_string(p->x) + "," +
                   std::to_string(p->y) + (p->pressed ? " dbl" : ""));
    // The same flag decides the release, so changing it between press and release would leave the
    // capture in place.
    if (capturesOnPress)
        GetRootWindow()->ReleaseCaptureControl();
    return 0;
}

// The question is logged even when the answer is no, so a test can see which controls were asked.
bool RecordingControl::CanAcceptDrop(const std::vector<WideString>& files)
{
    log_.push_back(name_ + " asked " + std::to_string(files.size()));
    return acceptsFiles;
}

HRESULT RecordingControl::AcceptDrop(const std::vector<WideString>& files)
{
    log_.push_back(name_ + " drop " + std::to_string(files.size()));
    return acceptsFiles ? 0 : 1;
}

// Logs the turn either way; handlesWheel decides between 0 for handled and 1 for not handled.
HRESULT RecordingControl::OnVerticalWheel(const RCPtr<LMouseWheelParam>& p)
{
    log_.push_back(name_ + " wheel " + std::to_string(p->direction));
    return handlesWheel ? 0 : 1;
}

} // namespace HY::Testing
