// LControl: creation from a control descriptor and the application of a descriptor to a living
// control (a skin change), the creation of children, deferred children, Initialize and the create
// parameters the base class reads.
#include "Device/ZIRurivarov/ControlBase/Control.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Application/RootWindow.h"
#include "Device/ZIRurivarov/ControlBase/ControlFactory.h"
#include "Device/ZIRurivarov/Utilities/Storage/DecimalText.h"

namespace HY {

namespace {

constexpr double kWindowPointLimit = 4503599627370496.0; // 2^52

constexpr const char16_t* kDeferCreate = u"DEFER_CREATE";
constexpr const char16_t* kInitialValue = u"INITIAL_VALUE";
constexpr const char16_t* kNotFocusable = u"NOT_FOCUSABLE";
constexpr const char16_t* kUseParentToolTip = u"USE_PARENT_TOOLTIP";
constexpr const char16_t* kWantsTab = u"WANTS_TAB";

// The standard wide-text to floating-point conversion, in the C locale: text that is no number
// gives 0.
double ParseInitialValue(const WideString& text)
{
    return ReadFloatingText(std::u16string_view(text.GetBuffer(), text.GetLength()));
}

// "NOT_FOCUSABLE" when given, else a negative tab stop.
void ApplyNotFocusable(LControl& control, const LCreateParamTable* params, auto setNotFocusable)
{
    WideString value;
    if (params != nullptr && params->GetValue(kNotFocusable, value))
        setNotFocusable(LControl::IsTrueFlag(value));
    else
        setNotFocusable(control.GetLayout().tabStop < 0);
}

// How deep a tree of controls may grow: far deeper than any skin nests its controls, and shallow
// enough that a skin that holds itself stops long before memory or the stack run out.
constexpr uint32_t kMaxControlDepth = 64;

// Whether a child from sub may be built under parent: no deeper than the bound, and holding no
// sub-control list that the parent or one of its ancestors holds (a skin that contains itself,
// directly or through the skins of further classes, would build without end). Says on stderr
// why not.
bool MayBuildChild(const LControl& parent, const LControlDescriptor& sub)
{
    const LSkinDescriptor* skin = sub.GetSkinDescriptor().Get();
    const LControlDescriptorList* list = skin != nullptr && skin->GetSubControlCount() != 0 ? skin->GetSubControls().Get() : nullptr;
    uint32_t depth = 0;
    const char* reason = nullptr;
    for (const LControl* ancestor = &parent; ancestor != nullptr && reason == nullptr; ancestor = ancestor->GetParent()) {
        if (++depth >= kMaxControlDepth) {
            reason = "the controls nest deeper than the limit";
        } else if (list != nullptr && ancestor->GetDescriptor()) {
            const LSkinDescriptor* worn = ancestor->GetDescriptor()->GetSkinDescriptor().Get();
            if (worn != nullptr && worn->GetSubControls().Get() == list)
                reason = "its skin contains itself";
        }
    }
    if (reason == nullptr)
        return true;
    const NarrowString name = sub.GetName().ToNarrow();
    const NarrowString className = sub.GetClassName().ToNarrow();
    std::fprintf(stderr, "Control \"%s\" of class \"%s\" not built: %s.\n", name.GetBuffer(), className.GetBuffer(),
                 reason);
    return false;
}

} // namespace

bool LControl::IsTrueFlag(const WideString& text) { return text.ToLower().Trim() == u"true"; }

bool LControl::IsDeferredCreate(const LControlDescriptor& sub)
{
    WideString value;
    return sub.GetCreateParams() && sub.GetCreateParams()->GetValue(kDeferCreate, value) && IsTrueFlag(value);
}

bool LControl::NeedsSortAfterCreate(const RCPtr<LControl>& parent, const LControlDescriptor& descriptor)
{
    if (!parent || parent->children_.GetCount() == 0 || !descriptor.GetLayout())
        return false;
    const LControl& last = *parent->children_[parent->children_.GetCount() - 1];
    if (!last.descriptor_ || !last.descriptor_->GetLayout())
        return false;
    return descriptor.GetLayout()->lOrder < last.descriptor_->GetLayout()->lOrder;
}

void LControl::RunCreationSequence(const RCPtr<LControlDescriptor>& descriptor, LRootWindow* root, bool sortParent)
{
    // Stored directly: SetRootWindow's side effects belong to a living control.
    rootWindow_ = root;
    InitStringTable(descriptor);
    ApplyDescriptor(descriptor);
    if (sortParent && parent_ != nullptr)
        parent_->children_.Sort();
    CreateChildren(descriptor);
    Initialize();
    UpdateLayout();
    created_ = true;
}

void LControl::InitStringTable(const RCPtr<LControlDescriptor>& descriptor)
{
    const RCPtr<LStringTable>& source = descriptor ? descriptor->GetStringTable() : RCPtr<LStringTable>();
    if (!source)
        return;
    stringTable_ = RCPtr<LStringTable>(new LStringTable(source->GetEntries()));
    stringTable_->currentLanguage = source->currentLanguage;
    stringTable_->secondLanguage = LStringTable::kEnglish;
}

HRESULT LControl::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor)
{
    if (!descriptor)
        return E_INVALIDARG;
    // 1. A living control keeps its visibility and enabled state through their setters below.
    bool visible = true;
    bool enabled = true;
    if (created_) {
        visible = GetLayout().visible;
        enabled = GetLayout().enabled;
        SetClip(true);
    }

    // 2, 3, 10. The control never shares its layout with the descriptor; taking the copy also
    // sets the layout flags and the parent's unclipped count.
    descriptor_ = descriptor;
    SetLayoutDescriptor(descriptor->GetLayout());

    // 4. A top-level control is shown and may move its window.
    if (rootWindow_ != nullptr && parent_ == nullptr) {
        EnsureLayout().visible = true;
        visible = true;
        if (created_) {
            const RectL client = rootWindow_->GetClientRect();
            RectD rect{std::clamp(static_cast<double>(client.x), -kWindowPointLimit, kWindowPointLimit),
                       std::clamp(static_cast<double>(client.y), -kWindowPointLimit, kWindowPointLimit), bounds_.width,
                       bounds_.height};
            if (QueryWindowRect(rect) == 1) {
                const PointL origin = PointD{rect.x, rect.y}.Round();
                const PointL size = PointD{rect.width, rect.height}.Round();
                rootWindow_->SetWindowRect({origin.x, origin.y, size.x, size.y});
            }
            LLayoutDescriptor& layout = EnsureLayout();
            std::array<LLayoutDescriptor::PositionRule, 2> position = layout.position;
            std::array<LLayoutDescriptor::SizeRule, 2> size = layout.size;
            const double offsets[2][2] = {{rect.x, rect.width}, {rect.y, rect.height}};
            for (int axis = 0; axis < 2; ++axis) {
                position[axis].relOffset = 0;
                position[axis].absOffset = offsets[axis][0];
                size[axis].relOffset = 0;
                size[axis].absOffset = offsets[axis][1];
            }
            SetPlacements(position[0], size[0], position[1], size[1]);
        }
    }

    // 5. Showing, hiding, enabling take their normal course on a living control.
    if (created_) {
        LLayoutDescriptor& layout = EnsureLayout();
        if (layout.visible != visible) {
            const bool shown = layout.visible;
            layout.visible = visible;
            SetVisible(shown);
        }
        if (layout.enabled != enabled) {
            const bool on = layout.enabled;
            layout.enabled = enabled;
            SetEnabled(on);
        }
        ApplyNotFocusable(*this, descriptor->GetCreateParams().Get(), [this](bool n) { SetNotFocusable(n); });
    }

    // 6-8. Text overflow, looks and the font request.
    const LFontDescriptor* font = descriptor->GetFont().Get();
    // A mode the font leaves unset is the control's own default, clip: a skin that says nothing
    // must not make a one-line field grow to the height its text would take wrapped.
    const auto mode = [font](int32_t LFontDescriptor::*field) {
        const int32_t set = font != nullptr ? font->*field : LFontDescriptor::kOverflowUnset;
        return set == LFontDescriptor::kOverflowUnset ? static_cast<int32_t>(LFontDescriptor::kOverflowClip) : set;
    };
    const int32_t xOverflow = mode(&LFontDescriptor::xOverflow);
    SetTextOverflow(0, xOverflow);
    SetTextOverflow(1, mode(&LFontDescriptor::yOverflow));
    // A skin change keeps the weights of the looks that are still there.
    const std::vector<float> previousWeights = std::move(lookWeights_);
    looks_.Clear();
    lookWeights_.clear();
    if (const RCPtr<LSkinDescriptor>& skin = descriptor->GetSkinDescriptor(); skin && skin->GetLookList()) {
        const LLookDescriptorList& looks = *skin->GetLookList();
        for (uint32_t i = 0; i < looks.GetCount(); ++i) {
            const RCPtr<LLookDescriptor>& entry = looks.GetAt(i);
            AddLook(entry ? LLook::Create(entry, xOverflow == LFontDescriptor::kOverflowWrap) : RCPtr<LLook>());
        }
    }
    for (size_t i = 0; i < previousWeights.size() && i < lookWeights_.size(); ++i)
        lookWeights_[i] = previousWeights[i];
    fontRequest_.inheritsFromParent = descriptor->GetFontInheritsFromParent();
    if (font != nullptr) {
        fontRequest_.family = font->family;
        fontRequest_.size = font->size;
        fontRequest_.style = font->style;
        fontRequest_.sizeIsRelative = font->sizeIsRelative;
    }
    SetInheritFont(fontRequest_.inheritsFromParent);
    if (font != nullptr || fontRequest_.inheritsFromParent)
        SetFont(fontRequest_.family, fontRequest_.size, fontRequest_.style, fontRequest_.sizeIsRelative);

    // 9. The first application takes the label; a re-application keeps the text but makes the
    // looks take it anew. The text itself does not change, nor the title of a window whose
    // root control this is (a root control without text leaves the window its own title).
    if (!created_) {
        WideString label;
        if (stringTable_ && stringTable_->GetString(u"LABEL", label))
            SetTextInternal(label, false);
    } else {
        GiveLooksText();
    }

    // 11, 12. The children leave; the old ones are kept aside to be matched by name.
    const bool hadFocus = created_ && HasOrContainsFocus();
    RCPtrArray<LControl> old;
    for (uint32_t i = 0; i < children_.GetCount(); ++i)
        old.Add(children_[i]);
    children_.RemoveAll();
    if (hadFocus)
        SetFocus(true);
    bounds_ = RectD{};
    RecalculateBounds();

    if (created_) {
        // 13. Children of the new skin reuse the old child of the same name.
        reapplying_ = true;
        const uint32_t subCount = descriptor->GetSubControlCount();
        for (uint32_t i = 0; i < subCount; ++i) {
            const RCPtr<LControlDescriptor> sub = descriptor->GetSubControl(i);
            RCPtr<LControl> match;
            for (uint32_t k = 0; k < old.GetCount(); ++k) {
                if (old.GetAt(k)->GetName() == sub->GetName()) {
                    old.RemoveItem(k, match);
                    break;
                }
            }
            CreateChildFromTemplate(match, sub);
        }
        for (uint32_t k = 0; k < old.GetCount(); ++k)
            CreateChildFromTemplate(old.GetAt(k), nullptr);
        old.Clear();
        reapplying_ = false;
        if (children_.GetCount() != 0)
            RecalculateBounds();
    } else {
        // 14. Children come later, from the creator.
        if (GetLookCount() != 0)
            SetLookByIndex(0);
    }

    // 15. A living control lays itself out again; a top-level one fills its window.
    if (created_) {
        UpdateLayout();
        children_.MarkChanged();
        if (rootWindow_ != nullptr && parent_ == nullptr) {
            SetPlacementsToFillWindow();
            RecalculateBounds();
            rootWindow_->InvalidateRect(RectL{0, 0, static_cast<int32_t>(bounds_.width), static_cast<int32_t>(bounds_.height)});
        }
        // 16. The state code set comes back, here and, where the change started, above.
        RCPtr<LControl> self(this);
        OnSkinApplied();
        if (parent_ == nullptr || !parent_->IsReapplying())
            for (RCPtr<LControl> ancestor(parent_); ancestor; ancestor = RCPtr<LControl>(ancestor->GetParent()))
                ancestor->OnSkinApplied();
    }
    return S_OK;
}

