// OrvHandoff: items for another thread's loop go in one post per round of
// the queuing thread's loop, in order, behind nothing posted later; taken
// items go back to be destroyed where they were made.

#include "platform/thread/orvhandoff_p.h"
#include "platform/thread/orvthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Where an item was destroyed.
struct Tracker
{
    std::thread::id *destroyedOn;
    ~Tracker() { *destroyedOn = std::this_thread::get_id(); }
};

struct Item
{
    int number;
    std::unique_ptr<Tracker> tracker;
};

// What the target saw: each batch's numbers, and other calls as -1.
struct Seen
{
    std::mutex mutex;
    std::vector<std::vector<int>> batches;

    void add(std::vector<int> batch)
    {
        const std::lock_guard lock(mutex);
        batches.push_back(std::move(batch));
    }
    std::vector<std::vector<int>> get()
    {
        const std::lock_guard lock(mutex);
        return batches;
    }
};
Seen seen;

void take(std::vector<Item> &items)
{
    std::vector<int> numbers;
    for (const Item &item : items)
        numbers.push_back(item.number);
    seen.add(std::move(numbers));
}

using Handoff = OrvHandoff<Item, &take>;

void push(OrvThread &target, int number, std::thread::id *destroyedOn = nullptr)
{
    Handoff::push(target.ioContext(), [&](std::vector<Item> &items) {
        items.push_back({number, std::unique_ptr<Tracker>(destroyedOn ? new Tracker{destroyedOn} : nullptr)});
    });
}

class OrvHandoffTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            const std::lock_guard lock(seen.mutex);
            seen.batches.clear();
        }
        worker.start();
    }
    // Lets every handler posted to the worker so far run.
    void drainWorker()
    {
        bool done = false;
        OrvThread *self = OrvThread::currentThread();
        worker.post([&] { self->post([&] { done = true; }); });
        ASSERT_TRUE(orvProcessEventsUntil([&] { return done; }));
    }

    OrvThread worker;
};

TEST_F(OrvHandoffTest, ItemsQueuedInOneRoundGoInOnePostInOrder)
{
    OrvThread::currentThread()->post([&] {
        for (int i = 0; i < 5; ++i)
            push(worker, i);
    });
    OrvThread::currentThread()->processEvents();
    drainWorker();
    EXPECT_EQ(seen.get(), (std::vector<std::vector<int>>{{0, 1, 2, 3, 4}}));
}

TEST_F(OrvHandoffTest, ItemsQueuedOutsideTheLoopGoAtOnce)
{
    // The test's thread runs no loop here: nothing would end a round.
    for (int i = 0; i < 3; ++i)
        push(worker, i);
    drainWorker();
    EXPECT_EQ(seen.get(), (std::vector<std::vector<int>>{{0}, {1}, {2}}));
}

TEST_F(OrvHandoffTest, AFlushKeepsALaterPostBehindTheItems)
{
    OrvThread::currentThread()->post([&] {
        push(worker, 1);
        push(worker, 2);
        Handoff::flush(worker.ioContext());
        worker.post([] { seen.add({-1}); });
        push(worker, 3);
    });
    OrvThread::currentThread()->processEvents();
    drainWorker();
    EXPECT_EQ(seen.get(), (std::vector<std::vector<int>>{{1, 2}, {-1}, {3}}));
}

TEST_F(OrvHandoffTest, TakenItemsAreDestroyedOnTheThreadThatMadeThem)
{
    OrvThread *self = OrvThread::currentThread();
    std::thread::id destroyedOn;
    self->post([&] { push(worker, 1, &destroyedOn); });
    self->processEvents();
    drainWorker();
    ASSERT_EQ(seen.get().size(), 1U);
    EXPECT_EQ(destroyedOn, std::thread::id()); // waiting on the worker for a batch going back

    // A batch from the worker to this thread, made in the worker's loop,
    // brings the item back.
    worker.post([self] { push(*self, 2); });
    ASSERT_TRUE(orvProcessEventsUntil([&] { return destroyedOn != std::thread::id(); }));
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(OrvHandoffTest, TakenItemsWithNothingGoingBackAreDestroyedInTheEnd)
{
    // More items than wait to go back: the oldest are destroyed on the worker.
    constexpr int batches = 5000;
    // Outlives the worker, whose end destroys the items still waiting.
    static std::thread::id destroyedOn[batches];
    std::fill(std::begin(destroyedOn), std::end(destroyedOn), std::thread::id());
    OrvThread *self = OrvThread::currentThread();
    for (int i = 0; i < batches; ++i) {
        self->post([&, i] { push(worker, i, &destroyedOn[i]); });
        self->processEvents();
    }
    drainWorker();
    ASSERT_EQ(seen.get().size(), std::size_t(batches));
    EXPECT_NE(destroyedOn[0], std::thread::id());
    EXPECT_NE(destroyedOn[0], std::this_thread::get_id());
    EXPECT_EQ(destroyedOn[batches - 1], std::thread::id());
}

} // namespace
