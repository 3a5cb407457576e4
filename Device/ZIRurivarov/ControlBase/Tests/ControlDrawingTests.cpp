// A control's looks and its drawing through the recording renderer: the order of the passes,
// the three child groups and the unclipped pass, children drawn once per weighted look, the
// look list operations, invalidation, and the clip, visibility and enablement switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/Application/Testing/WindowTestKit.h"
#include "Device/ZIRurivarov/ControlBase/Control.h"
#include "Device/ZIRurivarov/Fonts/Font.h"
#include "Device/ZIRurivarov/ControlBase/Tests/TestLooks.h"
#include "Device/ZIRurivarov/Skin/Look.h"

namespace HY {
namespace {

using Testing::FakeWindowServices;
using Testing::RecordingRenderer;
using Strings = std::vector<std::string>;
using Record = LDockedPart::DockingRecord;
using Testing::Fill;
using Testing::SolidLook;

// Writes its content and overlay hooks, with the alpha they run at, into a shared log.
class DrawProbe : public LControl {
public:
    // The log is held by reference, so the vector has to outlive the probe. The base gets no
    // parent here; Make attaches one once the bounds are set.
    DrawProbe(Strings& log, const char* name, const RectD& bounds)
        : LControl(nullptr, WideString(name)), log_(log), name_(name)
    {
        SetBounds(bounds);
    }
    // With a null parent the probe stays the top of its own tree. The second RCPtr is built from
    // the raw pointer, which works because the reference count lives in the object itself. The
    // result keeps the probe type so that tests can read its invalidations.
    static RCPtr<DrawProbe> Make(Strings& log, const char* name, const RectD& bounds, const RCPtr<LControl>& parent)
    {
        RCPtr<DrawProbe> c(new DrawProbe(log, name, bounds));
        if (parent)
            RCPtr<LControl>(c.Get())->SetParent(parent);
        return c;
    }
    HRESULT DrawContent(LRenderer& renderer) override { return Note(renderer, "content"); }
    HRESULT DrawOverlay(LRenderer& renderer) override { return Note(renderer, "overlay"); }
    // Notes the rectangle in the control's own coordinates and then hands over to the base. The
    // base call must stay: it carries the invalidation on to the parent and the window, which is
    // how a child's request shows up in its parent's list too.
    HRESULT Invalidate(const RectD& rootRect, bool clip, const RectD& localRect) override
    {
        invalidations.push_back(localRect);
        return LControl::Invalidate(rootRect, clip, localRect);
    }
    std::vector<RectD> invalidations;

private:
    // Builds one log line from the probe's name, the hook and the alpha found in the renderer's
    // current state. At alpha 0.25, std::to_string gives "0.250000", cut to four characters, so
    // the line reads "free content @0.25". At alpha 1 the suffix is left out.
    HRESULT Note(LRenderer& renderer, const char* what)
    {
        const float alpha = renderer.GetCurrentContext()->GetState().alpha;
        char text[80];
        // The temporary string behind c_str() lives until the end of this full expression, so the
        // pointer is valid while snprintf copies from it. A text longer than 79 characters would
        // be cut, not overflow the buffer.
        std::snprintf(text, sizeof text, "%s %s%s", name_.c_str(), what,
                      alpha == 1.0f ? "" : (" @" + std::to_string(alpha).substr(0, 4)).c_str());
        log_.push_back(text);
        return 0;
    }
    Strings& log_;
    std::string name_;
};

// Keeps one render pass open for the whole life of a test: the constructor starts it and the
// destructor finishes it on the same context. Two logs are in play: log takes the lines of the
// probes, renderer->log those of the renderer.
class ControlDrawingTest : public ::testing::Test {
protected:
    ControlDrawingTest()
    {
        // The context pointer is null until this call fills it, so it has to come before
        // RenderStart.
        renderer->InitRenderContextInfo({0, 0, 200, 200}, nullptr, true, context);
        renderer->RenderStart(ConstRCPtr<LRenderContextInfo>(context.Get()));
    }
    ~ControlDrawingTest() override { renderer->RenderFinish(ConstRCPtr<LRenderContextInfo>(context.Get())); }