void LControl::SetPlacementsToFillWindow()
{
    LLayoutDescriptor& layout = EnsureLayout();
    std::array<LLayoutDescriptor::PositionRule, 2> position = layout.position;
    std::array<LLayoutDescriptor::SizeRule, 2> size = layout.size;
    for (int axis = 0; axis < 2; ++axis) {
        position[axis].reference = LLayoutDescriptor::Client;
        position[axis].anchor = 0;
        position[axis].relOffset = 0;
        position[axis].absOffset = 0;
        size[axis].reference = LLayoutDescriptor::SizeClient;
        size[axis].relOffset = 1.0f;
        size[axis].absOffset = 0;
    }
    SetPlacements(position[0], size[0], position[1], size[1]);
}

int32_t LControl::CreateChildren(const RCPtr<LControlDescriptor>& descriptor)
{
    children_.RemoveAll();
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (factory && descriptor) {
        const RCPtr<LControl> self(this);
        for (uint32_t i = 0; i < descriptor->GetSubControlCount(); ++i) {
            const RCPtr<LControlDescriptor> sub = descriptor->GetSubControl(i);
            if (IsDeferredCreate(*sub) || !MayBuildChild(*this, *sub))
                continue;
            // The child attaches itself; the factory's reference goes at once.
            RCPtr<LControl> child;
            factory->CreateControl(child, sub, self);
        }
    }
    RecalculateBounds();
    return 0;
}

