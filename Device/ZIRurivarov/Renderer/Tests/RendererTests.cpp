/*
 * Runs the shared state handling of LRenderer without a device: saved states, clips, stencils,
 * nested contexts and text ranges. TestRenderer answers with fixed numbers and logs some calls by
 * name before handing state changes to the base class, so a test can compare both the resulting
 * state and the calls that led to it. The Frame fixture starts a context before a test body and
 * finishes it afterwards if it is still the current one. Text measuring needs no started context
 * and is tested outside the fixture.
 */
#include "Device/ZIRurivarov/Renderer/Renderer.h"
#include "Device/ZIRurivarov/Fonts/Font.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace HY {

namespace {

class TestContext : public LRenderContextInfo {
public:
    TestContext() : LRenderContextInfo(RectL{0, 0, 100, 50}, nullptr, true) {}
    void GetMaxViewportSize(int32_t& width, int32_t& height) const override { width = height = 64; }
};

// Draws nothing and records the calls that a back end would follow with its
// device, to show that the state operations go through the table.
class TestRenderer : public LRenderer {
public:
    // In call order. Tests clear it before the step they look at, since set-up calls such as
    // SetClipRect are logged too.
    std::vector<std::string> calls;

    HRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int32_t& h, int32_t& a, int32_t& d) override
    {
        h = 12, a = -9, d = 3;
        return S_OK;
    }
    // A character is 7 pixels wide.
    RectF& MeasureTextRange(RectF& bounds, const WideString&, const ConstRCPtr<LFont>&, uint32_t first,
                            uint32_t count) override
    {
        // The third and fourth values are a width and a height, not a right and bottom edge: 4
        // characters from index 7 give {49, 0, 28, 12}. Text and font are ignored, so the result
        // depends on the range alone.
        bounds = {7.0f * first, 0.0f, 7.0f * count, 12.0f};
        return bounds;
    }
    int32_t GetType() const override { return kRendererDirect3D9; }
    HRESULT InitRenderContextInfo(const RectL&, WindowHandle, bool, RCPtr<LRenderContextInfo>& out) override
    {
        out = RCPtr<LRenderContextInfo>(new TestContext);
        return S_OK;
    }
    void Translate(const PointD& offset) override
    {
        // std::to_string writes a double with six decimals, so an offset of -3 is logged as
        // "-3.000000". The base call must follow, because it moves the origin that the tests read
        // back.
        calls.push_back("Translate " + std::to_string(offset.x) + "," + std::to_string(offset.y));
        LRenderer::Translate(offset);
    }
    void SetClipRect(const RectD& clip) override
    {
        calls.push_back("SetClipRect");
        LRenderer::SetClipRect(clip);
    }
    void DrawString(const WideString&, const ConstRCPtr<LFont>&, const PointL&, const RGBAColor&) override {}
    void DrawRect(const RectL&, const RGBAColor&, float) override { calls.push_back("DrawRect"); }
    void FillRect(const RectL&, const RGBAColor&, bool blend) override
    {
        calls.push_back(blend ? "FillRect blend" : "FillRect");
    }
    void FillAndDrawRect(const RectL& r, const RGBAColor& f, const RGBAColor& o, float w) override
    {
        // The base helper decides which parts to draw and comes back through the virtual FillRect
        // and DrawRect, which is how its choices reach the log.
        FillAndDrawRectThroughTable(r, f, o, w);
    }
    void DrawColorRectList(const ColorRectListT<float>&, const PointD&, bool) override {}
    void DrawLine(const PointF&, const PointF&, const RGBAColor&, float) override {}
    void DrawLineSegments(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolyline(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void FillPolygon(PolylineT<float>&, const RGBAColor&, const PointF&, const PointF&, bool) override {}
    void DrawBitmap(const ConstRCPtr<LBitmap>&, const RectL&, int32_t) override {}
    HRESULT DrawRenderContextPart(const ConstRCPtr<LRenderContextInfo>&, const PointL&, const RectL&) override
    {
        return S_OK;
    }
    HRESULT ClearAndDrawRenderContext(const ConstRCPtr<LRenderContextInfo>&, const PointL&) override { return S_OK; }
};

// Runs the action and returns the message of the runtime_error it throws. Without a throw the
// fixed text makes the caller's comparison fail; an exception of another type passes through and
// fails the test.
std::string ThrownText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "nothing thrown";
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        renderer_->InitRenderContextInfo(RectL{0, 0, 100, 50}, nullptr, true, context_);
        renderer_->RenderStart(context_);
    }
    void TearDown() override
    {
        // A test may finish the context itself, and RenderFinish throws when its context does not
        // match the started one, so the finish is done here only while it is still current.
        if (renderer_->GetCurrentContext() == context_.Get())
            renderer_->RenderFinish(context_);
    }
    RenderState& State() { return context_->GetState(); }
    RectD Clip() { return State().GetClip(); }
    PointD Origin() { return {State().originX, State().originY}; }