    // The normal pass over a region, then the unclipped pass over what it deferred, each deferred
    // control drawn from its parent's content origin as the root window does.
    void Paint(const RCPtr<LControl>& top, const RegionRect& dirty = {0, 0, 200, 200})
    {
        // The same region serves both passes, so a deferred control is still measured against the
        // dirty area of this paint.
        RectRegion region;
        region.AddRect(dirty);
        RCPtrArray<LControl> deferred;
        // With false as the last argument this is the normal pass: controls whose clipping is
        // switched off are put into deferred instead of being drawn in place.
        EXPECT_EQ(top->Draw(*renderer, region, deferred, false), 0);
        for (uint32_t i = 0; i < deferred.GetCount(); ++i) {
            // The marker is written before the draw, so a control that was collected but then
            // draws nothing still leaves a trace in the log.
            log.push_back("-- unclipped");
            const RCPtr<LControl>& c = deferred[i];
            // A deferred control needs a parent here, so a top control must keep its clipping on.
            // For the popup of the first test the parent's origin is 10,10, and its own bounds
            // start at 50,50 from there.
            const PointL at = c->GetParent()->GetRootPosition().ToPoint();
            renderer->PushClip({static_cast<double>(at.x), static_cast<double>(at.y), 0, 0}, c->GetBounds(), nullptr,
                               false);
            // Whatever the deferred control defers in its turn lands in this list, which is not
            // painted. A test that nests unclipped controls has to walk it itself.
            RCPtrArray<LControl> more;
            EXPECT_EQ(c->Draw(*renderer, region, more, true), 0);
            // Undoes the PushClip of this round; without it the next deferred control would be
            // drawn inside this one's state, and the check for leftover saved states would fail.
            renderer->PopState();
        }
    }
    // The fills the looks drew, with their alpha.
    Strings Fills()
    {
        // Keeps the lines that begin with "blend" (rfind from position 0 is a starts-with test)
        // and drops the rest.
        Strings fills;
        for (const std::string& line : renderer->log)
            if (line.rfind("blend", 0) == 0)
                fills.push_back(line);
        // Emptying the renderer's log means that each call returns what was drawn since the one
        // before.
        renderer->log.clear();
        return fills;
    }

    RCPtr<RecordingRenderer> renderer{new RecordingRenderer()};
    RCPtr<LRenderContextInfo> context;
    Strings log;
};

// The probes' log gives the order of the hooks, the renderer's log the fills of the looks. Both
// are needed: the probes show where the children fall between content and overlay, the fills show
// which look was painted at which alpha.
TEST_F(ControlDrawingTest, GroupsThenTheUnclippedPassAndChildrenOncePerWeightedLook)
{
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 200, 200}, nullptr);
    RCPtr<DrawProbe> panel = DrawProbe::Make(log, "panel", {10, 10, 100, 100}, RCPtr<LControl>(top.Get()));
    // Added in an order unlike the drawing order.
    RCPtr<DrawProbe> popup = DrawProbe::Make(log, "popup", {50, 50, 80, 80}, RCPtr<LControl>(panel.Get()));
    // The three clipped children stand for the three groups: free is docked on no axis, one on a
    // single axis, both on two. They are added in the reverse of the order in which they are
    // expected to draw.
    RCPtr<DrawProbe> both = DrawProbe::Make(log, "both", {0, 0, 100, 100}, RCPtr<LControl>(panel.Get()));
    RCPtr<DrawProbe> one = DrawProbe::Make(log, "one", {0, 0, 100, 10}, RCPtr<LControl>(panel.Get()));
    RCPtr<DrawProbe> free = DrawProbe::Make(log, "free", {5, 20, 20, 20}, RCPtr<LControl>(panel.Get()));
    // Switching the clip off moves the popup from the normal pass to the deferred list. At 50,50
    // with a size of 80 by 80 it reaches to 130, past the panel's 100.
    popup->SetClip(false);
    both->SetDockedBoth(true);
    RCPtr<LLayoutDescriptor> rules(new LLayoutDescriptor());
    rules->docked = {false, true};
    one->SetLayoutDescriptor(rules);
    // The bounds are given again once the descriptor is in place, so the test's rectangle holds
    // whatever attaching the rules did to it.
    one->SetBounds({0, 0, 100, 10});