RCPtr<LControl> LControl::GetOrCreateChild(const WideString& name)
{
    if (LControl* child = children_.FindByName(name))
        return RCPtr<LControl>(child);
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (factory && descriptor_) {
        const RCPtr<LControl> self(this);
        for (uint32_t i = 0; i < descriptor_->GetSubControlCount(); ++i) {
            const RCPtr<LControlDescriptor> sub = descriptor_->GetSubControl(i);
            if (sub->GetName() == name && MayBuildChild(*this, *sub)) {
                RCPtr<LControl> child;
                factory->CreateControl(child, sub, self);
            }
        }
    }
    LControl* created = children_.FindByName(name);
    return created != nullptr ? RCPtr<LControl>(created) : RCPtr<LControl>();
}

HRESULT LControl::CreateChildFromTemplate(const RCPtr<LControl>& existing, const RCPtr<LControlDescriptor>& descriptor)
{
    if (existing) {
        if (!descriptor)
            return 1;
        if (!MayBuildChild(*this, *descriptor))
            return E_FAIL;
        const int32_t result = existing->SetParent(RCPtr<LControl>(this));
        if (result >= 0)
            existing->ApplyDescriptor(descriptor);
        return result;
    }
    if (!descriptor || !MayBuildChild(*this, *descriptor))
        return E_FAIL;
    const RCPtr<LControlFactory> factory = LControlFactory::GetApplicationFactory();
    if (factory) {
        RCPtr<LControl> child;
        factory->CreateControl(child, descriptor, RCPtr<LControl>(this));
    }
    return S_OK;
}

