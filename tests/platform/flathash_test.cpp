// OrvFlatHash: the same answers as std::unordered_map through growth,
// erasure and reuse of erased slots, and entries destroyed exactly once.
#include "platform/base/orvflathash.h"
#include "platform/base/orvstring.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Every key hashes alike: each look-up walks the probe sequence.
struct SameHash
{
    std::size_t operator()(int) const { return 7; }
};

// Compares in both directions: iterating the table must give exactly the model's entries, and each
// key of the model must be found by look-up. Either could be broken alone, for example by an entry
// that iteration reaches but its probe sequence does not.
template<class Table, class Model>
void expectSame(const Table &table, const Model &model)
{
    ASSERT_EQ(table.size(), model.size());
    // Both sides are copied into ordered maps because the two tables iterate in unrelated orders;
    // emplace() also exposes an entry that is visited twice.
    std::map<typename Model::key_type, typename Model::mapped_type> seen;
    for (const auto &[key, value] : table)
        EXPECT_TRUE(seen.emplace(key, value).second) << "iterated twice";
    EXPECT_EQ(seen, (std::map<typename Model::key_type, typename Model::mapped_type>(model.begin(), model.end())));
    for (const auto &[key, value] : model) {
        const auto it = table.find(key);
        ASSERT_NE(it, table.end());
        EXPECT_EQ(it->second, value);
    }
}

TEST(FlatHash, AnswersAsAStandardTableThroughGrowthAndErasure)
{
    // The fixed seed makes each run perform the same steps, so a failure can be repeated.
    std::mt19937 random(5);
    OrvFlatHash<OrvString, int> table;
    std::unordered_map<std::string, int> model;
    // Inserts, overwrites and erasures mixed, over few keys (erased slots reused) and many (growth).
    for (const int keys : {40, 5000}) {
        SCOPED_TRACE(keys);
        for (int step = 0; step < 20000; ++step) {
            const std::string key = "k" + std::to_string(random() % unsigned(keys));
            // Two draws in three write and one erases, so the table fills up while erasures stay
            // frequent. It is not cleared between the two rounds: the second starts with what the
            // 40 keys left.
            switch (random() % 3) {
            case 0:
            case 1:
                table[OrvString::fromUtf8(key)] = step;
                model[key] = step;
                break;
            default:
                EXPECT_EQ(table.erase(OrvString::fromUtf8(key)), model.erase(key));
            }
        }
        // The model is keyed by std::string, so it is copied to OrvString keys before the
        // comparison, which looks up the model's keys in the table.
        std::unordered_map<OrvString, int> expected;
        for (const auto &[key, value] : model)
            expected[OrvString::fromUtf8(key)] = value;
        expectSame(table, expected);
        EXPECT_EQ(table.count(OrvString("absent")), 0u);
    }
}

TEST(FlatHash, KeysOfOneHashAreFoundAndErasedOnTheirProbeSequence)
{
    OrvFlatHash<int, int, SameHash> table;
    std::unordered_map<int, int> model;
    for (int i = 0; i < 100; ++i)
        table[i] = model[i] = i * 10;
    // Erasing from the middle of the sequence keeps the later keys found.
    for (int i = 0; i < 100; i += 3) {
        EXPECT_EQ(table.erase(i), 1u);
        model.erase(i);
    }
    expectSame(table, model);
    // Key 3 was among the 34 erased (0, 3, up to 99). Putting it back must add one entry, not
    // revive the old value 30 or leave two.
    table[3] = model[3] = -1;
    expectSame(table, model);
}

TEST(FlatHash, EraseIfAndIteratorErasureVisitEveryEntryOnce)
{
    OrvFlatHash<const void *, int> table;
    // The elements serve only as distinct addresses for keys. The vector must not be resized, as
    // that would move them.
    std::vector<int> objects(1000);
    for (int i = 0; i < 1000; ++i)
        table[&objects[size_t(i)]] = i;
    EXPECT_EQ(erase_if(table, [](const auto &entry) { return entry.second % 2 == 0; }), 500u);
    int left = 0;
    for (auto it = table.begin(); it != table.end();) {
        EXPECT_EQ(it->second % 2, 1);
        // erase() returns the next entry to visit, so the iterator must not be advanced as well.
        // Of the 500 odd values, the 250 below 500 go, while the counter still has to reach 500
        // visits.
        it = it->second < 500 ? table.erase(it) : std::next(it);
        ++left;
    }
    EXPECT_EQ(left, 500);
    EXPECT_EQ(table.size(), 250u);
    table.reserve(10000);
    EXPECT_EQ(table.size(), 250u);
    // 999 is odd and not below 500, so it survived both erasures and must also be found after the
    // table has grown.
    EXPECT_EQ(table.find(&objects[999])->second, 999);
}

TEST(FlatHash, EntriesAreDestroyedOnceAndMovedTablesKeepThem)
{
    auto counted = std::make_shared<int>(0);
    {
        OrvFlatHash<int, std::shared_ptr<int>> table;
        for (int i = 0; i < 300; ++i)
            table[i] = counted;
        // The use count measures living entries: 300 copies plus the local pointer make 301. An
        // entry destroyed twice or not at all would shift the number.
        EXPECT_EQ(counted.use_count(), 301);
        table.erase(4);
        EXPECT_EQ(counted.use_count(), 300);
        OrvFlatHash<int, std::shared_ptr<int>> moved(std::move(table));
        EXPECT_TRUE(table.empty());
        EXPECT_EQ(moved.size(), 299u);
        // Moving hands the entries over without copying: 299 entries and the local pointer still
        // make 300.
        EXPECT_EQ(counted.use_count(), 300);
        table = std::move(moved);
        EXPECT_EQ(table.size(), 299u);
        table.clear();
        EXPECT_EQ(counted.use_count(), 1);
        // An entry is added after clear() so that the table's destructor has something to destroy
        // at the closing brace.
        table[1] = counted;
    }
    EXPECT_EQ(counted.use_count(), 1);
}

} // namespace
