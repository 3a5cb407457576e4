/*
 * Turns a control's value into an overlay width, a percent text and, while estimating, a
 * remaining-time text. Initialize looks up the three child controls, each of which may be absent,
 * and loads the time words. OnValueChanged then does the work: it sizes the overlay, writes the
 * percentage and passes a rate through EstimateSeconds to SetTimeRemaining. SetEstimating records
 * the start point that this rate is measured from.
 */
#include "Device/ZIRurivarov/Controls/ProgressBar.h"

#include <climits>
#include <cmath>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/StringTable/FrameworkStringTable.h"

namespace HY {

namespace {

// Same order as Word: its enumerators index the words_ array that Initialize fills from these ids.
constexpr const char16_t* kWordIds[] = {u"HOURS_SINGULAR",   u"HOURS_PLURAL",   u"MINUTES_SINGULAR", u"MINUTES_PLURAL",
                                        u"SECONDS_SINGULAR", u"SECONDS_PLURAL", u"REMAINING"};
enum Word { kHour, kHours, kMinute, kMinutes, kSecond, kSeconds, kRemaining };

// A word from the application's strings; the framework's own table holds the defaults.
WideString ReadWord(const char16_t* id)
{
    WideString text;
    LFrameworkApp* app = LFrameworkApp::GetApplication();
    if (app != nullptr && app->applicationStrings && app->applicationStrings->GetString(id, text))
        return text;
    const RCPtr<LStringTable> framework =
        app != nullptr && app->frameworkStrings ? app->frameworkStrings : FillFrameworkStringTable();
    if (framework && framework->GetString(id, text))
        return text;
    return {};
}

} // namespace

int32_t LProgressBar::Initialize()
{
    const int32_t result = LControl::Initialize();
    handlers_ = RCPtr<LNotificationHandler<LProgressBar>>(new LNotificationHandler<LProgressBar>(this));
    activeOverlay_ = GetChild(u"activeOverlay");
    timeLabel_ = GetChild(u"timeRemainingLabel");
    percentLabel_ = GetChild(u"percentCompleteLabel");
    if (timeLabel_)
        timeLabel_->SetVisible(false);
    for (size_t i = 0; i < words_.size(); ++i)
        words_[i] = ReadWord(kWordIds[i]);
    SetValue(0.0);
    SetValueMapping(0.0, 100.0, 0);
    return result;
}

HRESULT LProgressBar::UpdateLayout()
{
    // The overlay width is in absolute pixels taken from GetWidth, so a layout pass has to compute
    // it again.
    SetNotFocusable(true);
    OnValueChanged();
    return 0;
}

void LProgressBar::OnValueChanged()
{
    // Holds a reference for the whole update. With a count of zero nobody owns the bar yet, and
    // dropping a temporary reference would destroy it.
    RCPtr<LControl> self = GetRefCount() > 0 ? RCPtr<LControl>(this) : RCPtr<LControl>();
    const double p = GetValue() * 100.0;
    if (activeOverlay_) {
        // A width of 200 and a value of 0.25 give p = 25 and n = 50 pixels.
        const double n = std::round(GetWidth() * p / 100.0);
        if (n > 0) {
            activeOverlay_->SetVisible(true);
            LLayoutDescriptor::PositionRule position;
            LLayoutDescriptor::SizeRule size;
            activeOverlay_->GetPlacement(0, position, size);
            // The placement is written only when the rounded pixel width or its reference changes.
            if (size.reference != LLayoutDescriptor::Self || size.absOffset != n) {
                size.reference = LLayoutDescriptor::Self;
                size.referenceName = WideString();
                size.relOffset = 0.0f;
                size.absOffset = n;
                activeOverlay_->SetPlacement(0, position, size);
            }
        } else {
            activeOverlay_->SetVisible(false);
        }
    }
    if (percentLabel_)
        percentLabel_->SetText(WideString::Format(u"%.0f", p));
    if (estimating_) {
        const double now = LControl::ClockSeconds();
        const double v = GetValue();
        // A value that did not rise, or came at the same clock reading, leaves the estimate.
        if (v - referenceValue_ > 0 && now - referenceTime_ > 0) {
            // The rate is the average since estimating began, not since the last reference. Going
            // from 0.2 to 0.5 in 6 seconds gives 0.05 per second, so the remaining 0.5 takes 10
            // seconds. The check above keeps the divisor positive, since referenceTime_ is never
            // before startTime_.
            const double rate = (v - startValue_) / (now - startTime_);
            if (now - referenceTime_ > 1.0) {
                referenceValue_ = v;
                referenceTime_ = now;
            }
            SetTimeRemaining(EstimateSeconds(1.0 - v, rate));
        }
        if (v >= 1.0)
            estimating_ = false;
    }
}

// The negated comparisons also catch NaN, which yields 0, while infinity or a huge quotient yields
// INT32_MAX; the cast therefore only sees values that fit.
int32_t LProgressBar::EstimateSeconds(double remaining, double rate)
{
    const double seconds = std::round(remaining / rate);
    if (!(seconds > 0))
        return 0;
    if (!(seconds < static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    return static_cast<int32_t>(seconds);
}

HRESULT LProgressBar::SetEstimating(bool on)
{
    // Repeating the current state returns 1 and keeps the running start point.
    if (on == estimating_)
        return 1;
    estimating_ = on;
    if (on) {
        startTime_ = referenceTime_ = LControl::ClockSeconds();
        startValue_ = referenceValue_ = GetValue();
    }
    return 0;
}

// Once a larger unit appears, the smaller ones follow even at zero: 3605 gives 1 hour, 0 minutes
// (plural word) and 5 seconds. Negative input counts as 0.
WideString LProgressBar::FormatTimeRemaining(int32_t seconds, const std::array<WideString, 7>& words)
{
    WideString text;
    auto part = [&text](int32_t number, const WideString& word) {
        if (!text.IsEmpty())
            text.Append(u" ");
        text.Append(WideString::Format(u"%d ", number));
        text.Append(word);
    };
    if (seconds < 0)
        seconds = 0;
    if (seconds == 0) {
        part(0, words[kSeconds]);
    } else {
        const int32_t h = seconds / 3600;
        const int32_t m = seconds % 3600 / 60;
        const int32_t s = seconds % 60;
        if (h >= 1) {
            part(h, words[h == 1 ? kHour : kHours]);
            part(m, words[m == 1 ? kMinute : kMinutes]);
        } else if (m >= 1) {
            part(m, words[m == 1 ? kMinute : kMinutes]);
        }
        part(s, words[s == 1 ? kSecond : kSeconds]);
    }
    text.Append(u" ");
    text.Append(words[kRemaining]);
    return text;
}

HRESULT LProgressBar::SetTimeRemaining(int32_t seconds)
{
    if (!timeLabel_)
        return 0;
    // The local reference keeps the label alive across both calls.
    RCPtr<LControl> label = timeLabel_;
    label->SetVisible(true);
    label->SetText(FormatTimeRemaining(seconds, words_));
    return 0;
}

NHRESULT LProgressBar::HandleNotification(const NotificationDistributorRCPtr& sender,
                                          const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LControl>(*this, handlers_, sender, notification);
}

HRESULT LProgressBar::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor, const char16_t* id)
{
    return RemoveFromOwnTable<LControl>(*this, handlers_, distributor, id);
}

} // namespace HY
