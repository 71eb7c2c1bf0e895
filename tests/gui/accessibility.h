// The client program as a screen reader reads it: buses of the test's own
// through which GTK's accessibility bridge shows its windows, and
// z2atspireader (atspireader/atspireader.cpp), which reads them there and
// whose lines are taken apart here.
#pragma once

#include "tests/support/childprocess.h"
#include "tests/support/tempdir.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace z2guitest {

// A session bus and, on it, an accessibility bus (at-spi-bus-launcher,
// with its registry), for as long as it lives: the programs started
// meanwhile find them in their environment, the accessibility bridge
// allowed (the suites' environment forbids it: NO_AT_BRIDGE). The buses'
// sockets lie in the folder and in /tmp (the suite's own); their output
// goes to the folder. Throws std::runtime_error when a bus does not answer
// within 30 s.
class AccessibilityBuses {
public:
    explicit AccessibilityBuses(const std::string& folder);
    ~AccessibilityBuses();
    AccessibilityBuses(const AccessibilityBuses&) = delete;
    AccessibilityBuses& operator=(const AccessibilityBuses&) = delete;

private:
    std::unique_ptr<z2test::ChildProcess> m_sessionBus;
    std::optional<z2test::ScopedEnv> m_address;
    std::optional<z2test::ScopedEnv> m_bridge;
    std::unique_ptr<z2test::ChildProcess> m_launcher;
};

struct AccessibleRelation {
    std::string type;
    std::string target;
};

struct AccessibleNode {
    std::string path;
    std::string role;
    std::string name;
    std::string description;
    std::vector<AccessibleRelation> relations;
};

// The windows of the program and everything in them, as the reader
// printed them, in its order (a window before what it holds).
class AccessibleTree {
public:
    explicit AccessibleTree(const std::string& readerOutput);

    const std::vector<AccessibleNode>& nodes() const { return m_nodes; }
    // The top-level window of that name; null when there is none.
    const AccessibleNode* window(const std::string& name) const;
    // What the window holds, the window left out.
    std::vector<const AccessibleNode*> inside(const AccessibleNode& window) const;
    // The node of that path; null when there is none.
    const AccessibleNode* at(const std::string& path) const;

private:
    std::vector<AccessibleNode> m_nodes;
};

// True for the roles of what a user acts on (buttons, boxes, fields,
// lists), which need a name.
bool isControl(const std::string& role);

// Runs the reader's steps (see its file) against the client, at most 30 s;
// its status (-1 when it had to be ended) and its output.
struct ReaderRun {
    int status;
    std::string output;
};
ReaderRun readAccessibility(const std::vector<std::string>& steps, const std::string& folder);

// The events of a type that the program raises from the listener's start
// until it goes.
class EventListener {
public:
    // Returns once the reader listens; throws std::runtime_error when it
    // does not within 30 s. The events' lines also go to the folder.
    EventListener(const std::string& type, const std::string& folder);

    // The texts of the events heard until the condition holds of them, or
    // 30 s have passed without, or the reader has ended.
    std::vector<std::string> textsOnceThey(const std::function<bool(const std::vector<std::string>&)>& hold);

private:
    std::unique_ptr<z2test::ChildProcess> m_reader;
    std::vector<std::string> m_texts;
};

}  // namespace z2guitest
