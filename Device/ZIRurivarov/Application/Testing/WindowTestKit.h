// Stand-ins that window tests share: a renderer that records what is drawn with the state it is
// drawn in, a root window that records every call its native window makes, and a platform
// application over the headless window layer with its window list, profile and posted requests.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Application/OSWindow.h"
#include "Device/ZIRurivarov/Application/OSWindowList.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Platform/Ui/Window/HeadlessWindowSystem.h"

namespace HY::Testing {

class RecordingRenderContext : public LRenderContextInfo {
public:
    using LRenderContextInfo::LRenderContextInfo;
    void GetMaxViewportSize(int32_t& width, int32_t& height) const override { width = height = 4096; }
};

// Each drawing call as one line: "fill 0,0,10,10 #ff0000ff clip=0,0,100,100 origin=0,0".
class RecordingRenderer : public LRenderer {
public:
    int32_t GetType() const override { return kRendererGdiplus; }
    HRESULT InitRenderContextInfo(const RectL& bounds, WindowHandle window, bool offscreen,
                                  RCPtr<LRenderContextInfo>& context) override;
    int32_t RenderStart(const ConstRCPtr<LRenderContextInfo>& context) override;
    int32_t RenderFinish(const ConstRCPtr<LRenderContextInfo>& context) override;
    void SetClipRect(const RectD& clip) override;

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& lineHeight, int32_t& ascent, int32_t& descent) override;
    RectF& MeasureTextRange(RectF& bounds, const WideString& text, const ConstRCPtr<LFont>&, uint32_t first,
                            uint32_t count) override;
    void DrawString(const WideString& text, const ConstRCPtr<LFont>& font, const PointL& position,
                    const RGBAColor& color) override;
    void DrawRect(const RectL& rect, const RGBAColor& color, float lineWidth) override;
    void FillRect(const RectL& rect, const RGBAColor& color, bool blend) override;
    void FillAndDrawRect(const RectL& rect, const RGBAColor& fill, const RGBAColor& outline, float lineWidth) override;
    void DrawColorRectList(const ColorRectListT<float>&, const PointD&, bool) override;
    void DrawLine(const PointF& from, const PointF& to, const RGBAColor& color, float lineWidth) override;
    void DrawLineSegments(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override;
    void DrawPolyline(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override;
    void DrawPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override;
    void FillPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override;
    void DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectL& destination, int32_t resizeType) override;
    HRESULT DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>&, const PointL&, const RectL&) override;
    HRESULT ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointL&) override;

    std::vector<std::string> log;

private:
    void Record(const std::string& what);
};

// Calls on the root window, one line each ("button down 1 mods=0 at 10,20").
class RecordingRootWindow : public IOSWindowClient {
public:
    explicit RecordingRootWindow(std::vector<std::string>& log, IWindowOSServices& services, LRenderer* renderer)
        : log_(log), services_(services), renderer_(renderer)
    {
    }

    void HandleKey(const RCPtr<LKeyParam>& key) override;
    void HandleMouseButton(int32_t kind, int32_t button, uint32_t modifiers, const PointL& position) override;
    void HandleMouseMove(const PointL& position, uint32_t modifiers) override;
    void HandleMouseWheel(const PointL& position, uint32_t modifiers, int32_t direction) override;
    void RestoreFocusControl() override { log_.push_back("restore focus"); }
    void CancelMode() override { log_.push_back("cancel mode"); }
    bool HasFocusControl() override { return hasFocusControl; }
    void OnCaptureLost() override { log_.push_back("capture lost"); }
    void ClearHoverAndFocus() override { log_.push_back("clear hover"); }
    void OnClientSize(int32_t width, int32_t height) override;
    // Marks the whole client area.
    void SetFullRepaint() override;
    bool ConstrainClientSize(SizeL& size) override;
    void SetMonitorRect(const RectL& windowRect, const RectL& monitorRect) override;
    void OnDpiChanged(uint32_t x, uint32_t y) override;
    void InvalidateAll() override { log_.push_back("invalidate all"); }
    void Close() override { log_.push_back("close"); }
    void TakeDirtyRegion(RectRegion& region) override;
    // Fills every rectangle of the region it is asked to paint.
    void Paint(const RectRegion& region) override;
    void SetDropFiles(const std::vector<WideString>& files) override;
    bool DragOver(const PointL& point) override;
    void DragLeave() override { log_.push_back("drag leave"); }
    HRESULT DropFiles(const PointL& point) override;

