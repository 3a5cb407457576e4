/*
 * Checks how a distributor passes a notification to the clients registered for its identifier,
 * what registering does to the reference counts, and how handler tables and the scoped disabler
 * build on both. Clients write their names into a shared CallLog, and the joined names are
 * compared with the expected order. Actions set as onCall change registrations or send again while
 * a send is running, so the expected strings also fix what a running send does when its pool
 * changes. Registrations are internal references on both sides, which is why many tests end by
 * comparing reference counts as well as registration counts.
 */
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "Device/ZIRurivarov/Notification/NotificationHandler.h"
#include "Device/ZIRurivarov/Notification/Tests/NotificationTestSupport.h"

namespace {

using namespace HY;
using namespace NotificationTest;

constexpr const char16_t* kValueChange = u"NID_VALUE_CHANGE";

ConstNotificationRCPtr Make(const char16_t* text)
{
    // CreateNew creates into this holder, and what it returns is passed straight on.
    ConstNotificationRCPtr notification;
    return LNotification::CreateNew(notification, text);
}

// ---- Dispatch order and change during dispatch ----

// A, B and C register for one identifier in that order; the case's action
// runs during the named client's first call; two sends follow.
struct DispatchCase {
    const char* name;
    // Key into the client map, looked up only when an action is set.
    const char* actor;
    // Gets the map itself and not a copy, so a client that an action adds is there for the cleanup
    // at the end of the case.
    std::function<void(std::map<std::string, RCPtr<LoggingClient>>&, const NotificationDistributorRCPtr&,
                       CallLog&)>
        action;
    const char* firstSend;
    // Shows the registrations the action left behind, where firstSend shows what the running send
    // made of the change.
    const char* secondSend;
};

TEST(NotificationDispatch, OrderAndChangesDuringDispatch)
{
    // A, B and C sit at indexes 0, 1 and 2, and a send walks from the highest index down. In the
    // nested case the outer send calls C and B, the inner one starts over with C, B, A and leaves
    // the shared cursor at the end, so the outer send finds nothing more: five calls, with A
    // called once and not twice.
    const DispatchCase cases[] = {
        {"newest first", "", nullptr, "C,B,A", "C,B,A"},
        {"C removes B before its turn", "C",
         [](auto& clients, auto& distributor, auto&) { clients["B"]->UnregisterForNotification(distributor, kValueChange); },
         "C,A", "C,A"},
        {"B removes itself", "B",
         [](auto& clients, auto& distributor, auto&) { clients["B"]->UnregisterForNotification(distributor, kValueChange); },
         "C,B,A", "C,A"},
        {"B removes C, already called", "B",
         [](auto& clients, auto& distributor, auto&) { clients["C"]->UnregisterForNotification(distributor, kValueChange); },
         "C,B,A", "B,A"},
        {"B registers D: called from the next send", "B",
         [](auto& clients, auto& distributor, CallLog& log) {
             clients["D"] = MakeClient("D", log);
             // D lands above the cursor, at index 3, so the running send, on its way down from B,
             // goes on to A. The next send starts at D.
             clients["D"]->RegisterForNotification(distributor, kValueChange);
         },
         "C,B,A", "D,C,B,A"},
        {"C removes everybody", "C",
         [](auto&, auto& distributor, auto&) { distributor->DetachAllClients(); }, "C", ""},
        // The cursor is the pool's: the outer send goes on from where the
        // nested one, which ended at A, left it.
        {"B sends again from inside", "B",
         [](auto&, auto& distributor, auto&) { distributor->SendNotification(Make(kValueChange)); }, "C,B,C,B,A",
         "C,B,A"},
    };
    // Log, distributor and clients are made anew for each case, so no case sees registrations or
    // calls of the one before.
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog log;
        const NotificationDistributorRCPtr distributor = MakeDistributor();
        std::map<std::string, RCPtr<LoggingClient>> clients;
        for (const char* name : {"A", "B", "C"}) {
            // Registering returns the interned identifier, which is why it can be compared with
            // InternID of the same text.
            clients[name] = MakeClient(name, log);
            ASSERT_EQ(clients[name]->RegisterForNotification(distributor, kValueChange),
                      LNotification::InternID(kValueChange));
        }
        // The check guards two things: operator[] would add a null client for a key not in the
        // map, and calling an empty std::function throws. The reference captures hold because both
        // sends happen inside this iteration.
        if (c.action)
            clients[c.actor]->onCall = [&](auto&, auto&) { c.action(clients, distributor, log); };
        EXPECT_EQ(distributor->SendNotification(Make(kValueChange)), 0);
        EXPECT_EQ(log.Joined(), c.firstSend);
        log.calls.clear();
        distributor->SendNotification(Make(kValueChange));
        EXPECT_EQ(log.Joined(), c.secondSend);
        for (auto& [name, client] : clients)
            client->UnregisterAllNotifications();
        // Zero in the case with D too, since D was put in the same map and left with the others.
        EXPECT_EQ(distributor->GetRegistrationCount(), 0);
    }
}