int32_t LControl::Initialize()
{
    // A fresh handler table, replacing any earlier one.
    handlers_ = RCPtr<LNotificationHandler<LControl>>(new LNotificationHandler<LControl>(this));
    ApplyCreateParams();
    if (!stringTable_)
        return 0;
    WideString toolTip;
    if (stringTable_->GetString(u"TOOLTIP", toolTip))
        SetToolTipText(toolTip);
    // The local hot keys register on the handler table made above: one made earlier would be
    // replaced, and its registrations lost with it.
    LoadKeyBindings(stringTable_.Get());
    return 0;
}

void LControl::ApplyCreateParams()
{
    const LCreateParamTable* params = descriptor_ ? descriptor_->GetCreateParams().Get() : nullptr;
    if (params == nullptr) {
        SetNotFocusable(GetLayout().tabStop < 0);
        return;
    }
    WideString value;
    if (params->GetValue(kInitialValue, value))
        SetValue(ParseInitialValue(value));
    ApplyNotFocusable(*this, params, [this](bool n) { SetNotFocusable(n); });
    if (params->GetValue(kUseParentToolTip, value))
        SetToolTipFromParent(IsTrueFlag(value));
    if (params->GetValue(kWantsTab, value))
        SetWantsTab(IsTrueFlag(value));
}

} // namespace HY