    // Two looks cross-fading: every child is drawn twice, inside each look's alpha.
    ASSERT_EQ(panel->AddLook(SolidLook(0xFFFF0000)), 0);
    ASSERT_EQ(panel->AddLook(SolidLook(0xFF0000FF)), 1);
    // The last argument false leaves the weights of the other looks alone. With true the second
    // call would set the first look back to 0 and there would be no cross-fade.
    panel->SetLookWeight(0, 0.25f, false);
    panel->SetLookWeight(1, 0.75f, false);
    // Drops what the setup may have written, so that Fills below sees the painting alone.
    renderer->log.clear();

    Paint(RCPtr<LControl>(top.Get()));
    // The panel's own content and overlay run once at full alpha; the children between them
    // repeat, first at 0.25 and then at 0.75. The top has no look and still draws its child once.
    // The popup appears a single time, without an alpha suffix, because it is drawn after the look
    // states were popped.
    EXPECT_EQ(log, (Strings{"top content", "panel content", "free content @0.25", "free overlay @0.25",
                            "one content @0.25", "one overlay @0.25", "both content @0.25", "both overlay @0.25",
                            "free content @0.75", "free overlay @0.75", "one content @0.75", "one overlay @0.75",
                            "both content @0.75", "both overlay @0.75", "panel overlay", "top overlay",
                            "-- unclipped", "popup content", "popup overlay"}));
    // The client parts of both looks at their weights, first look first.
    EXPECT_EQ(Fills(), (Strings{"blend 0,0,100,100 #ff0000ff clip=0,0,100,100 origin=10,10 alpha=0.250000",
                                "blend 0,0,100,100 #0000ffff clip=0,0,100,100 origin=10,10 alpha=0.750000"}));
    EXPECT_EQ(context->GetSavedStates().size(), 0u) << "every push popped";

    // A clipped control refuses the unclipped pass, an unclipped one the normal pass.
    RectRegion region;
    region.AddRect(RegionRect{0, 0, 200, 200});
    RCPtrArray<LControl> deferred;
    log.clear();
    // Both refusals come before any hook runs and before anything is collected, which the empty
    // log and the empty deferred list confirm.
    EXPECT_EQ(panel->Draw(*renderer, region, deferred, true), E_INVALIDARG);
    EXPECT_EQ(popup->Draw(*renderer, region, deferred, false), E_INVALIDARG);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(deferred.GetCount(), 0u);
}