// A send returns 0 when a registered client was there to call, 1 when there was none, and an error
// for a null notification. Having no listener is therefore not a failure.
TEST(NotificationDispatch, SendResults)
{
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    EXPECT_EQ(distributor->SendNotification(nullptr), E_INVALIDARG);
    EXPECT_EQ(distributor->SendNotification(Make(u"NID_NOBODY_LISTENS")), 1);
    const RCPtr<LoggingClient> client = MakeClient("A", log);
    client->RegisterForNotification(distributor, u"NID_TAB_SELECTED");
    EXPECT_EQ(distributor->SendNotification(Make(u"NID_TAB_SELECTED")), 0);
    client->UnregisterForNotification(distributor, u"NID_TAB_SELECTED");
    // The pool stays, empty.
    EXPECT_TRUE(distributor->FindClientPool(LNotification::InternID(u"NID_TAB_SELECTED")));
    // An emptied pool gives the same 1 as an identifier nobody registered for, so the result does
    // not tell the two apart.
    EXPECT_EQ(distributor->SendNotification(Make(u"NID_TAB_SELECTED")), 1);
    EXPECT_EQ(log.Joined(), "A");
}

// DispatchFromIndex calls at most the one client at the given index and returns the index at which
// the walk now stands. That is the index passed in, unless the call itself moved the entries.
TEST(NotificationDispatch, DispatchFromIndexDeliversOneRegistration)
{
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    const RCPtr<LoggingClient> a = MakeClient("A", log);
    const RCPtr<LoggingClient> b = MakeClient("B", log);
    const RCPtr<LoggingClient> latestOnly = MakeClient("L", log);
    a->RegisterForNotification(distributor, u"NID_SIBLING_KEY");
    b->RegisterForNotification(distributor, u"NID_SIBLING_KEY");
    latestOnly->RegisterForNotification(distributor, u"NID_SIBLING_KEY", kNotifyLatestOnly);
    const auto pool = distributor->FindClientPool(LNotification::InternID(u"NID_SIBLING_KEY"));
    const ConstNotificationRCPtr key = Make(u"NID_SIBLING_KEY");
    EXPECT_EQ(pool->DispatchFromIndex(distributor, 0, key), 0);
    EXPECT_EQ(pool->DispatchFromIndex(distributor, 1, key), 1);
    EXPECT_EQ(pool->DispatchFromIndex(distributor, 2, key), 2); // latest-only, nothing posted: skipped
    // Three registrations fill indexes 0 to 2, so 3 is one past the end: nothing is called and the
    // index comes back unchanged.
    EXPECT_EQ(pool->DispatchFromIndex(distributor, 3, key), 3);
    EXPECT_EQ(log.Joined(), "A,B");
    // After a removal below the called one the cursor follows its client.
    b->onCall = [&](auto&, auto&) { a->UnregisterForNotification(distributor, u"NID_SIBLING_KEY"); };
    // B is called at index 1 and removes A at index 0, which moves B down to 0. The returned 0
    // follows B, so a walk that goes on below it does not call B a second time.
    EXPECT_EQ(pool->DispatchFromIndex(distributor, 1, key), 0);
    a->UnregisterAllNotifications();
    b->UnregisterAllNotifications();
    latestOnly->UnregisterAllNotifications();
}

