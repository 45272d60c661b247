// Work posted to the thread of an object, for deferred deletion, queued and
// blocking invocations, calls in an object's context and queued signals.
//
// The object may move to another thread between the post and the moment the
// handler runs: the work then follows it there instead of running on a thread
// the object has left. It is dropped unrun (and destroyed, releasing what it
// holds, which is how blocking callers learn that it will never run) when the
// object is destroyed first or has no thread to go to.
//
// The object's thread is read from its weak control block, never from the
// object: off the object's thread, the object may be destroyed at any moment.
//
// Thread safety: postToObject may be called from any thread; `run` is called
// on the object's thread only.
#pragma once

#include "platform/object/orvpointer.h"
#include "platform/thread/orvthread.h"

#include <atomic>
#include <memory>
#include <utility>

namespace OrvPrivate {

template<typename ThreadOf, typename Run>
struct PostedToObject
{
    PostedToObject(WeakControl *c, ThreadOf t, Run r) : control(c), threadOf(std::move(t)), run(std::move(r)) {}
    ~PostedToObject() { control->deref(); }
    PostedToObject(const PostedToObject &) = delete;
    PostedToObject &operator=(const PostedToObject &) = delete;

    WeakControl *control;
    ThreadOf threadOf;
    Run run;
};

template<typename ThreadOf, typename Run>
void postToObject(std::shared_ptr<PostedToObject<ThreadOf, Run>> work)
{
    OrvThread *thread = work->control->object.load(std::memory_order_acquire) ? work->threadOf() : nullptr;
    if (!thread)
        return;
    thread->post([work] {
        OrvObject *target = work->control->object.load(std::memory_order_acquire);
        if (!target)
            return; // destroyed meanwhile
        OrvThread *now = work->threadOf();
        if (now && now != OrvThread::currentThread()) {
            postToObject(work); // moved meanwhile: follow it
            return;
        }
        work->run(target);
    });
}

// Calls `run(object)` on the thread of the object behind `control`, which
// `threadOf()` names (what a connection records of the receiver's thread);
// it must not read the object. Takes over the caller's reference on `control`.
template<typename ThreadOf, typename Run>
void postToObject(WeakControl *control, ThreadOf threadOf, Run run)
{
    postToObject(std::make_shared<PostedToObject<ThreadOf, Run>>(control, std::move(threadOf), std::move(run)));
}

// The same, on the object's own thread, as its control block knows it.
template<typename Run>
void postToObject(WeakControl *control, Run run)
{
    postToObject(
        control, [control] { return control->thread.load(std::memory_order_acquire); }, std::move(run));
}

} // namespace OrvPrivate
