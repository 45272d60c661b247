/*
 * Implements the demo's published objects: a simulated sensor, tasks that advance on a timer, and
 * a Demo that answers calls and starts tasks. The reflection tables pair each changing property
 * with the signal reporting it. Setters and timer callbacks store the new state, then call the
 * signal methods, which hand their arguments to orvEmit. Demo keeps its tasks in m_tasks, oldest
 * first, and deletes those left when it goes.
 */
#include "examples/demo/demoobjects.h"

#include "platform/future/orvpromise.h"
#include "platform/object/orvreflect.h"

#include <algorithm>
#include <cmath>
#include <utility>

ORV_REFLECT(Sensor)
    .signal<&Sensor::temperatureChanged>({"temperature"})
    .signal<&Sensor::intervalChanged>({"interval"})
    .property<&Sensor::temperature>()
    .notify<&Sensor::temperatureChanged>()
    .property<&Sensor::interval, &Sensor::setInterval>()
    .notify<&Sensor::intervalChanged>();

ORV_REFLECT(Task)
    .signal<&Task::progressChanged>({"progress"})
    .signal<&Task::runningChanged>({"running"})
    .signal<&Task::completed>({"name"})
    .slot<&Task::restart>()
    .property<&Task::name>()
    .constant()
    .property<&Task::progress>()
    .notify<&Task::progressChanged>()
    .property<&Task::running, &Task::setRunning>()
    .notify<&Task::runningChanged>();

// greet and describe are overloaded, so orvOverload picks each function by its parameter types;
// the empty list picks greet().
ORV_REFLECT(Demo)
    .signal<&Demo::titleChanged>({"title"})
    .signal<&Demo::messagePosted>({"author", "text", "number"})
    .slot<orvOverload<>(&Demo::greet)>()
    .slot<orvOverload<OrvString>(&Demo::greet)>({"name"})
    .slot<orvOverload<int>(&Demo::describe)>({"value"})
    .slot<orvOverload<double>(&Demo::describe)>({"value"})
    .slot<orvOverload<OrvString>(&Demo::describe)>({"value"})
    .slot<&Demo::post>({"author", "text"})
    .slot<&Demo::startTask>({"name", "steps"})
    .slot<&Demo::slowSum>({"a", "b"})
    .property<&Demo::title, &Demo::setTitle>()
    .notify<&Demo::titleChanged>()
    .enumeration<Demo::Mood>({{"Calm", Demo::Calm}, {"Busy", Demo::Busy}, {"Excited", Demo::Excited}});

// ---------------------------------------------------------------------------
// Sensor

void Sensor::temperatureChanged(double temperature) { orvEmit(this, &Sensor::temperatureChanged, temperature); }

void Sensor::intervalChanged(int interval) { orvEmit(this, &Sensor::intervalChanged, interval); }

Sensor::Sensor(OrvObject *parent) : OrvObject(parent)
{
    m_timer.callOnTimeout(this, &Sensor::read);
    m_timer.start(m_interval);
}

void Sensor::setInterval(int interval)
{
    // Not faster than a browser repaints, nor so slow that nothing seems to happen.
    interval = std::clamp(interval, 50, 10000);
    // Compared after clamping: with 50 in force, a request for 10 becomes 50 and ends here,
    // without restarting the timer or signalling.
    if (interval == m_interval)
        return;
    m_interval = interval;
    m_timer.start(m_interval);
    intervalChanged(m_interval);
}

void Sensor::read()
{
    // A slow swing with a little ripple, rounded as a real sensor would report it.
    ++m_step;
    // The slow sine repeats about every 90 steps (2π / 0.07) and the ripple adds at most 0.3, so
    // readings stay between 18.2 and 23.8.
    const double value = 21.0 + 2.5 * std::sin(m_step * 0.07) + 0.3 * std::sin(m_step * 1.3);
    m_temperature = std::round(value * 100.0) / 100.0;
    temperatureChanged(m_temperature);
}

// ---------------------------------------------------------------------------
// Task

namespace {
constexpr int taskStepMs = 200;
// Tasks nobody deletes are deleted oldest first beyond this many.
constexpr int maximumTasks = 20;
constexpr int slowSumDelayMs = 1500;
} // namespace

void Task::progressChanged(int progress) { orvEmit(this, &Task::progressChanged, progress); }