// ---- Registration ----

TEST(NotificationRegistration, ResultsAndFlagsOfAddAndRemove)
{
    // In the calls below, 1 means that the number of registrations stayed as it was, which is not
    // an error; E_INVALIDARG and E_FAIL are kept for refused calls.
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    const RCPtr<LoggingClient> client = MakeClient("A", log);
    EXPECT_EQ(distributor->AddClient(nullptr, kValueChange), E_INVALIDARG);
    EXPECT_EQ(distributor->AddClient(client, u""), 1);
    // The client's own method returns an identifier and no HRESULT, so it reports a refusal as
    // null.
    EXPECT_EQ(client->RegisterForNotification(nullptr, kValueChange), nullptr);
    EXPECT_EQ(client->RegisterForNotification(distributor, u""), nullptr);

    // Twice for one identifier: one registration, the second flags.
    EXPECT_NE(client->RegisterForNotification(distributor, kValueChange, 0), nullptr);
    // The 1 says that no registration was added, yet the call is not without effect: the flags
    // were 0 before and read kNotifyLatestOnly | 4 afterwards.
    EXPECT_EQ(distributor->AddClient(client, kValueChange, kNotifyLatestOnly | 4), 1);
    uint32_t flags = 0;
    EXPECT_EQ(distributor->GetClientData(client, kValueChange, flags), 0);
    EXPECT_EQ(flags, kNotifyLatestOnly | 4);
    const auto pool = distributor->FindClientPool(LNotification::InternID(kValueChange));
    EXPECT_EQ(pool->GetRegistrationCount(), 1u);
    // With a single registration in the pool, the flags of the pool are those of that
    // registration.
    EXPECT_EQ(pool->GetFlags(), kNotifyLatestOnly | 4);
    EXPECT_EQ(distributor->GetRegistrationCount(), 1);
    EXPECT_EQ(client->GetRegistrationCount(), 1);
    // One internal reference for one registration: the repeated call must not add a second, or
    // removing the registration once would leave the client with a reference too many.
    EXPECT_EQ(client->GetInternalRefCount(), 1);
    // Asking for the data of a registration that does not exist is a failure, unlike removing one,
    // which answers 1.
    EXPECT_EQ(distributor->GetClientData(client, u"NID_OTHER", flags), E_FAIL);
    EXPECT_EQ(distributor->GetClientData(client, u"", flags), E_FAIL);

    EXPECT_EQ(distributor->RemoveClient(nullptr, kValueChange), E_INVALIDARG);
    // Removing with an empty identifier is an argument error, although adding with one answers 1.
    EXPECT_EQ(distributor->RemoveClient(client, u""), E_INVALIDARG);
    EXPECT_EQ(distributor->RemoveClient(client, u"NID_NEVER_REGISTERED"), 1);
    EXPECT_EQ(client->UnregisterForNotification(nullptr, kValueChange), E_INVALIDARG);
    EXPECT_EQ(client->UnregisterForNotification(distributor, kValueChange), 0);
    EXPECT_EQ(client->UnregisterForNotification(distributor, kValueChange), 1);
    EXPECT_EQ(client->GetRegistrationCount(), 0);
    EXPECT_EQ(client->GetInternalRefCount(), 0);
    // The reference of the process-wide list is gone as well, since the distributor leaves the
    // list with its last registration. The one reference left is the local holder.
    EXPECT_EQ(distributor->GetInternalRefCount(), 0);
    EXPECT_EQ(distributor->GetRefCount(), 1);
}