    RCPtr<TestRenderer> renderer_{new TestRenderer};
    RCPtr<LRenderContextInfo> context_;
};

TEST_F(Frame, StateDefaultsAndStencilCreation)
{
    EXPECT_EQ(Clip(), (RectD{static_cast<double>(-5e15f), static_cast<double>(-5e15f), static_cast<double>(1e16f),
                             static_cast<double>(1e16f)}));
    // A float cannot hold 5e15 exactly, so this shows that the default clip comes from float
    // constants widened to double.
    EXPECT_NE(Clip().x, -5e15);
    EXPECT_EQ(State().alpha, 1.0f);
    RCPtr<LStencil> stencil;
    LStencil::Create(stencil, 40, 20);
    EXPECT_EQ(std::vector<int32_t>({stencil->width, stencil->height, stencil->x, stencil->y, stencil->extentWidth,
                                    stencil->extentHeight}),
              std::vector<int32_t>({40, 20, 0, 0, 40, 20}));
    renderer_->SetViewport(RectL{1, 2, 3, 4});
    EXPECT_EQ(context_->GetBounds(), (RectL{1, 2, 3, 4}));
}

TEST_F(Frame, PushTranslateNeedsASavedStateAndRoundsHalvesAway)
{
    // With no state saved, neither the push nor the pop may move the origin or reach Translate or
    // SetClipRect.
    renderer_->PushTranslate(PointD{5, 5});
    renderer_->PopState();
    EXPECT_EQ(Origin(), (PointD{0, 0}));
    EXPECT_TRUE(renderer_->calls.empty());

    renderer_->SetClipRect(RectD{10, 10, 20, 20});
    renderer_->PushState();
    renderer_->PushTranslate(PointD{2.5, -2.5});
    // 2.5 becomes 3 and -2.5 becomes -3. The clip is kept relative to the origin, so it moves the
    // opposite way: 10 - 3 = 7 and 10 + 3 = 13, with its size unchanged.
    EXPECT_EQ(Origin(), (PointD{3, -3}));
    EXPECT_EQ(Clip(), (RectD{7, 13, 20, 20})); // the clip stays put on the target
    renderer_->calls.clear();
    renderer_->PopState();
    EXPECT_EQ(Origin(), (PointD{0, 0}));
    EXPECT_EQ(Clip(), (RectD{10, 10, 20, 20}));
    // The pop goes back by the difference of the origins, 0 - 3 and 0 - (-3), and sets the saved
    // clip last.
    EXPECT_EQ(renderer_->calls, (std::vector<std::string>{"Translate -3.000000,3.000000", "SetClipRect"}));
    // A second pop is needed because PushTranslate saved a state of its own on top of the one from
    // PushState.
    renderer_->PopState();
    EXPECT_TRUE(context_->GetSavedStates().empty());
    renderer_->PopState(); // nothing saved: nothing changes
    EXPECT_EQ(Clip(), (RectD{10, 10, 20, 20}));
}

