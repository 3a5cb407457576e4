/*
 * Feeds the values a device reports into child controls and turns the user's edits there into
 * parameter writes. Reports enter through SetParamValueLocal, which picks the child or label by
 * the parameter's index in the block; edits arrive as notifications at the three On... handlers
 * and leave through WriteParam. Initialize must find the children and register the handlers first,
 * and ReleaseInternalReferences undoes both, so the methods in between test their pointers. The
 * enabled state of the rate panel depends on two things kept here, the attached flag and the type
 * of the selected clock source, and both SelectClockSource and SetDeviceAttached work it out.
 */
#include "Device/Panel/Panel/UI/Common/DriverStandardPropertiesPanel.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "Device/DeviceControl/GeneratedCode/Engine/Inc/Device.h"
#include "Device/DeviceControl/GeneratedCode/Engine/Inc/RootModuleEngine.h"
#include "Device/Panel/Panel/UI/Common/BufferSizePanel.h"
#include "Device/Panel/Panel/UI/Common/MainControl.h"
#include "Device/Panel/Panel/UI/Common/SampleRatePanel.h"
#include "Device/Panel/Panel/UI/PanelApplication.h"
#include "Device/ZIRurivarov/Controls/ComboBox.h"
#include "Device/ZIRurivarov/Controls/Label.h"
#include "Device/ZIRurivarov/Controls/ListBox.h"
#include "Device/ZIRurivarov/Controls/OwnHandlerTable.h"
#include "Device/ZIRurivarov/Utilities/Storage/Exception.h"
#include "Device/ZIRurivarov/Utilities/Storage/Holder.h"