// Registrations count as internal references on both sides: a client held by
// them alone unregisters everywhere and dies; a distributor lives while it
// has registrations and sits in the process-wide list meanwhile.
TEST(NotificationRegistration, LastOutsideReferenceOfAClientUnregistersItEverywhere)
{
    CallLog log;
    int destroyed = 0;
    // The list is shared by the whole process, so the test compares against the count found here
    // and not against fixed numbers.
    const uint32_t listed = LNotificationDistributor::GetDistributorListCount();
    const NotificationDistributorRCPtr first = MakeDistributor();
    const NotificationDistributorRCPtr second = MakeDistributor();
    RCPtr<LoggingClient> client = MakeClient("A", log, &destroyed);
    const RCPtr<LoggingClient> other = MakeClient("B", log);
    client->RegisterForNotification(first, kValueChange);
    client->RegisterForNotification(first, u"NID_MOUSE_DOWN");
    client->RegisterForNotification(second, kValueChange);
    // Keeps one registration in the second distributor, so that it must stay listed when the other
    // client goes.
    other->RegisterForNotification(second, kValueChange);
    // The local holder and three registrations, two with the first distributor and one with the
    // second.
    EXPECT_EQ(client->GetRefCount(), 4);
    EXPECT_EQ(first->GetInternalRefCount(), 3); // two registrations and the list
    EXPECT_EQ(LNotificationDistributor::GetDistributorListCount(), listed + 2);

    // The count falls from 4 to 3, and those 3 are all internal. That is the point at which the
    // client unregisters itself everywhere, which releases them and destroys it.
    client = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(first->GetRegistrationCount(), 0);
    // Down from 3: the two registrations went, and with the last of them the reference of the
    // list.
    EXPECT_EQ(first->GetInternalRefCount(), 0);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(second->GetRegistrationCount(), 1);
    // Only the first distributor left the list; B still holds the second one there.
    EXPECT_EQ(LNotificationDistributor::GetDistributorListCount(), listed + 1);
    second->SendNotification(Make(kValueChange));
    EXPECT_EQ(log.Joined(), "B");
    other->UnregisterAllNotifications();
    EXPECT_EQ(LNotificationDistributor::GetDistributorListCount(), listed);
}

TEST(NotificationRegistration, DistributorHeldOnlyByRegistrationsLivesUntilTheLastGoes)
{
    CallLog log;
    // Declared outside the block so that its registration outlasts the last outside holder of the
    // distributor.
    const RCPtr<LoggingClient> client = MakeClient("A", log);
    {
        const NotificationDistributorRCPtr distributor = MakeDistributor();
        client->RegisterForNotification(distributor, kValueChange);
    }
    // The client's registration keeps the distributor; leaving frees it (a
    // leak here is reported by the test build).
    EXPECT_EQ(client->UnregisterAllNotifications(), 1);
    // The registration has to go on the client's side too, or the client would count a reference
    // for a distributor it has left.
    EXPECT_EQ(client->GetInternalRefCount(), 0);
}

TEST(NotificationRegistration, DetachAllClientsAsksEveryClientToLeave)
{
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    const RCPtr<LoggingClient> a = MakeClient("A", log);
    const RCPtr<LoggingClient> b = MakeClient("B", log);
    a->RegisterForNotification(distributor, kValueChange);
    // A second identifier means a second pool, so detaching has to get through more than one pool,
    // and through a client that is in both.
    a->RegisterForNotification(distributor, u"NID_MOUSE_UP");
    b->RegisterForNotification(distributor, kValueChange);
    EXPECT_EQ(distributor->DetachAllClients(), 0);
    EXPECT_EQ(distributor->GetRegistrationCount(), 0);
    EXPECT_EQ(a->GetRegistrationCount(), 0);
    EXPECT_EQ(b->GetRegistrationCount(), 0);
    EXPECT_FALSE(distributor->IsClientRegistered(a));
    // Just the local holder is left on the client; the references of its two registrations are
    // gone.
    EXPECT_EQ(a->GetRefCount(), 1);
    EXPECT_EQ(distributor->GetRefCount(), 1);
}

// ---- Handler tables ----