// Four nested controls: the view clips, the row sits in it, and the drop-down hangs below the row
// with its clip off. Each step puts the row out of sight in a different way and checks whether the
// drop-down is still collected.
TEST_F(ControlDrawingTest, WhatReachesTheUnclippedPassWhenAControlIsOutOfSight)
{
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 100}, nullptr);
    RCPtr<DrawProbe> view = DrawProbe::Make(log, "view", {10, 10, 50, 50}, RCPtr<LControl>(top.Get()));
    RCPtr<DrawProbe> row = DrawProbe::Make(log, "row", {0, 0, 40, 20}, RCPtr<LControl>(view.Get()));
    RCPtr<DrawProbe> drop = DrawProbe::Make(log, "drop", {0, 20, 40, 60}, RCPtr<LControl>(row.Get()));
    drop->SetClip(false);

    // Scrolled wholly out of the view's clip: the row draws nothing, its drop-down still shows.
    view->SetScrollOffset({0, 30});
    // Scrolled by 30, the row's 0 to 20 becomes -30 to -10, above the view. The drop-down starts
    // at 20 in the row and is 60 high, so it spans -10 to 50 and still shows.
    Paint(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(log, (Strings{"top content", "view content", "view overlay", "top overlay", "-- unclipped",
                            "drop content", "drop overlay"}));

    // Hidden, or of no width: nothing at all, not even what overflows it.
    view->SetScrollOffset({0, 0});
    log.clear();
    // Hiding differs from scrolling out: a hidden control is left out together with its
    // descendants, so no marker appears for the drop-down.
    row->SetVisible(false);
    Paint(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(log, (Strings{"top content", "view content", "view overlay", "top overlay"}));
    row->SetVisible(true);
    // A width of 0 counts like being hidden, even though the unclipped list inside has a real size
    // of 40 by 60.
    RCPtr<DrawProbe> flat = DrawProbe::Make(log, "flat", {0, 0, 0, 20}, RCPtr<LControl>(top.Get()));
    RCPtr<DrawProbe> list = DrawProbe::Make(log, "list", {0, 20, 40, 60}, RCPtr<LControl>(flat.Get()));
    list->SetClip(false);
    // The row is hidden again so that a marker in the log could come from the flat control's list
    // alone.
    row->SetVisible(false);
    log.clear();
    Paint(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(log, (Strings{"top content", "view content", "view overlay", "top overlay"}));
    // Shown again, because the next step needs the drop-down to be there for collecting.
    row->SetVisible(true);

    // A dirty region that misses the view: its unclipped descendants are still collected.
    log.clear();
    // The view spans 10 to 60, so a dirty area from 80 to 100 misses it and its hooks stay silent.
    // The drop-down is collected all the same, hence the marker, but at 10 to 50 across it misses
    // the area too and draws nothing. The list under the flat control adds no second marker.
    Paint(RCPtr<LControl>(top.Get()), {80, 80, 100, 100});
    EXPECT_EQ(log, (Strings{"top content", "top overlay", "-- unclipped"}));
}

// Children are normally drawn within the client rectangle, so an empty one hides them. A child
// docked on both axes is not bound to it, which is what lets a frame show here.
TEST_F(ControlDrawingTest, ChildrenDockedOnBothAxesDrawWhereTheClientAreaIsEmpty)
{
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 100}, nullptr);
    // The look's client part is as narrow as nothing: an empty client rectangle.
    top->AddLook(SolidLook(0xFF00FF00, Record{0, 0, 0, -100, 0}));
    // Gives the look the weight 1. Its right edge is moved in by 100 from a width of 100, which
    // leaves a client width of 0.
    top->SetLookByIndex(0);
    RCPtr<DrawProbe> inside = DrawProbe::Make(log, "inside", {0, 0, 10, 10}, RCPtr<LControl>(top.Get()));
    RCPtr<DrawProbe> frame = DrawProbe::Make(log, "frame", {0, 0, 100, 100}, RCPtr<LControl>(top.Get()));
    // This switch is what sets the frame apart from the inside control: both lie within the top's
    // bounds, but of the two just the frame reaches the log.
    frame->SetDockedBoth(true);
    Paint(RCPtr<LControl>(top.Get()));
    EXPECT_EQ(log, (Strings{"top content", "frame content", "frame overlay", "top overlay"}));
}