TEST_F(Frame, PushClipIntersectsSnapsAndMovesTheOrigin)
{
    // In the second case x runs from 10 to 25 and y from 20 to 50, which gives {10, 20, 15, 30};
    // taking off the new origin {10, 20} leaves {0, 0, 15, 30}. In the third the left edge 30 lies
    // beyond the right edge 10, so the width of -20 is turned into 20 starting at 10, and likewise
    // 40 and 10 give a height of 30.
    struct Case {
        RectD current, bounds, clip;
        bool intersect;
        RectD expectedClip;
        PointD expectedOrigin;
    } cases[] = {
        // Not intersecting: the clip as given, snapped; right edge 16.3 -> 16.
        {{0, 0, 100, 100}, {4.5, 0, 50, 50}, {10.7, 0.2, 5.6, 3}, false, {10, 0, 6, 3}, {5, 0}},
        // Intersecting: the common part of the three, then moved with the origin.
        {{0, 0, 100, 100}, {10, 20, 30, 30}, {0, 0, 25, 200}, true, {0, 0, 15, 30}, {10, 20}},
        // Disjoint: the gap between them, flipped to a positive size.
        {{0, 0, 10, 10}, {0, 0, 100, 100}, {30, 40, 5, 5}, true, {10, 10, 20, 30}, {0, 0}},
    };
    for (const Case& c : cases) {
        // Set directly in the state, before the push, so that the pop has this clip to bring back.
        State().SetClip(c.current);
        renderer_->PushClip(c.bounds, c.clip, nullptr, c.intersect);
        EXPECT_EQ(Clip(), c.expectedClip) << c.clip.x;
        EXPECT_EQ(Origin(), c.expectedOrigin) << c.clip.x;
        EXPECT_GE(Clip().width, 0);
        EXPECT_GE(Clip().height, 0);
        renderer_->PopState();
        EXPECT_EQ(Clip(), c.current);
        EXPECT_EQ(Origin(), (PointD{0, 0}));
    }
}

TEST_F(Frame, PushClipStencilsAndAutoClipScopes)
{
    RCPtr<LStencil> first, second;
    LStencil::Create(first, 40, 20);
    // Offsets of 1 and an extent of 2 by 2 differ from what Create gives, so the checks below can
    // tell a fresh stencil from a copy of this one.
    second = RCPtr<LStencil>(new LStencil(8, 6, 1, 1, 2, 2));
    {
        CAutoClip outer(renderer_, ClipSpec{ClipSpec::kClip, {0, 0, 50, 50}, {0, 0, 50, 50}, first, true, {}});
        EXPECT_EQ(State().stencil.Get(), first.Get());
        EXPECT_EQ(State().stencilSet, 1);
        {
            // A second stencil inside the first becomes a fresh one of its size.
            CAutoClip inner(renderer_, ClipSpec{ClipSpec::kClip, {5, 5, 10, 10}, {5, 5, 10, 10}, second, true, {}});
            ASSERT_TRUE(State().stencil);
            EXPECT_NE(State().stencil.Get(), second.Get());
            EXPECT_EQ(State().stencil->width, 8);
            EXPECT_EQ(State().stencil->x, 0);
            EXPECT_EQ(State().stencil->extentHeight, 6);
            // Scopes end in reverse order, so this translation is undone before the inner clip.
            // The inner clip put the origin at 5, and 5 plus 1.5 ends up as 7.
            CAutoClip moved(renderer_, ClipSpec{ClipSpec::kTranslate, {}, {}, nullptr, false, {1.5, 0}});
            EXPECT_EQ(Origin(), (PointD{7, 5}));
        }
        EXPECT_EQ(State().stencil.Get(), first.Get());
        EXPECT_EQ(Origin(), (PointD{0, 0}));
    }
    EXPECT_FALSE(State().stencil);
    EXPECT_EQ(State().stencilSet, 0);
    EXPECT_TRUE(context_->GetSavedStates().empty());

    const std::string text =
        ThrownText([&] { CAutoClip bad(renderer_, ClipSpec{7, {}, {}, nullptr, false, {}}); });
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the line number out.
    EXPECT_EQ(text.rfind("Runtime Error : Unknown PushClip flavor : HY::CAutoClip::CAutoClip : "
                         "Device/ZIRurivarov/Renderer/Renderer.h : Line ",
                         0),
              0u)
        << text;
    // A constructor that throws gets no destructor call, so a state pushed before the throw would
    // never be popped.
    EXPECT_TRUE(context_->GetSavedStates().empty());
}