    bool hasFocusControl = true;
    // Draws instead of the default fill of the painted rectangles.
    std::function<void(LRenderer&)> painter;
    SizeL minimumSize{0, 0};
    RectRegion dirty;
    std::vector<std::u16string> dropFiles;
    // Points where a control takes files.
    RectL dropArea{0, 0, 0, 0};

private:
    std::vector<std::string>& log_;
    IWindowOSServices& services_;
    LRenderer* renderer_;
};

class FakePlatformApplication : public IOSWindowApplication {
public:
    explicit FakePlatformApplication(Platform::Ui::WindowSystem& system) : system_(system) {}
    ~FakePlatformApplication();

    // A window of the identity class with a 640x480 client area at (100, 100), with a renderer of
    // its own, and so the frame timer.
    OSWindow* CreateWindow(const Platform::Ui::WindowCreateParams& params, bool ownRenderer = true);
    OSWindow* CreateMainWindow();
    // Dispatches until WM_QUIT (or starvation); frees closed windows after each message.
    int32_t RunMessageLoop();

    std::string GetWindowClassName() override { return identity; }
    RCPtr<LRenderer> CreateRenderer(int32_t kind, const RectL& clientRect, WindowHandle window) override;
    RCPtr<IOSWindowClient> CreateRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices& services) override;
    void AddRootWindow(IOSWindowClient* root) override;
    void RemoveRootWindow(IOSWindowClient* root) override;
    bool IsFirstRootWindow(const IOSWindowClient* root) override;
    void PostExitRequest() override;
    HRESULT OnCopyData(const WideString& text) override;
    bool ProcessIdle(bool firstPass) override;
    Platform::Ui::LRESULT OnPowerBroadcast(Platform::Ui::WPARAM, Platform::Ui::LPARAM) override { return 1; }
    RectL GetVirtualScreenRect() override;
    void ClearClipboardContents() override { log.push_back("clipboard cleared"); }
    void WriteProfileBinary(const std::string& section, const std::string& entry,
                            const std::vector<uint8_t>& bytes) override;
    OSWindowList& GetWindows() override { return windows_; }

    RecordingRootWindow* RootOf(OSWindow* window);

    std::string identity = "{8D61740A-65A6-442B-8519-347F21027D95}_ControlPanel";
    std::vector<std::string> log;
    std::vector<IOSWindowClient*> roots;
    int32_t exitRequests = 0;
    std::vector<std::u16string> copiedTexts;
    std::map<std::string, std::vector<uint8_t>> profile;
    // ProcessIdle answers: called with (first pass, call number); default "no more work".
    std::function<bool(bool, int32_t)> idle;
    int32_t idleCalls = 0;
    std::vector<RCPtr<RecordingRenderer>> renderers;
    // Makes the renderers in place of recording ones (a real back end).
    std::function<RCPtr<LRenderer>(int32_t kind, const RectL& clientRect, WindowHandle window)> rendererMaker;
    std::vector<RCPtr<LRenderer>> otherRenderers;
    // Given to every root window made.
    std::function<void(LRenderer&)> painter;

private:
    Platform::Ui::WindowSystem& system_;
    OSWindowList windows_;
};

