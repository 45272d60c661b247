/*
 * Registers the host classes with reflection, hands out nodes under differing ownership, and runs
 * work on other threads with a bounded wait. Both thread helpers report completion through a
 * shared promise, which stays valid for work that ends after its waiter gave up.
 */
#include "tests/support/hostobjects.h"

#include "platform/object/orvreflect.h"
#include "platform/thread/orvthread.h"

ORV_REFLECT(JobHost).slot<&JobHost::runJob>("runJob");

ORV_REFLECT(NodeSource)
    .slot<&NodeSource::nodeLater>("nodeLater")
    .slot<&NodeSource::orphan>("orphan")
    .slot<&NodeSource::child>("child")
    .property<&NodeSource::member>("member")
    .constant();

ORV_REFLECT(HookNode).property<&HookNode::probe>("probe").constant().property<&HookNode::held>("held").constant();

ORV_REFLECT(HookFactory).slot<&HookFactory::make>("make");

NodeSource::NodeSource(OrvObject *parent) : OrvObject(parent)
{
    // The static initializer registers the future type once per process, on the first
    // construction.
    static const bool registered = [] {
        orvRegisterFutureMetaType<WrapNode *>();
        return true;
    }();
    (void)registered;
}

NodeSource::~NodeSource()
{
    // Nodes deleted elsewhere read as null here, and deleting null does nothing.
    for (const OrvPointer<WrapNode> &orphan : m_orphans)
        delete orphan.data();
}

WrapNode *NodeSource::orphan()
{
    auto *node = new WrapNode;
    m_orphans.emplace_back(node);
    return node;
}

OrvFuture<WrapNode *> NodeSource::nodeLater()
{
    // Each call replaces the promise, so finish nodePromise after calling this, not before.
    nodePromise = OrvPromise<WrapNode *>();
    nodePromise.start();
    return nodePromise.future();
}

BoundedThread::BoundedThread(std::function<void()> work)
    : m_thread([work = std::move(work), done = m_done] {
          work();
          done->set_value();
      })
{
}

BoundedThread::~BoundedThread() { m_thread.join(); }

bool BoundedThread::finishedWithin(std::chrono::milliseconds deadline)
{
    return m_finished.wait_for(deadline) == std::future_status::ready;
}

bool runOnThread(OrvThread &thread, std::function<void()> work, std::chrono::milliseconds bound)
{
    auto done = std::make_shared<std::promise<void>>();
    thread.post([work = std::move(work), done] {
        work();
        done->set_value();
    });
    // False does not cancel the work: it may still run later, so whatever it captures must outlive
    // it.
    return done->get_future().wait_for(bound) == std::future_status::ready;
}
