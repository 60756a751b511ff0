// Dictionaries enumerate in insertion order and report every value they gain or lose; the owning
// containers delete exactly what they lose and nothing they hand back.
#include "platform/sys/Collections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sys::TCollectionNotification;
using sys::TDictionary;

namespace {

using Log = std::vector<std::string>;

// Gives each action a one-character mark, so that a log entry such as "x20" reads as the value 20
// being extracted. The final return covers values outside the enumerators.
std::string Name(TCollectionNotification action) {
    switch (action) {
    case TCollectionNotification::cnAdded:
        return "+";
    case TCollectionNotification::cnRemoved:
        return "-";
    case TCollectionNotification::cnExtracted:
        return "x";
    }
    return "?";
}

// The handler keeps a reference to the log, so the log has to live at least as long as the
// dictionary. Adding 20 appends "+20", removing it "-20".
void Watch(TDictionary<std::string, int> &dict, Log &log) {
    dict.OnValueNotify = [&log](const int &v, TCollectionNotification a) {
        log.push_back(Name(a) + std::to_string(v));
    };
}

TEST(Dictionary, EnumeratesInInsertionOrder) {
    TDictionary<std::string, int> dict;
    // Each value is the length of its key, so "zeta" gets 4 and "alpha" gets 5 until it is
    // replaced below.
    for (const char *key : {"zeta", "alpha", "mid", "beta", "omega"})
        dict.Add(key, static_cast<int>(std::string(key).size()));
    dict.Remove("mid");
    dict.AddOrSetValue("alpha", 10); // replacing keeps the place
    dict.Add("mid", 3);              // a re-added key goes to the end
    std::vector<std::string> keys;
    for (const auto &[key, value] : dict)
        keys.push_back(key + "=" + std::to_string(value));
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta=4", "alpha=10", "beta=4", "omega=5", "mid=3"}));
    EXPECT_EQ(dict.Keys(), (std::vector<std::string>{"zeta", "alpha", "beta", "omega", "mid"}));
    EXPECT_EQ(dict.Values(), (std::vector<int>{4, 10, 4, 5, 3}));
}

TEST(Dictionary, DuplicateAndMissingKeysRaise) {
    Log log; // outlives the dictionary, which reports its last values on destruction
    TDictionary<std::string, int> dict;
    Watch(dict, log);
    dict.Add("a", 1);
    // A try block instead of EXPECT_THROW, because the message is checked too. FAIL is reached
    // only if no exception came.
    try {
        dict.Add("a", 2);
        FAIL();
    } catch (const sys::EListError &e) {
        EXPECT_STREQ(e.what(), "Duplicates not allowed");
    }
    EXPECT_EQ(dict["a"], 1);
    EXPECT_EQ(log, (Log{"+1"})); // the failed Add reported nothing
    try {
        dict.Items("b");
        FAIL();
    } catch (const sys::EListError &e) {
        EXPECT_STREQ(e.what(), "Item not found");
    }
    // SetItems changes only keys that exist, whereas AddOrSetValue would have added "b".
    EXPECT_THROW(dict.SetItems("b", 1), sys::EListError);
    EXPECT_FALSE(dict.ContainsKey("b"));
    // The -1 shows that a failed lookup leaves the output variable alone.
    int v = -1;
    EXPECT_FALSE(dict.TryGetValue("b", v));
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(dict.TryGetValue("a", v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(dict.ContainsValue(1));
    dict.Remove("b"); // absent: nothing happens
    EXPECT_EQ(dict.Count(), 1);
}

TEST(Dictionary, ReportsEveryValueGainedOrLost) {
    Log log;
    {
        TDictionary<std::string, int> dict;
        Watch(dict, log);
        dict.Add("a", 1);
        dict.Add("b", 2);
        dict.Add("c", 3);
        // Replacing reports the old value as removed and then the new one as added: "-2", "+20".
        // SetItems on the next line does the same with "-1", "+10".
        dict.AddOrSetValue("b", 20);
        dict.SetItems("a", 10);
        dict.Remove("c");
        const auto pair = dict.ExtractPair("b");
        // Asserted first, because the next line dereferences the optional.
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->second, 20);
        // A missing key gives an empty result, and the expected log shows no entry for it.
        EXPECT_FALSE(dict.ExtractPair("b"));
        dict.Add("d", 4);
        dict.Add("e", 5);
        // Clear reports in insertion order. "a" kept its first place when its value was replaced,
        // so the entries are "-10", "-4", "-5".
        dict.Clear();
        EXPECT_EQ(dict.Count(), 0);
        dict.Add("f", 6);
        dict.Add("g", 7);
    } // destruction removes the rest, in order
    EXPECT_EQ(log, (Log{"+1", "+2", "+3", "-2", "+20", "-1", "+10", "-3", "x20", "+4", "+5", "-10", "-4",
                        "-5", "+6", "+7", "-6", "-7"}));
}

TEST(Dictionary, HandlerSeesTheDictionaryWithoutTheRemovedPair) {
    TDictionary<std::string, int> dict;
    int countSeen = -1;
    dict.OnValueNotify = [&](const int &, TCollectionNotification a) {
        // Additions are ignored, so countSeen comes from the removal alone. Two pairs were
        // present, and a count of 1 means the pair had already left when the handler was called.
        if (a == TCollectionNotification::cnRemoved)
            countSeen = dict.Count();
    };
    dict.Add("a", 1);
    dict.Add("b", 2);
    dict.Remove("a");
    EXPECT_EQ(countSeen, 1);
}

// Counts live instances, so tests see exactly which objects were deleted.
struct Tracked {
    explicit Tracked(int id, std::vector<int> &deleted) : Id(id), Deleted(deleted) {}
    // Appending the id records both which objects were deleted and in what order. The vector is
    // held by reference and must outlive every Tracked that uses it.
    ~Tracked() { Deleted.push_back(Id); }
    int Id;
    std::vector<int> &Deleted;
};

TEST(ObjectDictionary, DeletesOwnedValuesItLoses) {
    std::vector<int> deleted;
    Tracked *kept = nullptr;
    {
        sys::TObjectDictionary<std::string, Tracked *> dict;
        dict.Add("a", new Tracked(1, deleted));
        dict.Add("b", new Tracked(2, deleted));
        dict.Add("c", new Tracked(3, deleted));
        dict.Add("d", new Tracked(4, deleted));
        dict.AddOrSetValue("a", new Tracked(5, deleted)); // the replaced value goes
        dict.Remove("b");
        // The pointer is copied out of the temporary result. From here on the test owns object 3
        // and deletes it itself below.
        kept = dict.ExtractPair("c")->second; // extracted: handed back, not deleted
        EXPECT_EQ(deleted, (std::vector<int>{1, 2}));
    }
    // Destruction follows insertion order. Object 5 took over the first place from object 1 and
    // goes before 4, while 3 is absent because it was extracted.
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 5, 4}));
    delete kept;

    deleted.clear();
    {
        // The 0 turns ownership off; an owning dictionary would call delete on a stack object
        // here.
        sys::TObjectDictionary<std::string, Tracked *> notOwning(0);
        Tracked local(9, deleted);
        notOwning.Add("x", &local);
    }
    EXPECT_EQ(deleted, (std::vector<int>{9})); // only the stack object's own destructor
}