// Window services with the state a test sets: client size, activity, mouse, DPI. Safe to call
// from any thread (the counters are atomic, the rest is set before threads start).
class FakeWindowServices : public IWindowOSServices {
public:
    HRESULT SetTitle(const WideString& title) override
    {
        titles.emplace_back(title.GetBuffer(), title.GetLength());
        return 0;
    }
    HRESULT InvalidateAll() override { ++invalidateAllCalls; return 0; }
    HRESULT InvalidateRect(const RectL&) override { ++invalidateCalls; return 0; }
    HRESULT GetClientRect(RectL& rect) override { rect = {0, 0, width, height}; return 0; }
    PointL ScreenToClient(const PointL& p) override { return {p.x - origin.x, p.y - origin.y}; }
    PointL ClientToScreen(const PointL& p) override { return {p.x + origin.x, p.y + origin.y}; }
    HRESULT SetClientRect(const RectL& rect) override { clientRects.push_back(rect); return 0; }
    int32_t Show(int32_t) override { return 0; }
    HRESULT UpdateNow() override { ++updateNowCalls; return 0; }
    HRESULT BringToTop() override { ++bringToTopCalls; return 0; }
    HRESULT SetTopMost(bool) override { return 0; }
    HRESULT EndModal(int32_t result) override { endModal.push_back(result); if (onEndModal) onEndModal(); return 0; }
    int32_t RunModal() override { return 0; }
    bool IsModal() override { return modal; }
    bool IsActive() override { return active; }
    bool HasFocus() override { return focused; }
    HRESULT SetFocus() override { ++setFocusCalls; return 0; }
    CursorHandle SetCursor(CursorHandle c) override { return c; }
    PointL GetMousePosition() override { return mouse; }
    int32_t GetMouseButtons() override { return buttons; }
    WindowHandle GetHandle() override { return this; }
    WindowHandle GetParentHandle() override { return nullptr; }
    void SetTextInput(bool active, bool multiline, int32_t flags) override
    {
        textInput.push_back(std::to_string(active) + std::to_string(multiline) + " " + std::to_string(flags));
    }
    HRESULT GetDpi(uint32_t& x, uint32_t& y) override { x = dpiX; y = dpiY; return 0; }
    void SetTextInputCaret(const RectL& caret) override { textInputCarets.push_back(caret); }

    // Atomic: the client size is read on whichever thread invalidates.
    std::atomic<int32_t> width{100};
    std::atomic<int32_t> height{100};
    PointL origin{0, 0};
    bool active = true;
    bool modal = false;
    bool focused = false;
    PointL mouse{-1, -1};
    int32_t buttons = 0;
    uint32_t dpiX = 96;
    uint32_t dpiY = 96;
    std::atomic<int32_t> invalidateCalls{0};
    std::atomic<int32_t> invalidateAllCalls{0};
    int32_t setFocusCalls = 0;
    int32_t updateNowCalls = 0;
    int32_t bringToTopCalls = 0;
    std::vector<int32_t> endModal;
    std::function<void()> onEndModal;
    std::vector<std::string> textInput;
    // Every caret place told for the input method, in order.
    std::vector<RectL> textInputCarets;
    // Every title set, in order.
    std::vector<std::u16string> titles;
    // Every client rectangle the window was asked to take (screen coordinates).
    std::vector<RectL> clientRects;
};

// A control that writes what reaches it into a shared log ("a enter", "b down 1 3,4 dbl").
class RecordingControl : public LControl {
public:
    RecordingControl(std::vector<std::string>& log, std::string name, const RectD& bounds)
        : LControl(nullptr, WideString(name.c_str())), log_(log), name_(std::move(name))
    {
        SetBounds(bounds);
        SetNotFocusable(false);
    }
    static RCPtr<RecordingControl> Make(std::vector<std::string>& log, std::string name, const RectD& bounds)
    {
        return RCPtr<RecordingControl>(new RecordingControl(log, std::move(name), bounds));
    }

    HRESULT OnMouseEnter() override;
    HRESULT OnMouseLeave() override;
    HRESULT OnMouseMove(const RCPtr<LPointWithModifiersParam>& p) override;
    HRESULT OnMouseDown(const RCPtr<LMouseButtonParam>& p) override;
    HRESULT OnMouseUp(const RCPtr<LMouseButtonParam>& p) override;
    HRESULT OnVerticalWheel(const RCPtr<LMouseWheelParam>& p) override;
    HRESULT RecalculateBounds() override
    {
        log_.push_back(name_ + " layout");
        // A control given layout rules (a root control fills its window) lays itself out.
        return GetLayoutDescriptor() ? LControl::RecalculateBounds() : 1;
    }
    HRESULT DrawContent(LRenderer&) override
    {
        log_.push_back(name_ + " draw");
        return 0;
        return 0;
    }
    bool IsTransparentAt(const PointL&) const override { return transparent; }
    bool CanAcceptDrop(const std::vector<WideString>& files) override;
    HRESULT AcceptDrop(const std::vector<WideString>& files) override;

    // Takes the capture on a press and gives it back on the release.
    bool capturesOnPress = false;
    bool handlesWheel = false;
    bool transparent = false;
    bool acceptsFiles = false;

private:
    std::vector<std::string>& log_;
    std::string name_;
};

} // namespace HY::Testing
