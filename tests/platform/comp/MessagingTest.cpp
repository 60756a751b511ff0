// The message manager: listeners hear their message class and its descendants in subscription order, may
// leave while a message is delivered, and a message sent from another thread arrives on the main thread.
#include "platform/fmx/core/Messaging.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// A listener that raises costs nobody else the message: all are called in order, and the sender then gets
// the first exception (a second one raised in the same send is not the one reported).
TEST(MessageManager, AListenerThatRaisesDoesNotSilenceTheOthers) {
    TMessageManager m;
    std::vector<std::string> heard;
    const auto listen = [&](const char *name, const char *raise) {
        return m.SubscribeToMessage<TPing>([&heard, name, raise](const TPersistent *, const TMessageBase &) {
            heard.push_back(name);
            if (raise)
                throw std::runtime_error(raise);
        });
    };
    listen("a", nullptr);
    listen("b", "first fault");
    const int c = listen("c", nullptr);
    listen("d", "second fault");
    listen("e", nullptr);
    try {
        m.SendMessage(nullptr, TPing(1));
        ADD_FAILURE() << "the fault went unreported";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "first fault");
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The manager is whole afterwards: the next send reaches everyone again.
    m.Unsubscribe(c);
    heard.clear();
    EXPECT_THROW(m.SendMessage(nullptr, TPing(2)), std::runtime_error);
    EXPECT_EQ(heard, (std::vector<std::string>{"a", "b", "d", "e"}));
}

// Many listeners: each send reaches every one once, in order, and unsubscribing them one by one, from the
// middle outwards, leaves exactly the rest (what a quadratic search would also get right, only slowly; the
// time goal lives in the benchmark).
TEST(MessageManager, ManyListenersAreHeardInOrderAndLeaveOneByOne) {
    TMessageManager m;
    constexpr int count = 32000;
    std::vector<int> order;
    std::vector<int> ids;
    for (int i = 0; i < count; ++i)
        ids.push_back(m.SubscribeToMessage<TPing>(
            [&order, i](const TPersistent *, const TMessageBase &) { order.push_back(i); }));
    m.SendMessage(nullptr, TPing(0));
    ASSERT_EQ(order.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(order[static_cast<size_t>(i)], i);
    for (int i = 0; i < count / 2; ++i) {
        m.Unsubscribe(ids[static_cast<size_t>(count / 2 + i)]);
        m.Unsubscribe(ids[static_cast<size_t>(count / 2 - 1 - i)]);
        if (i == count / 4) {
            order.clear();
            m.SendMessage(nullptr, TPing(0));
            ASSERT_EQ(order.size(), static_cast<size_t>(count - 2 * (i + 1)));
            EXPECT_EQ(order.front(), 0);
            EXPECT_EQ(order.back(), count - 1);
        }
    }
    EXPECT_EQ(m.ListenerCount(), 0);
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
