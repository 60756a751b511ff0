#include "platform/fmx/core/Messaging.h"

#include "platform/sys/Threads.h"

#include <algorithm>

namespace fmx {

TMessageManager &TMessageManager::DefaultManager() {
    static TMessageManager manager;
    return manager;
}

int TMessageManager::Subscribe(std::type_index type, bool (*accepts)(const TMessageBase &),
                               TMessageListener listener) {
    std::lock_guard guard(FLock);
    const int id = FNextId++;
    FSubscriptions.push_back({id, type, accepts, std::move(listener)});
    return id;
}

void TMessageManager::Unsubscribe(int id) {
    std::lock_guard guard(FLock);
    std::erase_if(FSubscriptions, [id](const TSubscription &s) { return s.Id == id; });
}

int TMessageManager::ListenerCount() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FSubscriptions.size());
}

void TMessageManager::SendMessage(const TPersistent *sender, const TMessageBase &message) {
    if (sys::TThread::IsMainThread())
        Deliver(sender, message);
    else
        sys::TThread::Synchronize(nullptr, [&] { Deliver(sender, message); });
}

void TMessageManager::Deliver(const TPersistent *sender, const TMessageBase &message) {
    // The ids of the listeners at the start; each is looked up again before its call, so one that left
    // in the meantime is not called.
    std::vector<int> ids;
    {
        std::lock_guard guard(FLock);
        for (const auto &s : FSubscriptions)
            if (s.Accepts(message))
                ids.push_back(s.Id);
    }
    for (const int id : ids) {
        TMessageListener listener;
        {
            std::lock_guard guard(FLock);
            const auto it = std::find_if(FSubscriptions.begin(), FSubscriptions.end(),
                                         [id](const TSubscription &s) { return s.Id == id; });
            if (it == FSubscriptions.end())
                continue;
            listener = it->Listener;
        }
        listener(sender, message);
    }
}

} // namespace fmx