// Runs one list of three entries, the middle one null, through the look operations. The steps
// build on each other: the weights left by one step are the starting point of the next, so their
// order matters.
TEST_F(ControlDrawingTest, TheLookList)
{
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 50}, nullptr);
    // The record moves each edge in by 10. On a width of 100 that gives a look part from 10 to 90,
    // the x of 10 and width of 80 checked further down.
    RCPtr<LLook> a = SolidLook(0xFFFF0000, Record{0, 10, 10, -10, -10});
    RCPtr<LLook> b = SolidLook(0xFF0000FF);
    top->AddLook(a);
    // A null look is accepted and keeps its own index, so b lands at 2 and not at 1.
    top->AddLook(nullptr);
    top->AddLook(b);
    EXPECT_EQ(a->GetSize(), (SizeL{100, 50})) << "a new look takes the control's size";
    EXPECT_EQ(top->GetLookCount(), 3u);
    // No look has a weight yet, and -1 stands for none in use.
    EXPECT_EQ(top->GetActiveLookIndex(), -1);
    EXPECT_EQ(top->GetLook(7).Get(), a.Get()) << "no weight: the first look that exists";
    EXPECT_TRUE(top->IsTransparentAt({50, 25})) << "no look with weight";

    top->invalidations.clear();
    // Sets the chosen look to weight 1 and the others to 0, with a single repaint for the whole
    // change.
    EXPECT_EQ(top->SetLookByIndex(2), 0);
    EXPECT_EQ((std::vector<float>{top->GetLookWeight(0), top->GetLookWeight(1), top->GetLookWeight(2)}),
              (std::vector<float>{0, 0, 1}));
    EXPECT_EQ(top->invalidations.size(), 1u);
    // The result is 0 with or without a change, so the count of invalidations is what tells the
    // two apart.
    EXPECT_EQ(top->SetLookByIndex(2), 0);
    EXPECT_EQ(top->invalidations.size(), 1u) << "nothing changed";
    top->SetLookWeight(2, 0.5f, false);
    // For an index outside the list the look with weight now comes before the first existing one:
    // b is returned although a stands earlier.
    EXPECT_EQ(top->GetLook(7).Get(), b.Get());
    EXPECT_EQ(top->GetLook(1).Get(), nullptr) << "an index inside the list gives its entry";

    // Two looks now hold 0.5, so the calls below can show whether the others are kept or cleared.
    top->SetLookWeight(0, 0.5f, false);
    top->invalidations.clear();
    // A null entry takes no weight. The call succeeds, the entry stays at 0 and nothing is
    // repainted.
    EXPECT_EQ(top->SetLookWeight(1, 1.5f, false), 0);
    EXPECT_EQ(top->GetLookWeight(1), 0.0f);
    EXPECT_TRUE(top->invalidations.empty());
    // With true the other looks are cleared even though the null entry itself still takes nothing,
    // so the control ends with no weighted look at all.
    EXPECT_EQ(top->SetLookWeight(1, 1.5f, true), 0);
    EXPECT_EQ((std::vector<float>{top->GetLookWeight(0), top->GetLookWeight(1), top->GetLookWeight(2)}),
              (std::vector<float>{0, 0, 0}));
    // Index 3 equals the count and is the first one past the end. Unlike the null entry at 1, it
    // is an error.
    EXPECT_EQ(top->SetLookWeight(3, 1.0f, false), E_INVALIDARG);
    // A weight that is not a number raises no error and does not get into the list: the weight
    // reads 0 afterwards, where a stored NaN would fail the comparison.
    EXPECT_EQ(top->SetLookWeight(0, std::nanf(""), false), 0);
    EXPECT_EQ(top->GetLookWeight(0), 0.0f);

    // The index is written with two digits. An empty entry still gets the ordinary form, an index
    // past the list the "Undefined" one.
    EXPECT_EQ(top->GetLookName(1), WideString(u"Look Index 01:"));
    EXPECT_EQ(top->GetLookName(3), WideString(u"Undefined Look Index 03:"));

    // Colour, transparency and the look bounds of the look in use.
    top->SetLookByIndex(0);
    // The index -1 asks for the look in use, here a.
    EXPECT_EQ(top->GetLookBounds(-1).x, 10.0);
    EXPECT_EQ(top->GetLookBounds(-1).width, 80.0);
    EXPECT_EQ(top->GetLookColor({50, 25}, -1), 0xFFFF0000u);
    // The point 2,2 lies outside the inset of 10. The colour returned there has an alpha byte of
    // 0, in line with IsTransparentAt answering true for the same point.
    EXPECT_EQ(top->GetLookColor({2, 2}, -1), 0x00FFFFFFu) << "outside every part";
    EXPECT_TRUE(top->IsTransparentAt({2, 2}));
    EXPECT_FALSE(top->IsTransparentAt({50, 25}));

    // The image overlay: taking away an image that is not there changes nothing.
    top->invalidations.clear();
    // The result 1 means that nothing changed; 0 would stand for a change.
    EXPECT_EQ(top->SetLookVisual(nullptr, kResizeStretch, 0, false), 1);
    EXPECT_TRUE(top->invalidations.empty());
    EXPECT_EQ(top->SetLookVisual(nullptr, kResizeStretch, 1, false), E_FAIL) << "an empty entry";

    // Regions: look a shows only where look b's region does not reach.
    RectRegion cut;
    cut.AddRect(RegionRect{0, 0, 50, 50});
    // Entry 1 is the null look, which cannot hold a region.
    EXPECT_EQ(top->SetLookRegion(1, cut), E_INVALIDARG);
    EXPECT_EQ(top->SetLookRegion(2, cut), 0);
    // Look a ends up with the control's 100 by 50 minus b's 0 to 50 across, which leaves 50 to
    // 100.
    EXPECT_EQ(top->CombineLookRegions(0, 2), 0);
    RegionRect bounds{};
    ASSERT_TRUE(a->GetClipRegion().GetBounds(bounds));
    EXPECT_EQ(bounds, (RegionRect{50, 0, 100, 50}));
    // Clears the regions of both looks, the computed one of a as well as the one given to b.
    top->ClearLookRegions();
    EXPECT_TRUE(a->GetClipRegion().IsEmpty());
    EXPECT_TRUE(b->GetClipRegion().IsEmpty());
}

