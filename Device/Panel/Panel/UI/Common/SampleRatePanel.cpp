/*
 * Keeps a rate list, a selected index and a current rate, and mirrors them into whichever of the
 * combo box and the rate buttons the skin supplies. The owner's calls write this state first and
 * the controls after it. A user's choice goes the other way, as a notification only, and nothing
 * stored here changes until the owner calls back. A flag marks the panel's own changes to the
 * combo box, so that they are not sent out as choices. Initialize has to find the children first,
 * since there is nothing to show a rate in without them.
 */
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"

#include <stdexcept>
#include <string>

#include "Device/ZIRurivarov/Application/FrameworkApp.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"
#include "Platform/Ui/Window/WindowSystem.h"

namespace HY {

namespace {

constexpr const char16_t* kSampleRateComboName = u"comboBoxSampleRate";
constexpr const char16_t* kSampleRateChangeId = u"NID_SAMPLE_RATE_CHANGE";

// The rate buttons: child name and the line their registration errors name, in the order of
// LSampleRatePanel::kButtonRates.
struct SampleRateButtonRow {
    const char16_t* name;
    int line;
};
// The row number ties this table to kButtonRates: row 2 is "button44100" here and 44100.0 there.
// An entry out of place would send and enable the wrong rate, and a missing one would still
// compile, with a null name.
constexpr SampleRateButtonRow kSampleRateButtonRows[LSampleRatePanel::kRateButtonCount] = {
    {u"button8000", 45},  {u"button22050", 52}, {u"button44100", 59},  {u"button48000", 66},
    {u"button88200", 73}, {u"button96000", 80}, {u"button176400", 87}, {u"button192000", 94},
};
constexpr int kSampleRateComboLine = 38;

// A failed registration is reported with the function, path and line that this panel's errors
// have always named (logs and callers match the text), not with this file's own place.
void ThrowIfSampleRateRegistrationFailed(HRESULT code, int line)
{
    // Positive codes count as success too, so only a negative one throws.
    if (code >= 0)
        return;
    std::string text(ErrorKind<FailedResultException>());
    for (const std::string& part : {FormatHYRESULT(code), std::string("HY::LSampleRatePanel::Initialize"),
                                    std::string("Device\\Panel\\Panel\\UI\\Common\\SampleRatePanel")}) {
        text += ExceptionDetail::kSeparator;
        text += part;
    }
    text += ExceptionDetail::kSeparator;
    text += "Line " + std::to_string(line);
    ThrowFailedResult(text);
}

// The combo box's text of a rate: whole hertz, no decimals (48000.0 is "48000").
WideString SampleRateText(double rate) { return WideString(rate, 0); }

// Sets a flag for a scope and restores what it held before.
class SampleRateUpdatingScope {
public:
    explicit SampleRateUpdatingScope(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    // Restoring the earlier value, not false, keeps the flag set when a scope nested in another
    // one ends first.
    ~SampleRateUpdatingScope() { flag_ = previous_; }
    SampleRateUpdatingScope(const SampleRateUpdatingScope&) = delete;
    SampleRateUpdatingScope& operator=(const SampleRateUpdatingScope&) = delete;

private:
    bool& flag_;
    bool previous_;
};

} // namespace

LSampleRatePanel::LSampleRatePanel(const RCPtr<LControl>& parent, const WideString& name) : LPanel(parent, name) {}

// --- operations of the owner ---------------------------------------------------------------------

HRESULT LSampleRatePanel::SetSampleRates(const IArray<double>& rates, uint32_t index, bool enabled)
{
    const uint32_t count = rates.GetCount();
    if (count == 0 || index >= count)
        return E_INVALIDARG;
    if (!comboBox_ && !HasRateButton())
        return E_NOTIMPL;
    // Holds the panel through the calls below: the message box in UpdateRateButtons runs the
    // message loop, where the last outside reference may go.
    RCPtr<LControl> self(this);

    // The comparison needs the old list, so it comes before Assign. Different counts settle it at
    // once, which also keeps GetAt within both lists. Rates are compared exactly, and a mere
    // change of order counts as a new list.
    bool listChanged = count != rates_.GetCount();
    for (uint32_t i = 0; i < count && !listChanged; ++i)
        listChanged = rates.GetAt(i) != rates_.GetAt(i);
    rates_.Assign(rates);
    const bool selectionChanged = listChanged || index != selectedIndex_;
    selectedIndex_ = index;
    // Kept so that OnSkinApplied can apply it again to the controls without asking the owner.
    choiceEnabled_ = enabled;
    // While the panel follows the device's rate, the rate the device reported stays.
    if (!showDeviceRate_ || currentRate_ == 0.0)
        currentRate_ = rates_.GetAt(index);

    if (const RCPtr<LComboBox> combo = comboBox_) {
        // The combo box announces selections the panel makes itself too; they are not the user's.
        const SampleRateUpdatingScope updating(updating_);
        // An unchanged list keeps its items. For a new one the selection is cleared before the
        // items go, so that it does not point at an entry that is no longer there.
        if (listChanged) {
            if (RCPtr<LListBox> list(combo->GetListBox()); list) {
                combo->SetSelectedIndex(-1);
                list->RemoveAllItems();
            }
            combo->SetItemCount(static_cast<int32_t>(count));
            for (uint32_t i = 0; i < count; ++i)
                combo->SetItemText(static_cast<int32_t>(i), SampleRateText(rates_.GetAt(i)));
        }
        // Index and text can differ on purpose. With the device's rate followed and 48000
        // reported, a list of 44100 and 96000 with index 1 selects the entry 96000 but shows
        // "48000". The text is therefore set after the selection.
        if (selectionChanged) {
            combo->SetSelectedIndex(static_cast<int32_t>(index));
            combo->SetText(SampleRateText(currentRate_));
        }
        // A single rate leaves nothing to choose.
        combo->SetEnabled(enabled && count > 1);
    }
    // Runs even when list and index are the same, because the enabled state may have changed.
    if (HasRateButton())
        UpdateRateButtons(!enabled);
    // Both flags are locals, so the result describes this call even if the message loop let in
    // another one that changed the members.
    return listChanged || selectionChanged ? 0 : 1;
}

HRESULT LSampleRatePanel::SetSampleRate(double rate)
{
    currentRate_ = rate;
    if (!comboBox_ && !HasRateButton())
        return E_NOTIMPL;
    // Without a list the rate is only stored; the first SetSampleRates then finds it non-zero and
    // shows it.
    if (showDeviceRate_ && rates_.GetCount() != 0 && comboBox_)
        ShowRateInCombo(rate);
    return 0;
}

void LSampleRatePanel::SetShowDeviceRate(bool show)
{
    // Rate buttons always show the selected entry.
    if (show && !HasRateButton()) {
        showDeviceRate_ = true;
        return;
    }
    showDeviceRate_ = false;
    // Also covers the time before a list arrives, when the index 0 is not below the count 0.
    if (selectedIndex_ < rates_.GetCount()) {
        currentRate_ = rates_.GetAt(selectedIndex_);
        if (comboBox_)
            ShowRateInCombo(currentRate_);
    }
}

void LSampleRatePanel::ShowRateInCombo(double rate)
{
    // Callers check that there is a combo box; it is not tested again here.
    const RCPtr<LComboBox> combo = comboBox_;
    const SampleRateUpdatingScope updating(updating_);
    combo->SetText(SampleRateText(rate));
}

bool LSampleRatePanel::HasRateButton() const
{
    for (const RCPtr<LButton>& button : rateButtons_) {
        if (button)
            return true;
    }
    return false;
}

void LSampleRatePanel::OnSkinApplied()
{
    LPanel::OnSkinApplied();
    if (rates_.GetCount() == 0)
        return;
    RCPtr<LControl> self(this);
    if (comboBox_)
        comboBox_->SetEnabled(choiceEnabled_ && rates_.GetCount() > 1);
    // Without reporting, a skin change neither opens a message box nor moves the focus.
    UpdateRateButtons(!choiceEnabled_, false);
}

void LSampleRatePanel::UpdateRateButtons(bool restrict, bool report)
{
    if (!HasRateButton())
        return;
    RCPtr<LControl> self(this);
    // Starting with all buttons disabled means that rates absent from the list need no step of
    // their own. With 44100 and 96000 listed, index 1 selected and the choice restricted, only
    // "button96000" ends up enabled, and it is turned on.
    for (const RCPtr<LButton>& button : rateButtons_) {
        if (button)
            button->SetEnabled(false);
    }
    // A copy: the modal message below runs the message loop, in which the owner may hand over
    // another list.
    Array<double> rates;
    rates.Assign(rates_);
    // Copied together with the list, so that the index still belongs to it after a message box.
    const uint32_t selected = selectedIndex_;
    for (uint32_t i = 0; i < rates.GetCount(); ++i) {
        const double rate = rates.GetAt(i);
        uint32_t row = 0;
        // Looks for an exact match: 96000.0 stops at row 5, while 32000.0 runs to 8, which means
        // no row.
        while (row < kRateButtonCount && kButtonRates[row] != rate)
            ++row;
        if (row == kRateButtonCount)
            continue; // a rate no skin has a button for: neither a button nor a message
        const RCPtr<LButton> button = rateButtons_[row];
        if (!button) {
            if (report)
                ShowUnsupportedRate(rate);
            continue;
        }
        button->SetEnabled(!restrict || i == selected);
        if (i == selected) {
            button->SetOn(true);
            // Focus moves only within the panel; if it is elsewhere in the window, an update must
            // not take it away.
            if (report && HasOrContainsFocus())
                button->SetFocus(true);
        }
    }
}

void LSampleRatePanel::ShowUnsupportedRate(double rate)
{
    const WideString caption = GetString(u"SAMPLE_RATE_NOT_SUPPORTED_TITLE");
    const WideString rateText(rate, -1); // "%Lf": six decimals, 88200.000000
    const WideString text = GetString(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_1") + WideString(u" ") + rateText +
                            WideString(u" ") + GetString(u"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2");
    // Without an application object the message is dropped and the button update goes on.
    if (LFrameworkApp* application = LFrameworkApp::GetApplication())
        application->ShowMessageBox(text, caption, Platform::Ui::MB_ICONERROR);
}

// --- notifications -------------------------------------------------------------------------------

NHRESULT LSampleRatePanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                              const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LSampleRatePanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                    const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

void LSampleRatePanel::SendSampleRateChange(double rate)
{
    ConstNotificationRCPtr notification;
    LNotification::Create(notification, kSampleRateChangeId,
                          ConstRCPtr<LRefCountedObject>(LHolder<double>::Create(rate).Get()));
    // Nothing is sent if the notification could not be created.
    if (notification)
        SendNotification(notification);
}

NHRESULT LSampleRatePanel::OnComboSelectionChange(const NotificationDistributorRCPtr& sender,
                                                  const ConstNotificationRCPtr&)
{
    // Drops notifications from other senders and those raised while the panel itself changes the
    // combo box; without the flag, a list from the owner could come back to it as a user's choice.
    if (!comboBox_ || sender.Get() != static_cast<const LNotificationDistributor*>(comboBox_.Get()) || updating_)
        return 1;
    // The combo box may be chosen from before the list arrived, or hold items of its own: only
    // an entry of the rate list is a rate.
    const int32_t index = comboBox_->GetSelectedIndex();
    if (index < 0 || static_cast<uint32_t>(index) >= rates_.GetCount())
        return 1;
    SendSampleRateChange(rates_.GetAt(static_cast<uint32_t>(index)));
    return 1;
}

NHRESULT LSampleRatePanel::OnRateButtonClick(const NotificationDistributorRCPtr& sender, const ConstNotificationRCPtr&)
{
    for (uint32_t row = 0; row < kRateButtonCount; ++row) {
        const RCPtr<LButton>& button = rateButtons_[row];
        if (button && sender.Get() == static_cast<const LNotificationDistributor*>(button.Get())) {
            // The rate comes from the fixed table, not from the driver's list: a click on row 3
            // sends 48000.0.
            SendSampleRateChange(kButtonRates[row]);
            break;
        }
    }
    return 1;
}

// --- creation ------------------------------------------------------------------------------------

int32_t LSampleRatePanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0)
        return result;
    handlers_ = RCPtr<LNotificationHandler<LSampleRatePanel>>(new LNotificationHandler<LSampleRatePanel>(this));
    if (!handlers_)
        return result;
    try {
        // The cast gives null for a child of another type, which is then treated like a missing
        // one.
        comboBox_ = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(GetChild(kSampleRateComboName).Get()));
        if (comboBox_) {
            ThrowIfSampleRateRegistrationFailed(
                handlers_->RegisterForNotification(&LSampleRatePanel::OnComboSelectionChange,
                                                   NotificationDistributorRCPtr(comboBox_.Get()), u"NID_SELECTION_CHANGE"),
                kSampleRateComboLine);
        }
        for (uint32_t row = 0; row < kRateButtonCount; ++row) {
            // Stored before the registration, so a button whose registration fails stays in the
            // array.
            rateButtons_[row] = RCPtr<LButton>(dynamic_cast<LButton*>(GetChild(kSampleRateButtonRows[row].name).Get()));
            const RCPtr<LButton>& button = rateButtons_[row];
            if (!button)
                continue;
            // A radio button that turns on turns its radio siblings off.
            button->SetIsRadio(true);
            ThrowIfSampleRateRegistrationFailed(handlers_->RegisterForNotification(&LSampleRatePanel::OnRateButtonClick,
                                                                         NotificationDistributorRCPtr(button.Get()),
                                                                         u"NID_LEFT_CLICK"),
                                      kSampleRateButtonRows[row].line);
        }
    } catch (const Exception<std::runtime_error>&) {
        // What was found before the failure is kept: if row 3 fails, rows 0 to 3 are set and rows
        // 4 to 7 were never looked up.
        return result;
    }
    return 0;
}

HRESULT LSampleRatePanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    comboBox_ = nullptr;
    for (RCPtr<LButton>& button : rateButtons_)
        button = nullptr;
    // With the list empty, a late OnSkinApplied stops after the base call; with the controls gone,
    // SetSampleRates refuses even a valid list.
    rates_.Clear();
    return LPanel::ReleaseInternalReferences();
}

} // namespace HY