void Task::runningChanged(bool running) { orvEmit(this, &Task::runningChanged, running); }

void Task::completed(const OrvString &name) { orvEmit(this, &Task::completed, name); }

Task::Task(const OrvString &name, int steps, OrvObject *parent)
    : OrvObject(parent), m_name(name), m_steps(std::clamp(steps, 1, 1000))
{
    setObjectName(name);
    m_timer.callOnTimeout(this, &Task::step);
    m_timer.start(taskStepMs);
}

void Task::setRunning(bool running)
{
    // A finished task cannot be resumed here: m_done must first be reset, which restart() does.
    // Asking for the current state sends no signal.
    if (running == m_timer.isActive() || (running && m_done >= m_steps))
        return;
    if (running)
        m_timer.start();
    else
        m_timer.stop();
    runningChanged(running);
}

void Task::restart()
{
    // Cleared before setRunning(true), which refuses while m_done has reached m_steps. If the task
    // is still running, that call returns early and the timer carries on.
    m_done = 0;
    m_progress = 0;
    progressChanged(m_progress);
    setRunning(true);
}

void Task::step()
{
    ++m_done;
    // Integer division rounds down: a task of three steps reports 33, 66 and then exactly 100.
    m_progress = m_done * 100 / m_steps;
    progressChanged(m_progress);
    if (m_done >= m_steps) {
        // Stopped before the signals, so a handler of runningChanged or completed that calls
        // restart() finds the timer inactive and can start it again.
        m_timer.stop();
        runningChanged(false);
        completed(m_name);
    }
}

// ---------------------------------------------------------------------------
// Demo

void Demo::titleChanged(const OrvString &title) { orvEmit(this, &Demo::titleChanged, title); }

void Demo::messagePosted(const OrvString &author, const OrvString &text, int number)
{
    orvEmit(this, &Demo::messagePosted, author, text, number);
}

Demo::~Demo()
{
    // startTask passes its tasks no parent, so they are deleted here; an entry whose task is
    // already gone is null, and deleting null does nothing.
    for (const OrvPointer<Task> &task : m_tasks)
        delete task.data();
}

void Demo::setTitle(const OrvString &title)
{
    if (title == m_title)
        return;
    m_title = title;
    titleChanged(m_title);
}

OrvString Demo::greet() { return greet(OrvString("world")); }

OrvString Demo::greet(const OrvString &name)
{
    OrvString text("Hello, ");
    text += name;
    text += OrvString("!");
    return text;
}

OrvString Demo::describe(int value)
{
    OrvString text("describe(int): ");
    text += OrvString::number(value);
    return text;
}

OrvString Demo::describe(double value)
{
    OrvString text("describe(double): ");
    text += OrvString::number(value);
    return text;
}

OrvString Demo::describe(const OrvString &value)
{
    OrvString text("describe(OrvString): ");
    text += value;
    return text;
}

void Demo::post(const OrvString &author, const OrvString &text) { messagePosted(author, text, ++m_posted); }

Task *Demo::startTask(const OrvString &name, int steps)
{
    // Fewer than one step (a negative duration) is a mistake: refused with null
    // rather than clamped into a task the page did not ask for.
    if (steps < 1)
        return nullptr;
    // Entries of deleted tasks go first, so that the limit counts live tasks only and the front is
    // the oldest one alive. With 20 alive, the next start deletes that one.
    std::erase_if(m_tasks, [](const OrvPointer<Task> &task) { return task.isNull(); });
    if (int(m_tasks.size()) >= maximumTasks) {
        delete m_tasks.front().data();
        m_tasks.erase(m_tasks.begin());
    }
    auto *task = new Task(name, steps);
    m_tasks.emplace_back(task);
    return task;
}

OrvFuture<int> Demo::slowSum(int a, int b)
{
    // Answered later; if the demo goes first, the dropped promise cancels the future.
    OrvPromise<int> promise;
    promise.start();
    // Taken before the lambda moves the promise away. The sum is computed at the call; only its
    // delivery waits 1500 ms.
    OrvFuture<int> future = promise.future();
    OrvTimer::singleShot(slowSumDelayMs, this, [promise = std::move(promise), sum = a + b]() mutable {
        promise.addResult(sum);
        promise.finish();
    });
    return future;
}