TEST_F(ControlDrawingTest, LabelTextCutAndTheLookScaleFollowsTheControl)
{
    // The source is set for the whole process and captures a raw pointer, so it has to be taken
    // back before the fixture lets the renderer go.
    LFont::SetMeasuringRendererSource([r = renderer.Get()] { return static_cast<LMeasurementRenderer*>(r); });
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 20}, nullptr);
    RCPtr<LLook> look = SolidLook(0xFFFFFFFF, {}, true);
    top->AddLook(look);
    top->SetLookByIndex(0);
    look->SetLabelFont(ConstRCPtr<LFont>(LFont::GetFont(u"DejaVu Sans", 10, 0).Get()));
    // 92 units of room, 8 a character.
    struct Case {
        const char16_t* text;
        bool cut;
    } cases[] = {{u"", false}, {u"eleven char", false}, {u"twelve chars", true}};
    // Eleven characters need 88 of the 92 units and fit; twelve need 96 and are cut. The empty
    // text checks that nothing to draw does not count as cut.
    for (const Case& c : cases) {
        top->SetText(c.text);
        EXPECT_EQ(top->IsLabelTextCut(), c.cut) << std::u16string(c.text).size();
    }
    LFont::SetMeasuringRendererSource(nullptr);

    // The look takes the control's size and its effective scale.
    FakeWindowServices window;
    // The services are passed by plain pointer and are declared before the window, so they are
    // destroyed after it.
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    root->SetRootControl(RCPtr<LControl>(top.Get()));
    // The look was 100 by 20 when it was added. Becoming the root control makes it 100 high, and
    // the look follows without a call of its own.
    EXPECT_EQ(look->GetSize(), (SizeL{100, 100}));
    // The third factor alone is 2, and it has to arrive at the look as its scale.
    top->SetScale(1.0f, 1.0f, 2.0f);
    EXPECT_EQ(look->GetScale(), 2.0f);
    root->SetRootControl(nullptr);
}

