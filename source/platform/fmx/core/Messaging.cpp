/*
 * Keeps listeners in a list in subscription order, with a map from id to list position, and
 * delivers each message on the main thread. Subscribing and unsubscribing change both containers
 * under one lock. Delivery first collects the matching ids, then runs each listener with the lock
 * released, so a listener may subscribe, unsubscribe or send again.
 */
#include "platform/fmx/core/Messaging.h"

#include "platform/sys/Threads.h"

#include <exception>
#include <iterator>
#include <vector>

namespace fmx {

TMessageManager &TMessageManager::DefaultManager() {
    static TMessageManager manager;
    return manager;
}

int TMessageManager::Subscribe(std::type_index type, bool (*accepts)(const TMessageBase &),
                               TMessageListener listener) {
    auto shared = std::make_shared<const TMessageListener>(std::move(listener));
    std::lock_guard guard(FLock);
    const int id = FNextId++;
    FSubscriptions.push_back({id, type, accepts, std::move(shared)});
    // List iterators stay valid while other entries come and go, so the map can hold one until its
    // own entry is erased.
    FById.emplace(id, std::prev(FSubscriptions.end()));
    return id;
}

void TMessageManager::Unsubscribe(int id) {
    std::shared_ptr<const TMessageListener> listener; // freed outside the lock: it may unsubscribe too
    std::lock_guard guard(FLock);
    const auto it = FById.find(id);
    if (it == FById.end())
        return;
    // Must come before the erase: the moved pointer is destroyed after the guard, being declared
    // before it.
    listener = std::move(it->second->Listener);
    FSubscriptions.erase(it->second);
    FById.erase(it);
}

int TMessageManager::ListenerCount() const {
    std::lock_guard guard(FLock);
    return static_cast<int>(FById.size());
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
        ids.reserve(FSubscriptions.size());
        for (const auto &s : FSubscriptions)
            if (s.Accepts(message))
                ids.push_back(s.Id);
    }
    std::exception_ptr first;
    for (const int id : ids) {
        std::shared_ptr<const TMessageListener> listener;
        {
            std::lock_guard guard(FLock);
            const auto it = FById.find(id);
            if (it == FById.end())
                continue;
            // Sharing ownership keeps the function object alive if the listener unsubscribes
            // itself during its own call.
            listener = it->second->Listener;
        }
        try {
            (*listener)(sender, message);
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

} // namespace fmx
