// Speed of the notification system's hot paths, each timed in the same run as
// the standard facility it stands in for: interning a literal against an
// unordered_map lookup, a pooled notification against make_shared, a send to
// n clients against a loop over std::functions, and a burst of posts with its
// drain against a std::deque.
#include <benchmark/benchmark.h>

#include "Benchmarks/Common/AlternatingBaseline.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Device/ZIRurivarov/Notification/Notification.h"
#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"
#include "Device/ZIRurivarov/Notification/NotificationQueue.h"

namespace {

using namespace HY;
using BenchCommon::Against;

// The panel's identifiers, so that the registry is as large as the panel's.
const char16_t* const kPanelIDs[] = {
    u"NID_APP_EDITS_EXPORTED", u"NID_APP_EXIT_REQ", u"NID_BUFFER_SIZE_CHANGE", u"NID_BUTTON_AUTOREPEAT",
    u"NID_CAPTURE_CONDITION_CHANGE", u"NID_CLEAR_FIFO_PANEL_REQ", u"NID_CLEAR_SELECTION_FIFO_PANEL_REQ",
    u"NID_CLIENT_EXTENT_CHANGE", u"NID_CLIPLIGHT_UNLATCHED", u"NID_CONDITION_CHANGE",
    u"NID_CONTAINS_FOCUS_CONDITION_CHANGE", u"NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED",
    u"NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ", u"NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ",
    u"NID_COPY_FROM_LOOK_REQ", u"NID_COPY_SELECTION_FIFO_PANEL_REQ", u"NID_COPY_TEXT_DESCRIPTOR_REQ",
    u"NID_COPY_TO_LOOK_REQ", u"NID_DEVICE_CONNECTION_STATE_CHANGE", u"NID_DIALOG_CLOSED", u"NID_DIALOG_CLOSING",
    u"NID_DROPDOWN_OPENING", u"NID_EDIT_COPY_REQ", u"NID_EDIT_CUT_REQ", u"NID_EDIT_DELETE_REQ",
    u"NID_EDIT_PASTE_REQ", u"NID_ENABLED_CONDITION_CHANGE", u"NID_GRAPH_POINT_MOVED",
    u"NID_HAS_FOCUS_CONDITION_CHANGE", u"NID_HOVER_CONDITION_CHANGE", u"NID_IDLE", u"NID_INSERT_LOOK_REQ",
    u"NID_ITEMS_CLEARED", u"NID_ITEM_ACTIVATED", u"NID_ITEM_CHECKBOX_CLICKED", u"NID_ITEM_CHECK_CHANGE",
    u"NID_ITEM_CONTROL_CREATED", u"NID_ITEM_DOUBLE_CLICKED", u"NID_ITEM_EDITED", u"NID_ITEM_HOVER_CONDITION_CHANGE",
    u"NID_ITEM_LEFT_DRAG_CONDITION_CHANGE", u"NID_ITEM_RIGHT_CLICK", u"NID_LEFT_CLICK",
    u"NID_LEFT_DRAG_CONDITION_CHANGE", u"NID_MENU_FILE_EXPORT", u"NID_MENU_GOTO_CHILD", u"NID_MENU_GOTO_CONTROL",
    u"NID_MENU_GOTO_PARENT", u"NID_MENU_GOTO_STRING_TABLE_EDITOR", u"NID_MENU_IMPORT_STRING_TABLES",
    u"NID_MIDDLE_CLICK", u"NID_MIDDLE_DRAG_CONDITION_CHANGE", u"NID_MOUSE_DOWN", u"NID_MOUSE_MOVE",
    u"NID_MOUSE_UP", u"NID_OPEN_APP_EDITOR_REQ", u"NID_PARAM_MODULE_CHANGE_REQ", u"NID_PARAM_MODULE_STATE_CHANGE",
    u"NID_REMOTE_DEVICE_LIST_CHANGE", u"NID_REMOVE_LOOK_REQ", u"NID_RENAME_COMPONENT", u"NID_RIGHT_CLICK",
    u"NID_RIGHT_DRAG_CONDITION_CHANGE", u"NID_SAMPLE_RATE_CHANGE", u"NID_SAMPLE_RATE_CHANGED",
    u"NID_SCROLL_OFFSET_CHANGE", u"NID_SELECTION_CHANGE", u"NID_SELECT_ALL_FIFO_PANEL_REQ", u"NID_SET_STATUS_TEXT",
    u"NID_SIBLING_KEY", u"NID_SIMULATE_CLICK", u"NID_TAB_BECOMING_UNSELECTED", u"NID_TAB_BUTTON_CLICKED",
    u"NID_TAB_SELECTED", u"NID_TEXTBOX_TEXT_CHANGE", u"NID_TEXTBOX_VALIDATED", u"NID_TEXTBOX_VALIDATING",
    u"NID_VALUE_CHANGE", u"NID_VALUE_CHANGE_CAPTURE", u"NID_VALUE_CHANGE_KEY_DOWN", u"NID_VALUE_CHANGE_KEY_UP",
    u"NID_VISIBLITY_CONDITION_CHANGE"};

// The initialiser is a lambda so that the loop runs during static initialisation, before any
// benchmark is timed; the value itself carries nothing.
const bool kPanelIDsInterned = [] {
    for (const char16_t* text : kPanelIDs)
        LNotification::InternID(text);
    return true;
}();

// A literal that is not yet an identifier but matches one: the text path.
void InternExistingLiteral(benchmark::State& state)
{
    // The copy gives the text an address of its own, different from that of the literal in
    // kPanelIDs, so a comparison of pointers alone cannot match it.
    const std::u16string literal = u"NID_VALUE_CHANGE";
    // The keys are views of the literals in kPanelIDs, which live as long as the program, so the
    // map owns no text.
    std::unordered_map<std::u16string_view, const char16_t*> map;
    for (const char16_t* text : kPanelIDs)
        map.emplace(text, text);
    // Both sides start from a bare null-terminated pointer: the baseline builds its view inside
    // the timed part and so pays for finding the length too. The result of find is dereferenced
    // unchecked, which holds only while the literal is one of kPanelIDs.
    Against(
        state, [&] { benchmark::DoNotOptimize(LNotification::InternID(literal.c_str())); },
        [&] { benchmark::DoNotOptimize(map.find(std::u16string_view(literal.c_str()))->second); });
}
// Manual time makes the library report the time handed to it instead of the loop's own, which
// would take in both sides of the comparison.
BENCHMARK(InternExistingLiteral)->UseManualTime();

class Payload : public virtual LRefCountedObject {};
// What the shared_ptr baselines allocate. They set only the id; the empty parameter still has to
// be initialised and destroyed with each object.
struct PlainNotification {
    const char16_t* id = nullptr;
    std::shared_ptr<int> parameter;
    bool posted = false;
};

// Times a whole life of a notification, from creation to release, on both sides.
void PooledNotificationCreateRelease(benchmark::State& state)
{
    // The switch is static, so it outlasts this function; it is turned off again after the timing
    // so that the benchmarks that follow do not run with it on.
    LNotification::SetPoolingEnabled(true);
    // Interned ahead of the timing, so that neither side pays for the lookup.
    const NotificationID id = LNotification::InternID(u"NID_MOUSE_MOVE");
    Against(
        state,
        [&] {
            // Goes out of scope at the end of the lambda, so one run holds both the creation and
            // the release.
            ConstNotificationRCPtr notification;
            LNotification::Create(notification, id);
            benchmark::DoNotOptimize(notification.Get());
        },
        [&] {
            // make_shared puts the object and its counts in one allocation, the cheapest form of
            // the standard facility, and frees it at the end of the lambda.
            auto notification = std::make_shared<PlainNotification>();
            notification->id = id;
            benchmark::DoNotOptimize(notification.get());
        });
    LNotification::SetPoolingEnabled(false);
}
BENCHMARK(PooledNotificationCreateRelease)->UseManualTime();

// The least a receiver can do: the count, kept alive by DoNotOptimize, leaves delivery as nearly
// the whole cost measured.
class CountingClient : public LNotificationClient {
public:
    NHRESULT HandleNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override
    {
        benchmark::DoNotOptimize(++calls);
        return NH_HANDLED;
    }
    int calls = 0;
};

// Builds one std::function for each registered client, so that both sides make the same number of
// calls for a given argument.
void SendToClients(benchmark::State& state)
{
    const auto clients = static_cast<int>(state.range(0));
    const NotificationDistributorRCPtr distributor(new LNotificationDistributor);
    std::vector<RCPtr<CountingClient>> registered;
    std::vector<std::function<void(const ConstNotificationRCPtr&)>> functions;
    int functionCalls = 0;
    for (int i = 0; i < clients; ++i) {
        registered.emplace_back(new CountingClient);
        // The same identifier as the notification sent below; with another one the send would have
        // no client to reach.
        registered.back()->RegisterForNotification(distributor, u"NID_VALUE_CHANGE");
        // All the functions share one counter through the reference, while each client counts in
        // its own field.
        functions.emplace_back([&functionCalls](const ConstNotificationRCPtr&) { benchmark::DoNotOptimize(++functionCalls); });
    }
    ConstNotificationRCPtr notification;
    // Created once and sent again on every run, so the timing covers delivery without creation.
    LNotification::CreateNew(notification, u"NID_VALUE_CHANGE");
    Against(
        state, [&] { distributor->SendNotification(notification); },
        [&] {
            // Calls the functions from the last added to the first: with 8 clients, index 7 down
            // to 0.
            for (auto it = functions.rbegin(); it != functions.rend(); ++it)
                (*it)(notification);
        });
    // The registrations end while the distributor and the clients are both still alive.
    for (auto& client : registered)
        client->UnregisterAllNotifications();
}
BENCHMARK(SendToClients)->Arg(1)->Arg(8)->Arg(64)->UseManualTime();

// 10,000 posts without a drain (the ring grows past its 256 slots), then one
// drain to one client; the baseline pushes shared pointers into a deque and
// calls a function for each as it pops them.
void BurstOfPostsThenDrain(benchmark::State& state)
{
    // About 39 times the ring's 256 slots, so growth is a real part of each run.
    constexpr int kBurst = 10000;
    // The distributor and the client are shared by all runs; only the queue is made anew.
    const NotificationDistributorRCPtr distributor(new LNotificationDistributor);
    const RCPtr<CountingClient> client(new CountingClient);
    client->RegisterForNotification(distributor, u"NID_VALUE_CHANGE");
    const NotificationID id = LNotification::InternID(u"NID_VALUE_CHANGE");
    int delivered = 0;
    // Held as a std::function, so each delivery is an indirect call, as the virtual
    // HandleNotification is on the other side.
    const std::function<void(const std::shared_ptr<PlainNotification>&)> deliver =
        [&delivered](const std::shared_ptr<PlainNotification>&) { benchmark::DoNotOptimize(++delivered); };
    Against(
        state,
        [&] {
            // A fresh queue each time, so that every burst grows its ring.
            const RCPtr<LNotificationQueue> queue(new LNotificationQueue);
            queue->SetDistributor(distributor);
            for (int i = 0; i < kBurst; ++i) {
                // A new notification for every post, so the burst times 10,000 creations as well
                // as 10,000 posts.
                ConstNotificationRCPtr notification;
                LNotification::CreateNew(notification, id);
                queue->PostNotification(notification);
            }
            queue->ProcessQueue(false);
            // Comes after the drain, as the last step before the queue's pointer goes out of
            // scope.
            queue->Detach();
        },
        [&] {
            // No other thread contends for it; it adds the price of a lock that a queue shared
            // between threads pays, once per push and once per pop, 20,000 times a run.
            std::mutex lock;
            std::deque<std::shared_ptr<PlainNotification>> queue;
            for (int i = 0; i < kBurst; ++i) {
                auto notification = std::make_shared<PlainNotification>();
                notification->id = id;
                // Taken after make_shared, so the allocation stays outside the lock.
                std::lock_guard guard(lock);
                queue.push_back(std::move(notification));
            }
            while (!queue.empty()) {
                std::shared_ptr<PlainNotification> notification;
                {
                    // The inner block ends the lock before deliver is called. Moving the pointer
                    // out first means that pop_front destroys an empty one and no reference count
                    // changes.
                    std::lock_guard guard(lock);
                    notification = std::move(queue.front());
                    queue.pop_front();
                }
                // The last reference goes at the end of this turn, so freeing each object is part
                // of the drain's time.
                deliver(notification);
            }
        },
        1);
    client->UnregisterAllNotifications();
}
BENCHMARK(BurstOfPostsThenDrain)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
