// OrvHandoff<Item, Take>: items made on one thread for another thread's
// loop, handed over in one post per round instead of one per item.
//
// A post to a loop that sleeps wakes it: a system call on each side, and on
// a busy host the largest cost of a hand-off. So what a thread queues for one
// loop while a round of its own loop runs (the handlers that were ready when
// the first item was queued) waits in a batch of the thread's, and the batch
// goes in one posted handler when the round ends, which calls
// Take(items) on the target loop with the items in the order queued. Items
// queued by a thread that is not running its loop (OrvThread::ioContext())
// go at once, after what it queued before. Posts to one loop from one thread
// run in order, so a caller keeps its other posts in order with the items by
// calling flush(target) before it posts them. The items must keep their
// target loop alive until they are taken.
//
// What Take leaves in the items goes back to be destroyed on the thread that
// queued them, with the next batch going that way: memory freed on another
// thread than the one that made it keeps the maker's allocator on its slow,
// locked path, for every item. Take lets go there of what must not travel
// back (references to objects of its own thread). Beyond a few thousand
// items waiting for one loop (a broadcast, which sends nothing back), the
// oldest are destroyed where they are.
//
// Thread safety: push() and flush() from any thread; each thread has batches
// of its own, and Take runs on the target loop's thread.
#pragma once

#include "platform/thread/orvthread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <utility>
#include <vector>

namespace OrvHandoffDetail {

// Items taken, on their way back to the thread that made them.
struct Returned
{
    virtual ~Returned() = default;
    virtual std::size_t size() const = 0;
};

template<typename Item>
struct ReturnedItems final : Returned
{
    explicit ReturnedItems(std::vector<Item> &&taken) : items(std::move(taken)) {}
    std::size_t size() const override { return items.size(); }
    std::vector<Item> items;
};

// A thread's items waiting to go back, by the loop they go to.
class Returns
{
public:
    using Batches = std::vector<std::unique_ptr<Returned>>;

    static Returns &ofThisThread()
    {
        static thread_local Returns returns;
        return returns;
    }

    void add(boost::asio::io_context *loop, std::unique_ptr<Returned> items)
    {
        ForLoop *waiting = find(loop);
        if (!waiting)
            waiting = &m_waiting.emplace_back(ForLoop{loop, {}, 0});
        waiting->items += items->size();
        waiting->batches.push_back(std::move(items));
        // Little or nothing is going that way: the oldest go here after all.
        while (waiting->items > maximumWaiting && !waiting->batches.empty()) {
            waiting->items -= waiting->batches.front()->size();
            waiting->batches.erase(waiting->batches.begin());
        }
    }

    Batches take(const boost::asio::io_context *loop)
    {
        ForLoop *waiting = find(loop);
        if (!waiting)
            return {};
        Batches batches = std::move(waiting->batches);
        std::swap(*waiting, m_waiting.back());
        m_waiting.pop_back();
        return batches;
    }

private:
    // Items, per loop: bounds what a one-way stream (a broadcast) keeps.
    static constexpr std::size_t maximumWaiting = 4096;
    struct ForLoop
    {
        boost::asio::io_context *loop;
        Batches batches;
        std::size_t items;
    };
    ForLoop *find(const boost::asio::io_context *loop)
    {
        for (ForLoop &waiting : m_waiting) {
            if (waiting.loop == loop)
                return &waiting;
        }
        return nullptr;
    }
    std::vector<ForLoop> m_waiting;
};

} // namespace OrvHandoffDetail

template<typename Item, void (*Take)(std::vector<Item> &items)>
class OrvHandoff
{
public:
    // Lets `append(std::vector<Item> &)` add to this thread's batch for
    // `target`; it may fold an item into those queued before it.
    template<typename Append>
    static void push(boost::asio::io_context &target, Append &&append)
    {
        PerThread &self = t_perThread;
        Batch *batch = self.find(target);
        if (!batch)
            batch = &self.batches.emplace_back(Batch{&target, {}});
        append(batch->items);
        if (!self.loop)
            self.loop = &OrvThread::currentThread()->ioContext();
        if (!self.loop->get_executor().running_in_this_thread()) {
            // Nothing may come back to a thread outside its loop.
            self.sendNow(*batch, nullptr);
            return;
        }
        if (std::exchange(self.roundEndPosted, true))
            return;
        // Behind every handler ready now: the end of this round.
        boost::asio::post(*self.loop, [] {
            PerThread &own = t_perThread;
            own.roundEndPosted = false;
            own.sendAll();
        });
    }

    // Hands this thread's batch for `target` over now.
    static void flush(boost::asio::io_context &target)
    {
        PerThread &self = t_perThread;
        if (Batch *batch = self.find(target))
            self.sendNow(*batch, self.returnTo());
    }

private:
    struct Batch
    {
        boost::asio::io_context *target;
        std::vector<Item> items;
    };

    struct PerThread
    {
        std::vector<Batch> batches;              // a few: one per target loop
        boost::asio::io_context *loop = nullptr; // the thread's own
        bool roundEndPosted = false;

        // Made first, so that it is still there when this one goes.
        PerThread() { OrvHandoffDetail::Returns::ofThisThread(); }
        // What a thread queued before it ended still goes.
        ~PerThread() { sendAll(); }
        PerThread(const PerThread &) = delete;
        PerThread &operator=(const PerThread &) = delete;

        Batch *find(const boost::asio::io_context &target)
        {
            for (Batch &batch : batches) {
                if (batch.target == &target)
                    return &batch;
            }
            return nullptr;
        }
        // Where taken items go back to: this thread's loop, while it runs.
        boost::asio::io_context *returnTo() const
        {
            return loop && loop->get_executor().running_in_this_thread() ? loop : nullptr;
        }
        static void send(Batch &batch, boost::asio::io_context *from)
        {
            if (batch.items.empty())
                return;
            using OrvHandoffDetail::Returns;
            // The target's items that were waiting to go back ride along and
            // are destroyed there with the handler.
            boost::asio::post(*batch.target, [items = std::move(batch.items),
                                              back = Returns::ofThisThread().take(batch.target), from]() mutable {
                Take(items);
                if (from)
                    Returns::ofThisThread().add(
                        from, std::make_unique<OrvHandoffDetail::ReturnedItems<Item>>(std::move(items)));
            });
            batch.items.clear(); // moved from
        }
        // Sent before its round ends: the entry goes too, so that loops
        // that have ended leave none behind.
        void sendNow(Batch &batch, boost::asio::io_context *from)
        {
            send(batch, from);
            std::swap(batch, batches.back());
            batches.pop_back();
        }
        void sendAll()
        {
            for (Batch &batch : batches)
                send(batch, returnTo());
            batches.clear();
        }
    };

    static inline thread_local PerThread t_perThread;
};