TEST(ObjectList, DeletesOwnedItemsAndChecksIndexes) {
    std::vector<int> deleted;
    Tracked *extracted = nullptr;
    {
        sys::TObjectList<Tracked> list;
        for (int i = 1; i <= 5; ++i)
            list.Add(new Tracked(i, deleted));
        // Indexes shift down after each loss. The list goes from 1 2 3 4 5 to 1 3 4 5, so list[2]
        // is then object 4, and Remove returns the index where it stood. Extracting the first item
        // leaves 3 5.
        list.Delete(1);                     // 2
        EXPECT_EQ(list.Remove(list[2]), 2); // 4
        extracted = list.Extract(list[0]);  // 1, not deleted
        // The object is no longer in the list, so there is nothing to hand back and the result is
        // null.
        EXPECT_EQ(list.Extract(extracted), nullptr);
        // Two items remain, so index 2 is just past the end, and inserting at 3 would leave a gap.
        EXPECT_THROW(list[2], sys::EArgumentOutOfRangeException);
        EXPECT_THROW(list.Delete(-1), sys::EArgumentOutOfRangeException);
        EXPECT_THROW(list.Insert(3, nullptr), sys::EArgumentOutOfRangeException);
        // The list is now 6 3 5, the order in which destruction deletes the items.
        list.Insert(0, new Tracked(6, deleted));
        EXPECT_EQ(list.IndexOf(extracted), -1);
        EXPECT_EQ(list.Count(), 3);
        EXPECT_EQ(deleted, (std::vector<int>{2, 4}));
    }
    EXPECT_EQ(deleted, (std::vector<int>{2, 4, 6, 3, 5})); // the rest in list order
    EXPECT_EQ(extracted->Id, 1);
    delete extracted;

    deleted.clear();
    Tracked a(1, deleted);
    {
        // False means the list only borrows its items. Neither Clear nor the destructor may delete
        // the stack object, which outlives the list.
        sys::TObjectList<Tracked> borrowed(false);
        borrowed.Add(&a);
        borrowed.Clear();
        borrowed.Add(&a);
    }
    // Checked while a is still alive, since its own destructor appends 1 when the test ends.
    EXPECT_TRUE(deleted.empty());
}

} // namespace