class Base : public LNotificationClient {
public:
    // Base has a table for its own member functions, separate from the one a derived class adds,
    // so both can hold an entry for the same sender and identifier.
    explicit Base(CallLog& log) : log(log), handlers_(new LNotificationHandler<Base>(this)) {}
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override
    {
        // This is the end of the chain: whatever the table answers goes back to the caller,
        // NH_FORWARD_TO_BASE included.
        return handlers_->Handle(sender, notification);
    }
    NHRESULT OnBaseValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        log.calls.push_back("base");
        return NH_HANDLED;
    }
    // A reference, so the log has to outlive the client. The tests declare the log first, which
    // destroys it last.
    CallLog& log;
    RCPtr<LNotificationHandler<Base>> handlers_;
};

// Asks its own table first and goes on to Base only on NH_FORWARD_TO_BASE. The table answers that
// in two situations: the handler returned it, or there is no entry for this sender and identifier.
// Any other result ends the chain here.
class Derived : public Base {
public:
    explicit Derived(CallLog& log, NHRESULT result)
        : Base(log), result(result), mNotificationHandlerRCPtr(new LNotificationHandler<Derived>(this))
    {
    }
    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override
    {
        const NHRESULT handled = mNotificationHandlerRCPtr->Handle(sender, notification);
        return handled != NH_FORWARD_TO_BASE ? handled : Base::HandleNotification(sender, notification);
    }
    // Returns the result chosen at construction, so the same class can play a handler that stops
    // the chain and one that passes it on.
    NHRESULT OnValue(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        log.calls.push_back("derived");
        return result;
    }
    // Registered second for a key that is already taken; its text in a log would show that the
    // first entry had been replaced.
    NHRESULT OnValueAgain(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)
    {
        log.calls.push_back("second handler");
        return NH_HANDLED;
    }
    NHRESULT result;
    RCPtr<LNotificationHandler<Derived>> mNotificationHandlerRCPtr;
};

TEST(NotificationHandlerTable, ForwardingToTheBaseAndTheFirstHandlerWinning)
{
    for (const NHRESULT result : {NH_FORWARD_TO_BASE, NH_HANDLED}) {
        CallLog log;
        const NotificationDistributorRCPtr distributor = MakeDistributor();
        const RCPtr<Derived> control(new Derived(log, result));
        ASSERT_EQ(control->mNotificationHandlerRCPtr->RegisterForNotification(&Derived::OnValue, distributor,
                                                                              kValueChange),
                  0);
        // Answers 0 although the first handler stays in charge, so the result does not tell a
        // caller that the entry was already there.
        EXPECT_EQ(control->mNotificationHandlerRCPtr->RegisterForNotification(&Derived::OnValueAgain, distributor,
                                                                              kValueChange),
                  0);
        control->handlers_->RegisterForNotification(&Base::OnBaseValue, distributor, kValueChange);
        // Two tables and three calls, but one registration: client, sender and identifier are the
        // same each time, so a send reaches HandleNotification once and the tables share that
        // call.
        EXPECT_EQ(control->GetRegistrationCount(), 1);
        distributor->SendNotification(Make(kValueChange));
        EXPECT_EQ(log.Joined(), result == NH_FORWARD_TO_BASE ? "derived,base" : "derived");

        // Keys are exact: another sender finds no entry.
        log.calls.clear();
        const NotificationDistributorRCPtr other = MakeDistributor();
        // Calls the table directly because the control is not registered with this sender, and a
        // send from it would not reach the table at all.
        EXPECT_EQ(control->mNotificationHandlerRCPtr->Handle(other, Make(kValueChange)), NH_FORWARD_TO_BASE);
        EXPECT_TRUE(log.calls.empty());

        // Removing the entry leaves the registration.
        EXPECT_TRUE(control->mNotificationHandlerRCPtr->UnregisterForNotification(distributor, kValueChange));
        // One removal is enough after two registering calls: no entry for OnValueAgain stays
        // behind to take over.
        EXPECT_FALSE(control->mNotificationHandlerRCPtr->UnregisterForNotification(distributor, kValueChange));
        distributor->SendNotification(Make(kValueChange));
        // Without an entry in the derived table the notification falls through to Base in both
        // rounds, also in the one where OnValue would have answered NH_HANDLED.
        EXPECT_EQ(log.Joined(), "base");
        // The registration also serves the entry in Base's table. Taking it away together with the
        // derived entry would silence Base.
        EXPECT_EQ(control->GetRegistrationCount(), 1);
        control->UnregisterAllNotifications();
    }
}

