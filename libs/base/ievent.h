// What an event manager executes: an Event is queued by priority, run once
// on the manager's thread and then destroyed through destroy(). Events are
// intrusive queue items, so queueing one allocates nothing.
#pragma once

#include "libs/base/priolist.h"

namespace z2iveroded {

class Event : public PrioList::Item {
public:
    Event() : m_name("") {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() override = default;

    virtual void execute() = 0;
    // Called once the event is done with (executed, refused or cleared);
    // deletes it by default.
    virtual void destroy() { delete this; }
    virtual const char* getClassName() const = 0;

    // The name given to post(); never freed, so a literal in practice.
    const char* getName() const { return m_name; }
    void setName(const char* name) { m_name = name; }

private:
    const char* m_name;
};

// Does nothing: queued only to wake a manager.
class EmptyEvent : public Event {
public:
    void execute() override {}
    const char* getClassName() const override { return "EmptyEvent"; }
};

// Destroys the event it holds when the scope ends.
class AutoEvent {
public:
    explicit AutoEvent(Event* event) : m_event(event) {}
    ~AutoEvent()
    {
        if (m_event != nullptr) {
            m_event->destroy();
        }
    }
    AutoEvent(const AutoEvent&) = delete;
    AutoEvent& operator=(const AutoEvent&) = delete;

private:
    Event* m_event;
};

// Deletes an object on the thread that executes the event. An event that is
// destroyed without having run (refused by a stopped manager, cleared from a
// queue) deletes its object all the same, so nothing handed to it leaks.
template <class T>
class RecycleEvent : public Event {
public:
    explicit RecycleEvent(T* object) : m_object(object) {}
    ~RecycleEvent() override { execute(); }

    void execute() override
    {
        T* object = m_object;
        m_object = nullptr;
        delete object;
    }
    const char* getClassName() const override { return "RecycleEvent"; }

private:
    T* m_object;
};

}  // namespace z2iveroded
