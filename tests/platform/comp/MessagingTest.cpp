// The message manager: listeners hear their message class and its descendants in subscription order, may
// leave while a message is delivered, and a message sent from another thread arrives on the main thread.
#include "platform/fmx/core/Messaging.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

#include <thread>

using namespace fmx;

namespace {

class TPing : public TMessage<int> {
public:
    using TMessage<int>::TMessage;
};
class TLoudPing : public TPing {
public:
    using TPing::TPing;
};
class TOther : public TMessageBase {};

TEST(MessageManager, DeliversByClassInOrderAndHonoursUnsubscribe) {
    TMessageManager m;
    std::vector<std::string> heard;
    int second = 0;
    const int first = m.SubscribeToMessage<TPing>([&](const TPersistent *, const TMessageBase &msg) {
        heard.push_back("a" + std::to_string(static_cast<const TPing &>(msg).Value()));
        m.Unsubscribe(second); // the later listener leaves before its turn
    });
    second =
        m.SubscribeToMessage<TPing>([&](const TPersistent *, const TMessageBase &) { heard.push_back("b"); });
    m.SubscribeToMessage<TLoudPing>(
        [&](const TPersistent *, const TMessageBase &) { heard.push_back("loud"); });
    m.SubscribeToMessage<TOther>(
        [&](const TPersistent *, const TMessageBase &) { heard.push_back("other"); });

    m.SendMessage(nullptr, TLoudPing(2));
    m.SendMessage(nullptr, TPing(1));
    EXPECT_EQ(heard, (std::vector<std::string>{"a2", "loud", "a1"}));
    m.Unsubscribe(first);
    m.Unsubscribe(12345); // unknown: ignored
    EXPECT_EQ(m.ListenerCount(), 2);
}

TEST(MessageManager, AMessageFromAnotherThreadArrivesOnTheMainThread) {
    TMessageManager m;
    std::thread::id where;
    m.SubscribeToMessage<TPing>(
        [&](const TPersistent *, const TMessageBase &) { where = std::this_thread::get_id(); });
    std::atomic<bool> done{false};
    std::thread sender([&] {
        m.SendMessage(nullptr, TPing(1));
        done = true;
    });
    while (!done)
        sys::CheckSynchronize(10);
    sender.join();
    EXPECT_EQ(where, std::this_thread::get_id());
}

} // namespace