TEST(NotificationHandlerTable, DirectNotificationsAndRefusedRegistrations)
{
    CallLog log;
    const RCPtr<Derived> control(new Derived(log, NH_HANDLED));
    auto& table = *control->mNotificationHandlerRCPtr;
    // A null sender is refused here, since registering needs a distributor; entries without a
    // sender are made by RegisterForDirectNotification.
    EXPECT_EQ(table.RegisterForNotification(&Derived::OnValue, nullptr, kValueChange), E_INVALIDARG);
    EXPECT_EQ(table.RegisterForNotification(&Derived::OnValue, MakeDistributor(), u""), E_FAIL);
    EXPECT_EQ(table.RegisterForDirectNotification(&Derived::OnValue, u""), E_FAIL);
    EXPECT_EQ(table.RegisterForDirectNotification(&Derived::OnValue, u"GHK.SELECT_ALL"), 0);
    // A direct entry lives in the table alone. No distributor knows of it, so it is reached by
    // calling HandleNotification with a null sender, as the next step does.
    EXPECT_EQ(control->GetRegistrationCount(), 0);
    EXPECT_EQ(control->HandleNotification(nullptr, Make(u"GHK.SELECT_ALL")), NH_HANDLED);
    EXPECT_EQ(log.Joined(), "derived");
    EXPECT_TRUE(table.HasHandler(nullptr, u"GHK.SELECT_ALL"));
}


// ---- Suspending one registration for a scope ----

TEST(NotificationDisabler, SuspendsOneRegistrationAndRestoresItsHandlerAndFlags)
{
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    const RCPtr<Derived> control(new Derived(log, NH_HANDLED));
    const RCPtr<LoggingClient> other = MakeClient("other", log);
    // The extra bit 0x10 makes the check after the scope cover the whole flag value and not just
    // the latest-only bit.
    ASSERT_EQ(control->mNotificationHandlerRCPtr->RegisterForNotification(&Derived::OnValue, distributor, kValueChange,
                                                                          kNotifyLatestOnly | 0x10),
              0);
    // A second registration of the same control with the same sender, to show that the guard takes
    // out one identifier and not the client.
    control->mNotificationHandlerRCPtr->RegisterForNotification(&Derived::OnValue, distributor, u"NID_TAB_SELECTED");
    other->RegisterForNotification(distributor, kValueChange);
    {
        const CAutoNotificationDisabler<Derived> silenced(control->mNotificationHandlerRCPtr, distributor,
                                                          u"NID_VALUE_CHANGE");
        // The guard takes out both halves, the table entry and the registration, so the control's
        // count goes from 2 to 1 until the scope ends.
        EXPECT_FALSE(control->mNotificationHandlerRCPtr->HasHandler(distributor.Get(), kValueChange));
        EXPECT_EQ(control->GetRegistrationCount(), 1);
        distributor->SendNotification(Make(kValueChange));
        distributor->SendNotification(Make(u"NID_TAB_SELECTED"));
        EXPECT_EQ(log.Joined(), "other,derived") << "only the one registration is out";
    }
    log.calls.clear();
    uint32_t flags = 0;
    // The flags belong to the registration, so the guard has to remember them before it removes
    // it; registering again without them would leave 0 here.
    ASSERT_EQ(distributor->GetClientData(control, kValueChange, flags), 0);
    EXPECT_EQ(flags, kNotifyLatestOnly | 0x10);
    EXPECT_TRUE(control->mNotificationHandlerRCPtr->HasHandler(distributor.Get(), kValueChange));
    EXPECT_EQ(control->GetRegistrationCount(), 2);
    control->UnregisterAllNotifications();
    other->UnregisterAllNotifications();
}

