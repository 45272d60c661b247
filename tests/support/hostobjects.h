// Reflected classes for the tests of threads and lifetimes, and the helpers
// that run work on other threads with a bound.
//
// JobHost (OrvObject), a published object whose slot runs what the test gives it:
//   methods     4  slot bool runJob()                 job(), false without one
//
// NodeSource (OrvObject), objects of every ownership a client can meet:
//   methods     4  slot OrvFuture<WrapNode*> nodeLater()   the future of nodePromise
//               5  slot WrapNode* orphan()                 a new node without parent; those
//                                                          still alive go with the source
//               6  slot WrapNode* child()                  a new child of this source
//   properties  1  member (WrapNode*, constant)            a node held by value, a child
//
// HookNode (WrapNode), a node whose property reads run what the test gives it:
//   properties  3  probe (int, constant)                   onRead(this) first, when set; 0
//               4  held (WrapNode*, constant)              a child node of its own
// HookFactory (OrvObject), meant to be registered:
//   methods     4  slot HookNode* make()                   a new child, with onRead as its hook
//
// runBounded(): runs a function on a new thread and waits for it at most a
// deadline, so that a test finds a deadlock instead of hanging in one.
//
// Thread safety: like any OrvObject; `job` is set before the object is used.
#pragma once

#include "platform/future/orvfuture.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"
#include "tests/support/wrappedobjects.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

class JobHost : public OrvObject
{
    ORV_OBJECT(JobHost, OrvObject)
public:
    explicit JobHost(OrvObject *parent = nullptr) : OrvObject(parent) {}

    bool runJob() { return job ? job() : false; }

    std::function<bool()> job;
};

class NodeSource : public OrvObject
{
    ORV_OBJECT(NodeSource, OrvObject)
public:
    explicit NodeSource(OrvObject *parent = nullptr);
    ~NodeSource() override;

    OrvFuture<WrapNode *> nodeLater();
    WrapNode *orphan();
    WrapNode *child() { return new WrapNode(this); }
    WrapNode *member() const { return const_cast<WrapNode *>(&m_member); }

    OrvPromise<WrapNode *> nodePromise;

private:
    WrapNode m_member{this};
    std::vector<OrvPointer<WrapNode>> m_orphans;
};

class HookNode : public WrapNode
{
    ORV_OBJECT(HookNode, WrapNode)
public:
    explicit HookNode(OrvObject *parent = nullptr) : WrapNode(parent) {}
    int probe() const
    {
        if (onRead)
            onRead(const_cast<HookNode *>(this));
        return 0;
    }
    WrapNode *held() const { return const_cast<WrapNode *>(&m_held); }
    std::function<void(HookNode *)> onRead;

private:
    WrapNode m_held{this};
};

class HookFactory : public OrvObject
{
    ORV_OBJECT(HookFactory, OrvObject)
public:
    explicit HookFactory(OrvObject *parent = nullptr) : OrvObject(parent) {}
    HookNode *make()
    {
        auto *node = new HookNode(this);
        node->onRead = onRead;
        return node;
    }
    std::function<void(HookNode *)> onRead;
};

class OrvThread;
// Runs `work` on `thread` and tells whether it has run within `bound`.
bool runOnThread(OrvThread &thread, std::function<void()> work,
                 std::chrono::milliseconds bound = std::chrono::seconds(5));

// Runs `work` on a new thread and tells whether it returned within a
// deadline. The thread is joined on destruction: keep the object beyond the
// frame that a late (deadlocked) thread waits for.
class BoundedThread
{
public:
    explicit BoundedThread(std::function<void()> work);
    ~BoundedThread();
    BoundedThread(const BoundedThread &) = delete;
    BoundedThread &operator=(const BoundedThread &) = delete;

    bool finishedWithin(std::chrono::milliseconds deadline);

private:
    std::shared_ptr<std::promise<void>> m_done = std::make_shared<std::promise<void>>();
    std::future<void> m_finished = m_done->get_future();
    std::thread m_thread;
};
