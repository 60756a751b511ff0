// The message manager: listeners subscribe to a message class and hear every message of it (or of a class
// derived from it) that is sent, in subscription order, on the main thread.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace fmx {

class TPersistent;

class TMessageBase {
public:
    virtual ~TMessageBase() = default;
};

// A message carrying one value.
template <class T> class TMessage : public TMessageBase {
public:
    explicit TMessage(T value = {}) : FValue(std::move(value)) {}
    const T &Value() const noexcept { return FValue; }

private:
    T FValue;
};

using TMessageListener = std::function<void(const TPersistent *sender, const TMessageBase &message)>;

class TMessageManager {
public:
    // The process-wide manager.
    static TMessageManager &DefaultManager();

    // Returns an id for Unsubscribe. The listener hears messages whose class is M or derives from it.
    template <class M> int SubscribeToMessage(TMessageListener listener) {
        return Subscribe(
            typeid(M), [](const TMessageBase &m) { return dynamic_cast<const M *>(&m) != nullptr; },
            std::move(listener));
    }
    // Removes the listener; an unknown id is ignored. A listener may unsubscribe itself (or another one)
    // while a message is being sent: it hears no later message.
    void Unsubscribe(int id);
    // Calls the listeners of the message's class on the main thread; from another thread the call waits
    // until the main thread has delivered it. A listener that raises does not keep the message from the
    // listeners after it: every one is called, then the first exception raised is raised again to the
    // sender. Each listener costs constant time, whatever the number of listeners (subscribing and
    // unsubscribing too).
    void SendMessage(const TPersistent *sender, const TMessageBase &message);
    int ListenerCount() const;

private:
    struct TSubscription {
        int Id;
        std::type_index Type;
        bool (*Accepts)(const TMessageBase &);
        // Shared, so a send holds it without copying the listener while the subscription may go.
        std::shared_ptr<const TMessageListener> Listener;
    };
    int Subscribe(std::type_index type, bool (*accepts)(const TMessageBase &), TMessageListener listener);
    void Deliver(const TPersistent *sender, const TMessageBase &message);

    mutable std::mutex FLock;
    // In subscription order, with each one found by its id.
    std::list<TSubscription> FSubscriptions;
    std::unordered_map<int, std::list<TSubscription>::iterator> FById;
    int FNextId = 1;
};

} // namespace fmx