TEST(NotificationDisabler, ARegistrationThatIsNotThereRaisesFailedResultAndChangesNothing)
{
    CallLog log;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    const NotificationDistributorRCPtr elsewhere = MakeDistributor();
    const RCPtr<Derived> control(new Derived(log, NH_HANDLED));
    auto& table = control->mNotificationHandlerRCPtr;
    table->RegisterForNotification(&Derived::OnValue, distributor, kValueChange);
    // An entry whose registration was removed behind the table's back.
    table->RegisterForNotification(&Derived::OnValue, distributor, u"NID_TAB_SELECTED");
    control->UnregisterForNotification(distributor, u"NID_TAB_SELECTED");

    struct Case {
        const char* what;
        NotificationDistributorRCPtr distributor;
        const char16_t* text;
    };
    // In the first three cases the table has no entry to suspend. In the last one the entry is
    // there but the distributor has no registration to go with it, and that is refused as well.
    const Case cases[] = {
        {"no entry for this sender", elsewhere, kValueChange},
        {"no entry for this identifier", distributor, u"NID_SELECTION_CHANGE"},
        {"an empty identifier", distributor, u""},
        {"an entry without a registration", distributor, u"NID_TAB_SELECTED"},
    };
    for (const Case& c : cases) {
        try {
            // When a constructor throws, the destructor of that object does not run, so a refused
            // guard has no second chance to put anything back. It must leave table and
            // registration as they were before it throws.
            const CAutoNotificationDisabler<Derived> silenced(table, c.distributor, c.text);
            ADD_FAILURE() << c.what << ": nothing raised";
        } catch (const Exception<FailedResultException>& error) {
            const std::string text = error.what();
            // 80004005 is E_FAIL in hexadecimal. The text is checked in two pieces because the
            // spelling of the template argument between them depends on the compiler, and the
            // check stops before the line number so that edits to the header do not break it.
            EXPECT_TRUE(text.starts_with("Failed Result : HYRESULT = 80004005 : HY::CAutoNotificationDisabler<"))
                << c.what << ": " << text;
            EXPECT_NE(text.find(">::CAutoNotificationDisabler : Device/ZIRurivarov/Notification/NotificationHandler.h"
                                " : Line "),
                      std::string::npos)
                << c.what << ": " << text;
        }
    }
    // Still the one registration for the value change: the failed guard for the fourth case did
    // not bring back the one removed above.
    EXPECT_EQ(control->GetRegistrationCount(), 1);
    distributor->SendNotification(Make(kValueChange));
    EXPECT_EQ(log.Joined(), "derived");
    control->UnregisterAllNotifications();
}

// The owner's last outside reference going while its registration is out:
// the guard keeps it until the registration is back, and then it goes as any
// client held only by its registrations does.
TEST(NotificationDisabler, KeepsTheOwnerUntilTheRegistrationIsBack)
{
    // Counts its destruction in a variable of the test, which can still be read when the object is
    // gone.
    class Counted : public Derived {
    public:
        Counted(CallLog& log, int& destroyed) : Derived(log, NH_HANDLED), destroyed(destroyed) {}
        ~Counted() override { ++destroyed; }
        int& destroyed;
    };
    CallLog log;
    int destroyed = 0;
    const NotificationDistributorRCPtr distributor = MakeDistributor();
    RCPtr<Derived> control(new Counted(log, destroyed));
    control->mNotificationHandlerRCPtr->RegisterForNotification(&Derived::OnValue, distributor, kValueChange);
    {
        const CAutoNotificationDisabler<Derived> silenced(control->mNotificationHandlerRCPtr, distributor,
                                                          kValueChange);
        // The suspended registration was the only one, so no registration holds the control now,
        // and without the guard's reference it would be destroyed here.
        control = nullptr;
        EXPECT_EQ(destroyed, 0);
    }
    // At the end of the scope the guard registers the control again and then lets go of it. With
    // only the registration left, the control unregisters itself and dies, which is why the
    // distributor ends with none.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(distributor->GetRegistrationCount(), 0);
}

} // namespace