// Follows an invalidation on its way up: each probe records the rectangle in its own coordinates,
// and the window collects the result in its dirty region.
TEST_F(ControlDrawingTest, InvalidationGrowsByOneUnitAndIsCutByClippedAncestors)
{
    FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 100}, nullptr);
    RCPtr<DrawProbe> child = DrawProbe::Make(log, "child", {20, 20, 10, 10}, RCPtr<LControl>(top.Get()));
    root->SetRootControl(RCPtr<LControl>(top.Get()));
    // Takes the region out of the window, so each call reports what became dirty since the last
    // one, and a call with an unused result serves as a reset. The zeroed bounds are what an empty
    // region reads as.
    auto dirty = [&root] {
        RectRegion region;
        root->TakeDirtyRegion(region);
        RegionRect bounds{};
        region.GetBounds(bounds);
        return bounds;
    };
    // These four numbers are x, y, width and height, while a RegionRect holds left, top, right and
    // bottom. The same area is therefore 19,19,12,12 in one form and 19,19,31,31 in the other.
    auto local = [](const RectD& r) { return std::vector<double>{r.x, r.y, r.width, r.height}; };
    // Attaching the tree to the window may have made things dirty already; the region and both
    // lists start afresh here.
    dirty();
    top->invalidations.clear();
    child->invalidations.clear();

    EXPECT_EQ(child->InvalidateBounds({0, 0, 10, 10}, true), 0);
    ASSERT_EQ(child->invalidations.size(), 1u);
    // One unit is added on each side, so 0 to 10 becomes -1 to 11. Moved by the child's position
    // of 20, that is 19 to 31 in the parent.
    EXPECT_EQ(local(child->invalidations[0]), (std::vector<double>{-1, -1, 12, 12}));
    EXPECT_EQ(local(top->invalidations.at(0)), (std::vector<double>{19, 19, 12, 12}));
    EXPECT_EQ(dirty(), (RegionRect{19, 19, 31, 31}));

    // At the parent's edge the clipped parent cuts it; an unclipped child reaches past it.
    child->SetBounds({95, 95, 10, 10});
    dirty();
    top->invalidations.clear();
    child->InvalidateBounds({0, 0, 10, 10}, true);
    // The grown rectangle runs from 94 to 106 and the parent ends at 100, which leaves 6 of the 12
    // units.
    EXPECT_EQ(local(top->invalidations.at(0)), (std::vector<double>{94, 94, 6, 6}));
    child->SetClip(false);
    // Changing the clip may invalidate by itself, and at(0) below has to be the rectangle of the
    // next call.
    top->invalidations.clear();
    child->InvalidateBounds({0, 0, 10, 10}, true);
    EXPECT_EQ(local(top->invalidations.at(0)), (std::vector<double>{94, 94, 12, 12}));

    // A hidden control reports nothing.
    child->SetVisible(false);
    // The result 1 says that nothing was reported, as opposed to 0 for a request that went
    // through.
    EXPECT_EQ(child->InvalidateBounds({0, 0, 10, 10}, true), 1);

    // Moving a control repaints where it was and where it is.
    child->SetVisible(true);
    child->SetClip(true);
    // Discards what showing the control and changing its clip made dirty, so that the region below
    // holds the move alone.
    dirty();
    child->SetBounds({10, 10, 10, 10});
    RectRegion region;
    root->TakeDirtyRegion(region);
    std::vector<RegionRect> rects;
    region.ForEach([&](const RegionRect& r) { rects.push_back(r); });
    // Sorted by left edge so that the checks do not depend on the order in which the region lists
    // its rectangles.
    std::sort(rects.begin(), rects.end(), [](const RegionRect& x, const RegionRect& y) { return x.left < y.left; });
    ASSERT_EQ(rects.size(), 2u);
    // The new place, 10 to 20, grows to 9 to 21. The old one, 95 to 105, grows to 94 to 106 and is
    // cut at the parent's 100. They stay two rectangles instead of one box around both.
    EXPECT_EQ(rects[0], (RegionRect{9, 9, 21, 21}));
    EXPECT_EQ(rects[1], (RegionRect{94, 94, 100, 100}));

    // A scroll repaints the view.
    top->SetScrollOffset({0, 5});
    EXPECT_EQ(dirty(), (RegionRect{0, 0, 100, 100}));
    // The scroll has to be back at 0 before the text step: with 5 left in, the child's rectangle
    // would lie five units higher than expected.
    top->SetScrollOffset({0, 0});

    // A new text repaints the control; the same text again does not.
    dirty();
    EXPECT_EQ(child->SetText(u"new"), S_OK);
    EXPECT_EQ(dirty(), (RegionRect{9, 9, 21, 21}));
    // The result 1 marks an unchanged text.
    EXPECT_EQ(child->SetText(u"new"), 1);
    EXPECT_EQ(dirty(), (RegionRect{0, 0, 0, 0}));
    root->SetRootControl(nullptr);
}

