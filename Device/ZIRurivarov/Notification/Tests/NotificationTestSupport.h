// Test clients and parameters for the notification tests: a client that logs
// its calls and may act during one, and a parameter that counts its deaths.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Device/ZIRurivarov/Notification/NotificationClient.h"
#include "Device/ZIRurivarov/Notification/NotificationDistributor.h"

namespace NotificationTest {

using namespace HY;

struct CallLog {
    std::vector<std::string> calls;
    std::string Joined() const
    {
        std::string text;
        for (const std::string& call : calls)
            text += (text.empty() ? "" : ",") + call;
        return text;
    }
};

class LoggingClient : public LNotificationClient {
public:
    LoggingClient(std::string name, CallLog& log, int* destroyed = nullptr)
        : name(std::move(name)), log(log), destroyed(destroyed)
    {
    }
    ~LoggingClient() override
    {
        if (destroyed != nullptr)
            ++*destroyed;
    }

    NHRESULT HandleNotification(const NotificationDistributorRCPtr& sender,
                                const ConstNotificationRCPtr& notification) override
    {
        log.calls.push_back(name);
        if (onCall) {
            // One action per call, so that an action may send again without
            // running for ever.
            auto action = std::move(onCall);
            onCall = nullptr;
            action(sender, notification);
        }
        return NH_HANDLED;
    }

    const std::string name;
    CallLog& log;
    int* destroyed;
    std::function<void(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&)> onCall;
};

inline RCPtr<LoggingClient> MakeClient(const std::string& name, CallLog& log, int* destroyed = nullptr)
{
    return RCPtr<LoggingClient>(new LoggingClient(name, log, destroyed));
}

inline NotificationDistributorRCPtr MakeDistributor()
{
    return NotificationDistributorRCPtr(new LNotificationDistributor);
}

class CountedParam : public virtual LRefCountedObject {
public:
    explicit CountedParam(int& destroyed) : destroyed(destroyed) {}
    ~CountedParam() override { ++destroyed; }
    int& destroyed;
};

} // namespace NotificationTest
