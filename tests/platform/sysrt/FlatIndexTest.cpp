// The flat hash index that names below an owner and the definitions' registries stand on: after any mix of
// inserts and erases, with hashes that collide and tables that wrap around, every look-up answers what a
// plain list of the same entries answers; and the pointer set built on it (a flow chart's relations) answers
// as an ordered set of the same members does.
#include "platform/sys/FlatIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using TIndex = sys::TFlatIndex<std::size_t, sys::NoPosition>;

// The values stored under `hash`, by asking the index for each value a list holds.
void ExpectSame(const TIndex &index, const std::vector<std::pair<uint64_t, std::size_t>> &list, std::size_t values) {
    ASSERT_EQ(index.Size(), list.size());
    for (std::size_t v = 0; v < values; ++v) {
        const auto it = std::find_if(list.begin(), list.end(), [v](const auto &e) { return e.second == v; });
        const uint64_t hash = it == list.end() ? v % 7 : it->first;
        const std::size_t found = index.Find(hash, [v](std::size_t x) { return x == v; });
        ASSERT_EQ(found, it == list.end() ? TIndex::None : v) << "value " << v;
    }
}

TEST(FlatIndex, InsertsAndErasesAnswerAsAPlainListDoes) {
    // Hashes from a handful of values, so that many entries share a home and probes run over the end of
    // the table; the regrowth points and erasing from the middle of a run are all crossed.
    const struct {
        const char *Name;
        uint64_t Hashes;
        std::size_t Values;
    } cases[] = {{"all one hash", 1, 40}, {"seven hashes", 7, 300}, {"spread", 1u << 30, 2000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TIndex index;
        std::vector<std::pair<uint64_t, std::size_t>> list;
        uint32_t seed = 99;
        const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
        for (int step = 0; step < 3000; ++step) {
            const std::size_t v = next() % c.Values;
            const auto it = std::find_if(list.begin(), list.end(), [v](const auto &e) { return e.second == v; });
            if (it == list.end()) {
                const uint64_t hash = (static_cast<uint64_t>(next()) * 2654435761u) % c.Hashes;
                index.PrepareInsert();
                index.Insert(hash, v);
                list.emplace_back(hash, v);
            } else {
                index.Erase(it->first, v);
                list.erase(it);
            }
            if (step % 97 == 0)
                ExpectSame(index, list, c.Values);
        }
        ExpectSame(index, list, c.Values);
        // A copy answers alike; a moved-from index is empty; a cleared one keeps nothing.
        TIndex copy = index;
        ExpectSame(copy, list, c.Values);
        TIndex moved = std::move(copy);
        ExpectSame(moved, list, c.Values);
        ExpectSame(copy, {}, c.Values);
        index.Clear();
        ExpectSame(index, {}, c.Values);
        // Erasing what is not there changes nothing.
        moved.Erase(3, c.Values + 5);
        ExpectSame(moved, list, c.Values);
    }
}

TEST(PointerSet, AddsAndRemovesAnswerAsAnOrderedSetDoes) {
    // Members coming and going around the size at which look-ups move from the list to the index, down to
    // none and up again, with the last member taking a removed one's place each time.
    int objects[300];
    sys::TPointerSet<int> set;
    std::set<int *> oracle;
    uint32_t seed = 7;
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int step = 0; step < 6000; ++step) {
        // Phases of growing and of shrinking, over a small range and then over all the objects.
        const std::size_t range = step < 3000 ? 20 : 300;
        const bool grow = (step / 400) % 2 == 0;
        int *p = &objects[next() % range];
        if ((next() % 4 != 0) == grow) {
            ASSERT_EQ(set.Insert(p), oracle.insert(p).second) << "step " << step;
        } else {
            ASSERT_EQ(set.Erase(p), oracle.erase(p) == 1) << "step " << step;
        }
        if (step % 50 == 0 || set.Size() < 3) {
            ASSERT_EQ(set.Size(), oracle.size());
            ASSERT_EQ(std::set<int *>(set.begin(), set.end()), oracle) << "step " << step;
            for (int &o : objects)
                ASSERT_EQ(set.Contains(&o), oracle.count(&o) == 1) << "step " << step;
        }
    }
    set.Release();
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains(&objects[0]));
    EXPECT_TRUE(set.Insert(&objects[0]));
    EXPECT_FALSE(set.Insert(&objects[0]));
}

} // namespace
