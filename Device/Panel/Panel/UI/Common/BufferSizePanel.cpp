#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Device/ZIRurivarov/ControlBase/EventParams.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Geometry.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

constexpr const char16_t* kBufferSizeChange = u"NID_BUFFER_SIZE_CHANGE";
constexpr double kBufferSizeRepeatInterval = 0.25;
constexpr double kBufferSizeFirstRepeatDelay = 0.3;

// The panel's errors carry the place its callers and logs know them by, so the function, path
// and lines are fixed texts rather than this file's own location.
constexpr std::string_view kBufferSizeInitialize = "HY::LBufferSizePanel::Initialize";
constexpr std::string_view kBufferSizePath = "Device\\Panel\\Panel\\UI\\Common\\BufferSizePanel";

std::string BufferSizeErrorText(std::string_view kind, std::string_view detail, int line)
{
    std::string text(kind);
    for (std::string_view part : {detail, kBufferSizeInitialize, kBufferSizePath}) {
        text += ExceptionDetail::kSeparator;
        text += part;
    }
    text += ExceptionDetail::kSeparator;
    text += "Line " + std::to_string(line);
    return text;
}

// The child of that name and class; a missing one raises "Null Pointer : LBufferSizePanel
// couldn't find <name>" at the line given.
template <class T>
RCPtr<T> FindBufferSizeChild(const LControl& panel, const char16_t* name, int line)
{
    RCPtr<T> child(dynamic_cast<T*>(panel.GetChild(name).Get()));
    if (!child) {
        std::string detail = "Null Pointer : LBufferSizePanel couldn't find ";
        for (const char16_t* c = name; *c != 0; ++c)
            detail += static_cast<char>(*c);
        ThrowRuntimeError(BufferSizeErrorText(ErrorKind<std::runtime_error>(), detail, line));
    }
    return child;
}

// Auto-repeat from a clear state: at the press, after 0.3 s, then every 0.25 s while held.
void SetUpBufferSizeStepButton(LButton& button)
{
    button.SetAutoRepeat(true);
    button.StopRepeating();
    button.SetRepeatInterval(kBufferSizeRepeatInterval);
    button.SetFirstRepeatDelay(kBufferSizeFirstRepeatDelay);
}

void ThrowIfBufferSizeRegistrationFailed(HRESULT result, int line)
{
    if (result < 0)
        ThrowFailedResult(BufferSizeErrorText(ErrorKind<FailedResultException>(), FormatHYRESULT(result), line));
}

// The size after `size` in a range: one step more, or twice as much, held to the maximum, so
// that neither a step nor a doubling can pass 32 bits. A range whose steps cannot grow (a step
// of 0, or doubling 0) gives `size` back.
uint32_t BufferSizeAfter(uint32_t size, bool stepMode, uint32_t step, uint32_t maximum)
{
    const uint64_t next = stepMode ? uint64_t{size} + step : uint64_t{size} * 2;
    return next >= maximum ? maximum : static_cast<uint32_t>(next);
}

// The number of positions of a range, counted no further than one past the limit; 0 when the
// steps cannot grow before they reach the maximum.
uint32_t CountBufferSizePositions(uint32_t minimum, uint32_t maximum, bool stepMode, uint32_t step, uint32_t limit)
{
    uint32_t count = 1;
    for (uint32_t v = minimum; v < maximum && count <= limit; ++count) {
        const uint32_t next = BufferSizeAfter(v, stepMode, step, maximum);
        if (next <= v)
            return 0;
        v = next;
    }
    return count;
}

WideString BufferSizeText(uint64_t size) { return WideString::Format(u"%I64u", static_cast<unsigned long long>(size)); }

} // namespace

LBufferSizePanel::LBufferSizePanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

// --- positions -------------------------------------------------------------------------------------

uint32_t LBufferSizePanel::NextSize(uint32_t size) const
{
    return BufferSizeAfter(size, stepMode_ != 0, step_, maximum_);
}

uint32_t LBufferSizePanel::SizeAtPosition(uint32_t position) const
{
    uint32_t size = minimum_;
    for (uint32_t i = 0; i < position && size < maximum_; ++i) {
        const uint32_t next = NextSize(size);
        if (next <= size)
            break;
        size = next;
    }
    return size;
}

uint32_t LBufferSizePanel::PositionOfSize(uint32_t size) const
{
    uint32_t position = 0;
    for (uint32_t v = minimum_; v < maximum_ && size > v; ++position) {
        const uint32_t next = NextSize(v);
        if (next <= v)
            break;
        v = next;
    }
    return position;
}