TEST_F(Frame, RenderStartAndFinishGuardTheContextStack)
{
    RCPtr<LRenderContextInfo> offscreen;
    renderer_->InitRenderContextInfo(RectL{0, 0, 8, 8}, nullptr, true, offscreen);
    renderer_->RenderStart(offscreen); // frames of different contexts nest
    EXPECT_EQ(renderer_->GetCurrentContext(), offscreen.Get());
    // One reference is the test's own, the other is held by the renderer until RenderFinish.
    EXPECT_EQ(offscreen->GetRefCount(), 2);

    struct Case {
        std::function<void()> call;
        const char* detail;
    } cases[] = {
        {[&] { renderer_->RenderStart(nullptr); }, "Render context is NULL"},
        {[&] { renderer_->RenderStart(context_); }, "Render context reentered."}, // not the innermost
        {[&] { renderer_->RenderFinish(context_); }, "RenderFinish context does not match RenderStart context"},
    };
    for (const Case& c : cases) {
        const std::string text = ThrownText(c.call);
        EXPECT_EQ(text.find(std::string("Runtime Error : ") + c.detail + " : HY::LRenderer::"), 0u) << text;
        EXPECT_NE(text.find("Device/ZIRurivarov/Renderer/Renderer.h"), std::string::npos) << text;
    }
    // The refused calls must leave the stack as it was, with both contexts still started.
    EXPECT_EQ(renderer_->GetStartedCount(), 2u);
    // Contexts finish innermost first; the third case above shows the other order being refused.
    renderer_->RenderFinish(offscreen);
    EXPECT_EQ(offscreen->GetRefCount(), 1);
    renderer_->RenderFinish(context_);
    EXPECT_EQ(renderer_->GetStartedCount(), 0u);
}

TEST_F(Frame, FillAndDrawRectSkipsInvisibleParts)
{
    // Each part depends on its own alpha being above zero. An opaque fill still asks for blending,
    // and the outline comes after the fill so that it lies on top.
    struct Case {
        float fillAlpha, outlineAlpha;
        std::vector<std::string> calls;
    } cases[] = {
        {1, 1, {"FillRect blend", "DrawRect"}},
        {0, 0.5f, {"DrawRect"}},
        {0.1f, 0, {"FillRect blend"}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        renderer_->calls.clear();
        renderer_->FillAndDrawRect(RectL{0, 0, 4, 4}, RGBAColor{1, 1, 1, c.fillAlpha},
                                   RGBAColor{0, 0, 0, c.outlineAlpha}, 1.0f);
        EXPECT_EQ(renderer_->calls, c.calls);
    }
}

TEST(MeasureTextRanges, MeasuresEachRangeOrRefuses)
{
    RCPtr<TestRenderer> renderer(new TestRenderer);
    const WideString text(u"Sample rate");
    ConstRCPtr<LFont> font = LFont::GetFont(WideString(u"DejaVu Sans"), 10.0f, LFont::kRegular);
    // The text has 11 characters, and a range runs to the next start or to the end of the text:
    // {0, 7} gives 7 * 7 = 49 and 4 * 7 = 28. A repeated start or one equal to the length gives an
    // empty range. On success the result is the number of ranges; on failure the ranges measured
    // before the bad one remain, so {3, 10, 12} keeps 3 to 10.
    struct Case {
        std::vector<uint32_t> starts;
        int32_t result;
        std::vector<RectF> rects;
    } cases[] = {
        {{}, E_INVALIDARG, {}},
        {{0, 7}, 2, {{0, 0, 49, 12}, {49, 0, 28, 12}}},
        {{0, 0, 11}, 3, {{0, 0, 0, 12}, {0, 0, 77, 12}, {77, 0, 0, 12}}},
        {{3, 10, 12}, E_FAIL, {{21, 0, 49, 12}}}, // the last start lies past the end
        {{5, 2}, E_FAIL, {}},                 // backwards
    };
    for (const Case& c : cases) {
        Array<uint32_t> starts;
        for (uint32_t s : c.starts)
            starts.Add(s);
        Array<RectF> rects;
        // The stale entry also has to go when the call is refused, as the cases that expect no
        // rectangles show.
        rects.Add(RectF{1, 1, 1, 1}); // cleared first
        EXPECT_EQ(renderer->MeasureTextRanges(text, font, starts, rects), c.result);
        std::vector<RectF> got;
        for (uint32_t i = 0; i < rects.GetCount(); ++i)
            got.push_back(rects.GetAt(i));
        EXPECT_EQ(got, c.rects);
    }
}

} // namespace
} // namespace HY