TEST_F(ControlDrawingTest, HidingOrDisablingMovesTheFocusAndHidingReachesTheChildren)
{
    FakeWindowServices window;
    RCPtr<LRootWindow> root = LRootWindow::Create(RCPtr<LRenderer>(renderer.Get()), &window);
    RCPtr<DrawProbe> top = DrawProbe::Make(log, "top", {0, 0, 100, 100}, nullptr);
    RCPtr<DrawProbe> a = DrawProbe::Make(log, "a", {0, 0, 10, 10}, RCPtr<LControl>(top.Get()));
    RCPtr<DrawProbe> b = DrawProbe::Make(log, "b", {20, 0, 10, 10}, RCPtr<LControl>(top.Get()));
    RCPtr<DrawProbe> inner = DrawProbe::Make(log, "inner", {0, 0, 5, 5}, RCPtr<LControl>(a.Get()));
    root->SetRootControl(RCPtr<LControl>(top.Get()));
    // Controls built in code are not focusable until they say so.
    for (DrawProbe* c : {top.Get(), a.Get(), b.Get()})
        c->SetNotFocusable(false);
    // The inner control is kept out of the focus order so that the focus can go to a, b or the top
    // and nowhere else.
    inner->SetNotFocusable(true);
    ASSERT_EQ(a->SetFocus(true), 0);
    ASSERT_TRUE(a->HasFocus());

    // SetVisible returns the state the control is in after the call: false here, true when it is
    // shown again.
    EXPECT_FALSE(a->SetVisible(false));
    EXPECT_TRUE(b->HasFocus()) << "the parent passed the focus on";
    // The inner control's own switch was not touched. It stops showing because its parent is
    // hidden, and its condition bit is updated along with the parent's.
    EXPECT_FALSE(inner->IsShowing(true));
    EXPECT_EQ(inner->GetConditions() & LControl::kConditionShowing, 0u) << "hiding reaches the children";
    EXPECT_TRUE(a->SetVisible(true));
    EXPECT_NE(inner->GetConditions() & LControl::kConditionShowing, 0u);

    // The control a was shown again just before, so it can receive the focus that b gives up.
    b->SetEnabled(false);
    EXPECT_TRUE(a->HasFocus());
    EXPECT_FALSE(b->IsEnabled(false));
    EXPECT_EQ(b->GetConditions() & LControl::kConditionEnabled, 0u);

    // Shown again under a parent that holds the focus, a control takes it.
    a->SetVisible(false);
    ASSERT_TRUE(top->HasFocus()) << "no focusable child left: the parent itself";
    // With b still disabled, a is the one child that can take the focus over from the top.
    a->SetVisible(true);
    EXPECT_TRUE(a->HasFocus());
    root->SetRootControl(nullptr);
}

} // namespace
} // namespace HY