HRESULT LBufferSizePanel::SetBufferSizeRange(const VariantFast& range)
{
    const uint32_t oldSize = SizeAtPosition(position_);
    if (!range.IsArray() || range.GetElementCount() != 3)
        return E_INVALIDARG;
    const uint32_t minimum = static_cast<uint32_t>(range.GetAt(0).ToInt32());
    const uint32_t maximum = static_cast<uint32_t>(range.GetAt(1).ToInt32());
    const int32_t granularity = range.GetAt(2).ToInt32();
    if (granularity < -1 || minimum > maximum)
        return E_INVALIDARG;
    const bool stepMode = granularity != -1;
    const uint32_t step = stepMode ? static_cast<uint32_t>(granularity) : 0;
    const uint32_t count = CountBufferSizePositions(minimum, maximum, stepMode, step, kMaxPositionCount);
    if (count == 0 || count > kMaxPositionCount)
        return E_INVALIDARG;
    if (minimum == minimum_ && maximum == maximum_ &&
        ((granularity == -1 && stepMode_ == 0) || (stepMode && step == step_)))
        return 1;

    RCPtr<LControl> self(this);
    minimum_ = minimum;
    maximum_ = maximum;
    stepMode_ = stepMode ? 1 : 0;
    step_ = step;
    // A range of one size has nothing to step through.
    if (count == 1) {
        stepMode_ = 0;
        step_ = 0;
    }
    // The owner's change sends nothing, neither through the new items nor the new position.
    notify_ = false;
    SetPositionCount(count);
    SetPosition(PositionOfSize(oldSize));
    notify_ = true;
    return 0;
}

HRESULT LBufferSizePanel::SetBufferSize(uint32_t size)
{
    const uint32_t position = PositionOfSize(size);
    if (position == position_)
        return 1;
    RCPtr<LControl> self(this);
    notify_ = false;
    SetPosition(position);
    notify_ = true;
    return 0;
}

HRESULT LBufferSizePanel::SetPositionCount(uint32_t count)
{
    ApplyModeVisibility();
    if (stepMode_ != 0) {
        if (slider_) {
            slider_->SetStepFraction(1.0 / count);
            slider_->SetValueMapping(0.0, static_cast<double>(count - 1), 0);
        }
        return 0;
    }
    if (comboBox_) {
        comboBox_->SetItemCount(static_cast<int32_t>(count));
        for (uint32_t i = 0; i < count; ++i) {
            // The items read minimum x 2^i even past the maximum; only an item beyond 32 bits,
            // which no size can be, reads as the maximum its position stands for.
            const uint64_t doubled = i < 32 ? uint64_t{minimum_} << i : std::numeric_limits<uint64_t>::max();
            const uint64_t shown = doubled <= std::numeric_limits<uint32_t>::max() ? doubled : SizeAtPosition(i);
            comboBox_->SetItemText(static_cast<int32_t>(i), BufferSizeText(shown));
        }
    }
    return 0;
}

void LBufferSizePanel::ApplyModeVisibility()
{
    const bool stepMode = stepMode_ != 0;
    const RCPtr<LControl> powerOfTwoChildren[] = {RCPtr<LControl>(comboBox_.Get()),
                                                  RCPtr<LControl>(powerOfTwoCaption_.Get())};
    const RCPtr<LControl> stepChildren[] = {RCPtr<LControl>(slider_.Get()), RCPtr<LControl>(incButton_.Get()),
                                            RCPtr<LControl>(decButton_.Get()), RCPtr<LControl>(valueLabel_.Get()),
                                            RCPtr<LControl>(stepCaption_.Get())};
    for (const RCPtr<LControl>& child : powerOfTwoChildren) {
        if (child)
            child->SetVisible(!stepMode);
    }
    for (const RCPtr<LControl>& child : stepChildren) {
        if (child)
            child->SetVisible(stepMode);
    }
}

HRESULT LBufferSizePanel::SetPosition(uint32_t position)
{
    RCPtr<LControl> self(this);
    // Beyond the last position the size is held at the maximum, whose position is the last.
    const uint32_t p = PositionOfSize(SizeAtPosition(position));
    position_ = p;
    // The slider's value is the position; while its thumb is dragged the slider holds it back.
    if (slider_)
        slider_->SetValue(slider_->ValueToNormalized(static_cast<double>(p)));
    if (valueLabel_)
        valueLabel_->SetText(shown_ ? BufferSizeText(SizeAtPosition(p)) : WideString());
    if (comboBox_ && !(slider_ && slider_->IsDragging()))
        comboBox_->SetSelectedIndex(shown_ ? static_cast<int32_t>(p) : -1);
    return 0;
}

void LBufferSizePanel::SetSizeShown(bool shown)
{
    if (shown == shown_)
        return;
    shown_ = shown;
    RCPtr<LControl> self(this);
    notify_ = false;
    SetPosition(position_);
    notify_ = true;
}

HRESULT LBufferSizePanel::PostBufferSizeChange(uint32_t size)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kBufferSizeChange,
                          ConstRCPtr<LRefCountedObject>(LHolder<long>::Create(static_cast<long>(size)).Get()));
    if (!notification)
        return E_FAIL;
    return SendNotification(notification);
}

// --- handlers --------------------------------------------------------------------------------------

NHRESULT LBufferSizePanel::OnComboSelectionChange(const NotificationDistributorRCPtr& sender,
                                                  const ConstNotificationRCPtr&)
{
    if (!comboBox_ || sender.Get() != static_cast<LNotificationDistributor*>(comboBox_.Get()))
        return 1;
    const int32_t selected = comboBox_->GetSelectedIndex();
    if (selected < 0)
        return 1;
    RCPtr<LControl> self(this);
    SetPosition(static_cast<uint32_t>(selected));
    if (notify_)
        PostBufferSizeChange(SizeAtPosition(position_));
    return 1;
}