namespace HY {

namespace {

// The offset is the same constant that WriteParam adds to the main control's first ID, so incoming
// and outgoing IDs of the block rest on one value.
const LeafModuleTraits kTraits{"HY::LDriverStandardPropertiesPanel", kDriverStandardPropertiesOffset};

// The names ending in CHANGE come in from the child controls. The one ending in CHANGED goes the
// other way: this panel sends it when the device reports a rate.
constexpr const char16_t* kBufferSizeChange = u"NID_BUFFER_SIZE_CHANGE";
constexpr const char16_t* kSampleRateChange = u"NID_SAMPLE_RATE_CHANGE";
constexpr const char16_t* kSampleRateChanged = u"NID_SAMPLE_RATE_CHANGED";
constexpr const char16_t* kSelectionChange = u"NID_SELECTION_CHANGE";

// The clock-source types the panel can name, and the string of each.
struct ClockSourceName {
    DeviceValue::ClockSourceType type;
    const char16_t* stringID;
};
// Several codes may share a string, so a type leads to one name but a name does not lead back to
// one type. The panel therefore keeps the type codes themselves in clockSourceTypes_ and never
// derives them from the item text.
constexpr ClockSourceName kClockSourceNames[] = {
    {0, u"CLOCK_SOURCE_INTERNAL"},
    {0x73706466, u"CLOCK_SOURCE_SPDIF"},     // "spdf"
    {0x7370646F, u"CLOCK_SOURCE_SPDIF"},     // "spdo"
    {0x76697274, u"CLOCK_SOURCE_WORDCLOCK"}, // "virt"
    {0x61647439, u"CLOCK_SOURCE_ADAT"},      // "adt9"
    {0x6164746F, u"CLOCK_SOURCE_ADAT"},      // "adto"
    {0x61736275, u"CLOCK_SOURCE_AES"},       // "asbu"
};

// Returns null for a type outside the table; SetClockSources takes that as the end of the usable
// list and fails.
const char16_t* ClockSourceStringID(DeviceValue::ClockSourceType type)
{
    for (const ClockSourceName& name : kClockSourceNames)
        if (name.type == type)
            return name.stringID;
    return nullptr;
}

// The callers pass 32-bit integers or the sum of two of them. A double holds each of these
// exactly, so printing with no decimals loses nothing.
WideString WholeNumberText(double value)
{
    return WideString::Format(u"%.*Lf", 0, value);
}

// Sets a flag for a scope and puts its old state back.
class FlagScope {
public:
    // The old state is kept instead of assuming false because scopes nest: SetParamValueLocal
    // holds one while SelectClockSource opens another on the same flag. The inner one ends by
    // putting back true, and the outer scope stays in force.
    explicit FlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

} // namespace

// The child pointers are still null here and are filled by Initialize. A value that arrives
// earlier is kept in the pending members or passes the null tests without effect.
LDriverStandardPropertiesPanel::LDriverStandardPropertiesPanel(const RCPtr<LControl>& parent, const WideString& name)
    : LPanel(parent, name), IDriverStandardProperties(kParamCount, kTraits)
{
}

LDriverStandardPropertiesPanel::~LDriverStandardPropertiesPanel() = default;

void LDriverStandardPropertiesPanel::BuildDefault(VariantFast& out, int32_t)
{
    // The panel shows what the device reports; it keeps no values of its own.
    out.Clear();
}

// The cast gives null both for a child that does not exist and for one that is not a label, so
// FindChildren treats the two cases alike.
RCPtr<LLabel> LDriverStandardPropertiesPanel::FindLabel(const LControl& parent, const char16_t* name)
{
    return RCPtr<LLabel>(dynamic_cast<LLabel*>(parent.GetChild(name).Get()));
}

// The order is base set-up, handler table, children, registrations, then the detached state. The
// registrations need the child pointers as senders, and SetDeviceAttached needs them to disable
// the controls. A missing child ends the set-up early but still returns the base's success, so the
// panel exists without reacting to its children.
int32_t LDriverStandardPropertiesPanel::Initialize()
{
    const int32_t result = LPanel::Initialize();
    if (result < 0) {
        HideLatencyLabels();
        return result;
    }
    handlers_ = RCPtr<LNotificationHandler<LDriverStandardPropertiesPanel>>(
        new LNotificationHandler<LDriverStandardPropertiesPanel>(this));
    if (!handlers_) {
        HideLatencyLabels();
        return E_FAIL;
    }
    // Only the search is inside the try. Pointers stored before the missing child stay set, so the
    // panel can go on with some children present and others null.
    try {
        FindChildren();
    } catch (const std::runtime_error&) {
        // The panel has no handlers then.
        HideLatencyLabels();
        return result;
    }
    // A failed registration is a "Failed Result", which leaves Initialize.
    ThrowIfFailed(handlers_->RegisterForNotification(&LDriverStandardPropertiesPanel::OnBufferSizeChange,
                                                     NotificationDistributorRCPtr(bufferSizePanel_.Get()),
                                                     kBufferSizeChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LDriverStandardPropertiesPanel::OnSampleRateChange,
                                                     NotificationDistributorRCPtr(sampleRatePanel_.Get()),
                                                     kSampleRateChange));
    ThrowIfFailed(handlers_->RegisterForNotification(&LDriverStandardPropertiesPanel::OnClockSourceSelection,
                                                     NotificationDistributorRCPtr(clockSourceCombo_.Get()),
                                                     kSelectionChange));
    // Hiding changes only the visibility. The SetDeviceAttached call that follows still writes 0
    // into the three value labels.
    HideLatencyLabels();
    // No device until one is reported (without the device-control library, never).
    SetDeviceAttached(false);
    return 0;
}

// Stops at the first child that is missing or of the wrong type by throwing std::runtime_error,
// which Initialize catches. If labelInputLatency is missing, for example, labelInputLatencyLabel
// has already been stored and HideLatencyLabels can still hide it, while the members after it stay
// null.
void LDriverStandardPropertiesPanel::FindChildren()
{
    clockSourceCombo_ = RCPtr<LComboBox>(dynamic_cast<LComboBox*>(GetChild(u"comboBoxClockSource").Get()));
    if (!clockSourceCombo_)
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find comboBoxClockSource"});
    bufferSizePanel_ = RCPtr<LBufferSizePanel>(dynamic_cast<LBufferSizePanel*>(GetChild(u"panelBufferSize").Get()));
    if (!bufferSizePanel_)
        ThrowError<std::runtime_error>({"Null Pointer : LDriverStandardPropertiesPanel couldn't find panelBufferSize"});
    sampleRatePanel_ = RCPtr<LSampleRatePanel>(dynamic_cast<LSampleRatePanel*>(GetChild(u"panelSampleRate").Get()));
    if (!sampleRatePanel_)
        ThrowError<std::runtime_error>({"Null Pointer : LDriverStandardPropertiesPanel couldn't find panelSampleRate"});
    // The single equals sign is intended: the label is stored in the member and the stored pointer
    // is then tested.
    if (!(bufferInfo_ = FindLabel(*this, u"labelBufferInfo")))
        ThrowError<std::runtime_error>({"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelBufferInfo"});
    if (!(clockExternalAbsent_ = FindLabel(*this, u"labelClockExternalAbsent")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelClockExternalAbsent"});
    if (!(clockRateMismatch_ = FindLabel(*this, u"labelClockRateMismatch")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelClockRateMismatch"});
    if (!(inputLatencyLabel_ = FindLabel(*this, u"labelInputLatencyLabel")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelInputLatencyLabel"});
    if (!(inputLatency_ = FindLabel(*this, u"labelInputLatency")))
        ThrowError<std::runtime_error>({"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelInputLatency"});
    if (!(outputLatencyLabel_ = FindLabel(*this, u"labelOutputLatencyLabel")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelOutputLatencyLabel"});
    if (!(outputLatency_ = FindLabel(*this, u"labelOutputLatency")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelOutputLatency"});
    if (!(roundTripLatencyLabel_ = FindLabel(*this, u"labelRoundTripLatencyLabel")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelRoundTripLatencyLabel"});
    if (!(roundTripLatency_ = FindLabel(*this, u"labelRoundTripLatency")))
        ThrowError<std::runtime_error>(
            {"Null Pointer : LDriverStandardPropertiesPanel couldn't find labelRoundTripLatency"});
}

// Runs on every way out of Initialize before the registrations, even when no child has been looked
// up yet, hence the null test for each label. The loop goes over addresses, so no references are
// taken.
void LDriverStandardPropertiesPanel::HideLatencyLabels()
{
    for (const RCPtr<LLabel>* label : {&inputLatencyLabel_, &inputLatency_, &outputLatencyLabel_, &outputLatency_,
                                       &roundTripLatencyLabel_, &roundTripLatency_})
        if (*label)
            (*label)->SetVisible(false);
}

HRESULT LDriverStandardPropertiesPanel::UpdateLayout()
{
    // The clock status is the block's parameter 6: known only once the device view has given
    // the module its IDs (the first layout comes before that).
    if (paramIDsSet_) {
        if (const RCPtr<LApplication>& application = LApplication::GetCurrent())
            if (const RCPtr<LRootModuleEngine>& engine = application->GetEngine()) {
                VariantFast status;
                // Asks the engine for the value it holds instead of waiting for the next report.
                // An empty answer leaves both clock labels as they are.
                engine->GetParamValue(ParamDescriptor{GetFirstParamID() + kClockStatus, VariantFast()}, status);
                if (!status.IsEmpty())
                    SetClockStatus(status.ToInt32());
            }
    }
    if (bufferInfo_)
        bufferInfo_->SetVisible(true);
    return 0;
}

NHRESULT LDriverStandardPropertiesPanel::HandleNotification(const NotificationDistributorRCPtr& sender,
                                                            const ConstNotificationRCPtr& notification)
{
    return HandleThroughOwnTable<LPanel>(*this, handlers_, sender, notification);
}

HRESULT LDriverStandardPropertiesPanel::RemoveNotificationHandler(const NotificationDistributorRCPtr& distributor,
                                                                  const char16_t* id)
{
    return RemoveFromOwnTable<LPanel>(*this, handlers_, distributor, id);
}

// Drops the handler table first and calls the base last. From then on the child pointers are null,
// and a value or notification that still arrives fails the null tests instead of reaching a
// released control.
HRESULT LDriverStandardPropertiesPanel::ReleaseInternalReferences()
{
    handlers_ = nullptr;
    clockSourceCombo_ = nullptr;
    for (RCPtr<LLabel>* label : {&bufferInfo_, &clockExternalAbsent_, &clockRateMismatch_, &inputLatencyLabel_,
                                 &inputLatency_, &outputLatencyLabel_, &outputLatency_, &roundTripLatencyLabel_,
                                 &roundTripLatency_})
        *label = nullptr;
    sampleRatePanel_ = nullptr;
    bufferSizePanel_ = nullptr;
    return LPanel::ReleaseInternalReferences();
}

void LDriverStandardPropertiesPanel::SetFirstParamID(LParameterizedModule* parent, int32_t first, int32_t flags)
{
    IDriverStandardProperties::SetFirstParamID(parent, first, flags);
    // Set after the base call because UpdateLayout takes the flag to mean that GetFirstParamID()
    // can be used.
    paramIDsSet_ = true;
}

int32_t LDriverStandardPropertiesPanel::SetParamValueLocal(const ParamDescriptor& descriptor, const VariantFast& value,
                                                           bool)
{
    // Turns the global ID into an index of the block. With a first ID of 100, ID 104 gives 4, the
    // clock source, while 107 gives 7, which equals kParamCount and throws.
    const int32_t index = descriptor.id - GetFirstParamID();
    if (index < 0 || index >= kParamCount)
        ThrowError<std::logic_error>();
    // What the panel changes while it applies a report is the device's state, not the user's
    // choice: the selection notifications it causes write nothing back.
    const FlagScope applying(applyingClockSource_);
    switch (index) {
    case kBufferSize:
        // A size that comes before the range is only stored, and the first accepted range applies
        // it. After that, sizes go straight to the panel.
        if (bufferSizeRangeReceived_) {
            if (bufferSizePanel_)
                bufferSizePanel_->SetBufferSize(static_cast<uint32_t>(value.ToInt32()));
        } else {
            pendingBufferSize_ = value.ToInt32();
        }
        // Until the rate panel knows a rate, the labels are left alone; the first reported rate
        // updates them in its own case.
        if (sampleRatePanel_ && sampleRatePanel_->GetSampleRate() != 0.0)
            UpdateLatencyLabels();
        break;
    case kBufferSizeRange: {
        // A range the panel refuses leaves bufferSizeRangeReceived_ as it was. If it was still
        // false, sizes go on being stored until a range is accepted.
        if (!bufferSizePanel_ || bufferSizePanel_->SetBufferSizeRange(value) < 0)
            break;
        // Only the first accepted range replays the stored size. Suppose 256 came before the range
        // and 512 after it: a second range must not bring 256 back. A stored 0 means that no size
        // is waiting.
        if (!bufferSizeRangeReceived_ && pendingBufferSize_ > 0)
            bufferSizePanel_->SetBufferSize(static_cast<uint32_t>(pendingBufferSize_));
        bufferSizeRangeReceived_ = true;
        break;
    }
    case kSampleRate: {
        const double rate = value.ToDouble();
        if (sampleRatePanel_)
            sampleRatePanel_->SetSampleRate(rate);
        UpdateLatencyLabels();
        // Passes the reported rate on to those who listen to this panel. It goes out after the
        // rate panel and the latency labels were updated, so a listener finds both already
        // following the new rate.
        ConstRCPtr<LNotification> changed;
        LNotification::Create(changed, kSampleRateChanged, LHolder<double>::Create(rate));
        if (changed)
            SendNotification(changed);
        break;
    }
    case kSampleRateList:
        SetSampleRateList(value);
        break;
    case kClockSource:
        // Kept whatever the order: a source reported before the list that holds it (the
        // start-up list has one entry) is shown when that list arrives.
        reportedClockSource_ = value.ToInt32();
        SelectClockSource(reportedClockSource_);
        break;
    case kClockSourceList: {
        // After a failed list the reported source is not selected and clockSourceListReceived_ is
        // not set, although the combo box may already hold some of the new items.
        // SetDeviceAttached uses that flag to decide whether the selected type counts.
        if (SetClockSources(value) < 0)
            break;
        if (reportedClockSource_ >= 0)
            SelectClockSource(reportedClockSource_);
        clockSourceListReceived_ = true;
        break;
    }
    case kClockStatus:
        SetClockStatus(value.ToInt32());
        break;
    default:
        break;
    }
    return 0;
}

// The list starts with two indices, the current one and the locked one, and the rates follow. {1,
// -1, 44100, 48000, 96000} has five elements and so three rates; -1 locks nothing, and index 1
// (48000) is passed with true. With 2 in second place, index 2 (96000) is passed with false. A
// list of two elements or fewer holds no rates and changes nothing.
void LDriverStandardPropertiesPanel::SetSampleRateList(const VariantFast& list)
{
    const uint32_t count = list.GetElementCount();
    if (count <= 2 || !sampleRatePanel_)
        return;
    Array<double> rates;
    rates.SetCount(count - 2);
    for (uint32_t i = 2; i < count; ++i)
        rates.GetAt(i - 2) = list.GetAt(i).ToDouble();
    const int32_t current = list.GetAt(0).ToInt32();
    const int32_t locked = list.GetAt(1).ToInt32();
    // The cast makes one comparison cover both ends: -1 becomes 4294967295, which is never below
    // the number of rates, so a negative index counts as not locked.
    if (static_cast<uint32_t>(locked) < rates.GetCount())
        sampleRatePanel_->SetSampleRates(rates, static_cast<uint32_t>(locked), false);
    else
        sampleRatePanel_->SetSampleRates(rates, static_cast<uint32_t>(current), true);
}

// Fills the combo box and clockSourceTypes_ in step, so that an item, its type and the index the
// device reports all share one number. With four entries of which the third has an unknown type,
// the box has four items, the first two get text and a type, and the result is E_FAIL.
HRESULT LDriverStandardPropertiesPanel::SetClockSources(const VariantFast& list)
{
    if (!clockSourceCombo_)
        return E_FAIL;
    const uint32_t count = list.GetElementCount();
    clockSourceCombo_->SetItemCount(static_cast<int32_t>(count));
    // The old types go before anything can fail; otherwise items of the new list could be paired
    // with types of the old one.
    clockSourceTypes_.SetCount(0);
    std::vector<DeviceValue::ClockSourceInstance> sources(count);
    for (uint32_t i = 0; i < count; ++i) {
        const VariantFast entry = list.GetAt(i);
        // An entry that is not a (type, value) pair names no clock.
        if (!entry.IsArray() || entry.GetElementCount() < 2) {
            // Cuts the list before the bad entry instead of giving up at once: the entries already
            // read are still named below, and the shorter size then makes the method return
            // E_FAIL.
            sources.resize(i);
            break;
        }
        sources[i].index = i;
        sources[i].type = static_cast<DeviceValue::ClockSourceType>(entry.GetAt(0).ToInt32());
        sources[i].value = entry.GetAt(1).ToInt32();
    }
    for (const DeviceValue::ClockSourceInstance& source : sources) {
        const char16_t* stringID = ClockSourceStringID(source.type);
        if (stringID == nullptr)
            return E_FAIL;
        clockSourceCombo_->SetItemText(static_cast<int32_t>(source.index), GetString(stringID));
        clockSourceTypes_.Add(source.type);
    }
    return sources.size() == count ? 0 : E_FAIL;
}

// Does nothing for an index outside the box's items, which is what happens while the list has not
// arrived. The caller keeps the index in reportedClockSource_ and tries again after the list.
void LDriverStandardPropertiesPanel::SelectClockSource(int32_t index)
{
    if (!clockSourceCombo_)
        return;
    const LListBox* list = clockSourceCombo_->GetListBox();
    if (list == nullptr || index < 0 || static_cast<uint32_t>(index) >= list->GetItemCount())
        return;
    {
        // A reported source is shown, never written back as a choice of the user.
        const FlagScope applying(applyingClockSource_);
        clockSourceCombo_->SetSelectedIndex(index);
    }
    // A list that ended at a type without a name leaves items without a type: the sample-rate
    // panel then keeps the state it has.
    if (static_cast<uint32_t>(index) >= clockSourceTypes_.GetCount() || !sampleRatePanel_)
        return;
    // Any type other than 0 is an external clock. The rate panel then shows the device's rate and
    // takes no input. With type 0 the user may choose the rate again, but only while a device is
    // attached, which is the same condition SetDeviceAttached applies.
    if (clockSourceTypes_.GetAt(static_cast<uint32_t>(index)) != 0) {
        sampleRatePanel_->SetShowDeviceRate(true);
        sampleRatePanel_->SetEnabled(false);
    } else {
        sampleRatePanel_->SetShowDeviceRate(false);
        sampleRatePanel_->SetEnabled(deviceAttached_);
    }
}

void LDriverStandardPropertiesPanel::OnSkinApplied()
{
    LPanel::OnSkinApplied();
    RCPtr<LControl> self(this);
    // Passing the stored state in again changes nothing about the attachment; it only repeats the
    // enabling, the size display and the latency texts on the newly skinned children.
    SetDeviceAttached(deviceAttached_);
}

void LDriverStandardPropertiesPanel::SetDeviceAttached(bool attached)
{
    // Stored before the rest because UpdateLatencyLabels, called at the end, reads it: when
    // detached it does not ask the engine and shows 0 in all three labels.
    deviceAttached_ = attached;
    // Nothing that writes to the device takes input while it is gone: a choice made then would
    // be shown and never applied. The rate also waits for the internal clock.
    bool internalClock = true;
    // Until a full clock list was accepted, the clock counts as internal and the attachment alone
    // decides about the rate panel. The same holds when nothing is selected (-1) or the selected
    // item has no recorded type.
    if (clockSourceListReceived_ && clockSourceCombo_) {
        const int32_t selected = clockSourceCombo_->GetSelectedIndex();
        if (selected >= 0 && static_cast<uint32_t>(selected) < clockSourceTypes_.GetCount())
            internalClock = clockSourceTypes_.GetAt(static_cast<uint32_t>(selected)) == 0;
    }
    if (sampleRatePanel_)
        sampleRatePanel_->SetEnabled(internalClock && attached);
    if (bufferSizePanel_) {
        bufferSizePanel_->SetEnabled(attached);
        // No size before the unit said one; once it has, its last one stays shown while it is gone.
        everAttached_ = everAttached_ || attached;
        bufferSizePanel_->SetSizeShown(everAttached_);
    }
    if (clockSourceCombo_)
        clockSourceCombo_->SetEnabled(attached);
    UpdateLatencyLabels();
}

// At most one of the two warnings is visible, since each known status sets both labels.
void LDriverStandardPropertiesPanel::SetClockStatus(int32_t status)
{
    bool absent = false;
    bool mismatch = false;
    switch (status) {
    case 0:
        absent = true;
        break;
    case 1:
        break;
    case 2:
        mismatch = true;
        break;
    default:
        // Returns instead of breaking: going on with both flags false would hide a warning that is
        // still valid.
        return;
    }
    if (clockExternalAbsent_)
        clockExternalAbsent_->SetVisible(absent);
    if (clockRateMismatch_)
        clockRateMismatch_->SetVisible(mismatch);
}

// Input and output stay 0 when there is no device, no engine, a failed read or a value that is not
// exactly 8 bytes, so the labels then show 0 rather than old numbers.
void LDriverStandardPropertiesPanel::UpdateLatencyLabels()
{
    int32_t input = 0;
    int32_t output = 0;
    if (deviceAttached_) {
        const RCPtr<LApplication>& application = LApplication::GetCurrent();
        const RCPtr<LRootModuleEngine> engine = application ? application->GetEngine() : nullptr;
        VariantFast latencies;
        if (engine && engine->GetParamValue(ParamDescriptor{kLatencyParamID, VariantFast()}, latencies) >= 0 &&
            latencies.GetType() == VariantKind::Bytes) {
            uint32_t size = 0;
            const void* bytes = latencies.GetData(size);
            if (bytes != nullptr && size == 8) {
                // Copied with memcpy because the byte buffer need not be aligned for an int32_t.
                // On a little-endian machine 80 00 00 00 C0 00 00 00 gives 128 and 192, and a
                // round trip of 320.
                std::memcpy(&input, bytes, 4);
                std::memcpy(&output, static_cast<const uint8_t*>(bytes) + 4, 4);
            }
        }
    }
    if (inputLatency_)
        inputLatency_->SetText(WholeNumberText(input));
    if (outputLatency_)
        outputLatency_->SetText(WholeNumberText(output));
    // Added as doubles, because the sum of two large 32-bit values could overflow an int32_t.
    if (roundTripLatency_)
        roundTripLatency_->SetText(WholeNumberText(static_cast<double>(input) + static_cast<double>(output)));
}

// Builds the global ID from the main control's first ID, the block's offset and the index, and
// lets the main control pass the value to the engine. If the top-level control is not an
// LMainControl, the choice is dropped.
void LDriverStandardPropertiesPanel::WriteParam(int32_t index, const VariantFast& value)
{
    const RCPtr<LMainControl> main(dynamic_cast<LMainControl*>(GetTopLevelControl().Get()));
    if (!main)
        return;
    main->SendParamValue(
        ParamDescriptor{main->IRootModule::GetFirstParamID() + kDriverStandardPropertiesOffset + index, VariantFast()},
        value, 0);
}

// Takes the size only from the buffer-size panel and only as an LHolder<long>; any other sender or
// payload is ignored, and the result is 1 either way. There is no test for a report in progress
// here, because LMainControl::SendParamValue drops a write to the parameter it is applying.
NHRESULT LDriverStandardPropertiesPanel::OnBufferSizeChange(const NotificationDistributorRCPtr& sender,
                                                            const ConstNotificationRCPtr& notification)
{
    if (bufferSizePanel_ && sender.Get() == static_cast<LNotificationDistributor*>(bufferSizePanel_.Get()))
        if (const auto* size = dynamic_cast<const LHolder<long>*>(notification->GetParameter().Get()))
            WriteParam(kBufferSize, VariantFast(static_cast<int32_t>(size->Get())));
    return 1;
}

// Works like OnBufferSizeChange, but the payload must be an LHolder<double>, and the rate stays a
// double all the way to the engine.
NHRESULT LDriverStandardPropertiesPanel::OnSampleRateChange(const NotificationDistributorRCPtr& sender,
                                                            const ConstNotificationRCPtr& notification)
{
    if (sampleRatePanel_ && sender.Get() == static_cast<LNotificationDistributor*>(sampleRatePanel_.Get()))
        if (const auto* rate = dynamic_cast<const LHolder<double>*>(notification->GetParameter().Get())) {
            VariantFast value;
            value.Set(rate->Get());
            WriteParam(kSampleRate, value);
        }
    return 1;
}

// Writes the item's index, not its type code. The index is also the entry's place in the device's
// list, because SetClockSources fills the items in list order.
NHRESULT LDriverStandardPropertiesPanel::OnClockSourceSelection(const NotificationDistributorRCPtr&,
                                                                const ConstNotificationRCPtr&)
{
    // Only the user's choice is written; a reported source being shown is not one.
    if (!applyingClockSource_ && clockSourceCombo_)
        WriteParam(kClockSource, VariantFast(clockSourceCombo_->GetSelectedIndex()));
    return 1;
}

} // namespace HY
