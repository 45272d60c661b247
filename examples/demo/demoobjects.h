// The demo host's objects: one of each thing a page does with a host.
//
// Sensor ("sensor"): a reading that changes by itself on a timer.
//   temperature  double, read-only, notify temperatureChanged
//   interval     int (ms between readings), writable, notify intervalChanged
//
// Demo ("demo"):
//   title                    OrvString, writable, notify titleChanged
//   greet() / greet(name)    an overload standing for a default argument
//   describe(int|double|OrvString)   overloads the host chooses between
//   post(author, text)       emits messagePosted(author, text, number)
//   startTask(name, steps)   a new Task the page can watch and delete
//   slowSum(a, b)            a future answered a moment later
//   Mood                     an enumeration
//
// Task (returned by startTask): progress 0..100 (notify progressChanged),
// running (writable: false pauses it), restart(), signal completed(name).
//
// Thread safety: none; everything lives on the host's main thread.
#pragma once

#include "platform/future/orvfuture.h"
#include "platform/object/orvobject.h"
#include "platform/object/orvpointer.h"
#include "platform/object/orvtimer.h"

class Sensor : public OrvObject
{
    ORV_OBJECT(Sensor, OrvObject)

public:
    explicit Sensor(OrvObject *parent = nullptr);

    double temperature() const { return m_temperature; }
    int interval() const { return m_interval; }
    void setInterval(int interval);

    // Signals.
    void temperatureChanged(double temperature);
    void intervalChanged(int interval);

private:
    void read();

    OrvTimer m_timer;
    double m_temperature = 21.0;
    int m_interval = 500;
    unsigned m_step = 0;
};

class Task : public OrvObject
{
    ORV_OBJECT(Task, OrvObject)

public:
    Task(const OrvString &name, int steps, OrvObject *parent = nullptr);

    OrvString name() const { return m_name; }
    int progress() const { return m_progress; }
    bool running() const { return m_timer.isActive(); }
    void setRunning(bool running);

    // Slot: from the start again, also after completion.
    void restart();

    // Signals.
    void progressChanged(int progress);
    void runningChanged(bool running);
    void completed(const OrvString &name);

private:
    void step();

    OrvTimer m_timer;
    OrvString m_name;
    int m_steps;
    int m_done = 0;
    int m_progress = 0;
};

class Demo : public OrvObject
{
    ORV_OBJECT(Demo, OrvObject)

public:
    enum Mood { Calm, Busy, Excited };

    explicit Demo(OrvObject *parent = nullptr) : OrvObject(parent) {}
    ~Demo() override;

    OrvString title() const { return m_title; }
    void setTitle(const OrvString &title);

    // Signals.
    void titleChanged(const OrvString &title);
    void messagePosted(const OrvString &author, const OrvString &text, int number);

    // Slots.
    OrvString greet();
    OrvString greet(const OrvString &name);
    OrvString describe(int value);
    OrvString describe(double value);
    OrvString describe(const OrvString &value);
    void post(const OrvString &author, const OrvString &text);
    Task *startTask(const OrvString &name, int steps);
    OrvFuture<int> slowSum(int a, int b);

private:
    OrvString m_title = OrvString("Parlon demo");
    int m_posted = 0;
    // Without parent, so that the page may delete them (the channel lets
    // clients delete only what nothing else owns); the rest go with the demo.
    OrvList<OrvPointer<Task>> m_tasks;
};
