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