NHRESULT LBufferSizePanel::OnStepButton(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    if (stepMode_ == 0)
        return 1;
    RCPtr<LControl> self(this);
    // The size leaves through the slider: its value changes, and its notification sends it.
    if (incButton_ && sender.Get() == static_cast<LNotificationDistributor*>(incButton_.Get()))
        SetPosition(position_ + 1);
    else if (decButton_ && sender.Get() == static_cast<LNotificationDistributor*>(decButton_.Get()) && position_ != 0)
        SetPosition(position_ - 1);
    return 1;
}

NHRESULT LBufferSizePanel::OnSliderValueChange(const NotificationDistributorRCPtr& sender,
                                               const ConstNotificationRCPtr& n)
{
    // The slider is the user's only in step mode. In power-of-two mode it is hidden, and its value
    // follows the combo box's choice, which has already sent the size.
    if (stepMode_ == 0 || !slider_ || sender.Get() != static_cast<LNotificationDistributor*>(slider_.Get()) || !n)
        return 1;
    const auto* value = dynamic_cast<const LValueParam*>(n->GetParameter().Get());
    if (value == nullptr)
        return 1;
    RCPtr<LControl> self(this);
    const int32_t rounded = RoundToInt32(value->value);
    const uint32_t p = rounded > 0 ? static_cast<uint32_t>(rounded) : 0;
    SetPosition(p);
    // While the thumb is dragged the value label follows it; the size goes when it is let go.
    if (!slider_->IsDragging() && notify_)
        PostBufferSizeChange(SizeAtPosition(p));
    return 1;
}

// --- LControl ----------------------------------------------------------------------------------------

NHRESULT LBufferSizePanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                              const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LBufferSizePanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

HRESULT LBufferSizePanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    comboBox_ = nullptr;
    slider_ = nullptr;
    incButton_ = nullptr;
    decButton_ = nullptr;
    valueLabel_ = nullptr;
    stepCaption_ = nullptr;
    powerOfTwoCaption_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

int32_t LBufferSizePanel::Initialize()
{
    RCPtr<LControl> self(this);
    const int32_t result = LPanel::Initialize();
    bool complete = false;
    if (result >= 0) {
        handlers_ = RCPtr<LNotificationHandler<LBufferSizePanel>>(new LNotificationHandler<LBufferSizePanel>(this));
        try {
            comboBox_ = FindBufferSizeChild<LComboBox>(*this, u"comboBoxBuffer", 41);
            valueLabel_ = FindBufferSizeChild<LLabel>(*this, u"labelValue", 44);
            powerOfTwoCaption_ = FindBufferSizeChild<LLabel>(*this, u"labelBufferSize", 47);
            stepCaption_ = FindBufferSizeChild<LLabel>(*this, u"labelBufferSizePow2", 50);
            incButton_ = FindBufferSizeChild<LButton>(*this, u"buttonInc", 53);
            SetUpBufferSizeStepButton(*incButton_);
            decButton_ = FindBufferSizeChild<LButton>(*this, u"buttonDec", 58);
            SetUpBufferSizeStepButton(*decButton_);
            slider_ = FindBufferSizeChild<LSlider>(*this, u"slider", 63);
            slider_->SetApplyPendingOnRelease(true);
            slider_->SetAnnounceOnRelease(true);
            slider_->SetSquareLawTrack(true);
            complete = true;
        } catch (const std::runtime_error&) {
            // A skin without one of the parts: the panel shows what it found, without handlers.
        }
    }
    if (complete) {
        // A registration that fails leaves Initialize as "Failed Result".
        const auto listen = [this](auto handler, LControl& sender, const char16_t* id, int line) {
            ThrowIfBufferSizeRegistrationFailed(
                handlers_->RegisterForNotification(handler, NotificationDistributorRCPtr(&sender), id), line);
        };
        listen(&LBufferSizePanel::OnComboSelectionChange, *comboBox_, u"NID_SELECTION_CHANGE", 68);
        listen(&LBufferSizePanel::OnStepButton, *incButton_, u"NID_BUTTON_AUTOREPEAT", 69);
        listen(&LBufferSizePanel::OnStepButton, *decButton_, u"NID_BUTTON_AUTOREPEAT", 70);
        listen(&LBufferSizePanel::OnSliderValueChange, *slider_, u"NID_VALUE_CHANGE", 71);
    }
    ShowEmptyRange();
    return result;
}

void LBufferSizePanel::ShowEmptyRange()
{
    // Until the owner passes a range: one position, the size 0, in power-of-two mode (the step is
    // left as it was).
    minimum_ = 0;
    maximum_ = 0;
    stepMode_ = 0;
    SetPositionCount(1);
    notify_ = false;
    SetPosition(0);
    notify_ = true;
}

HRESULT LBufferSizePanel::UpdateLayout()
{
    ApplyModeVisibility();
    return 0;
}

} // namespace HY
