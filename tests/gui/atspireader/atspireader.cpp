// z2atspireader: reads the client program through AT-SPI, as a screen
// reader does, on the accessibility bus of its environment, and prints what
// it found, one line each, fields apart by tabs (a tab, a line feed and a
// backslash in a text escaped as \t, \n and \\):
//
//   node      <path> <role> <name> <description>
//   relation  <path> <type> <target's path>      (label-for, labelled-by)
//   event     <type> <source's role> <source's name> <text>
//   listening                                     (once the listener is in)
//   error     <what failed>                       (then it ends, status 1)
//
// A path is the child indexes from the application down ("0.2.1"); a
// target outside the tree printed is "?". The steps, in order:
//
//   window NAME          waits until the program shows a window of that name
//   press WINDOW BUTTON  does the "click" action of the button in the window
//   tree                 prints the program's windows and what they hold
//   listen EVENT         prints each event of that type ("object:announcement")
//                        until SIGTERM; the last step
//
// The program is the application named darudazudadu on the bus. Every wait
// and every call is bounded: a program that does not answer is an error.
#include <atspi/atspi.h>
#include <glib-unix.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

const auto waitLimit = std::chrono::seconds(30);
// AT-SPI's bounds on one call, in milliseconds: the call, and the call to a
// program that is starting.
const int callLimit = 10000;
const int startLimit = 20000;

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

void printLine(const std::vector<std::string>& fields)
{
    std::string line;
    for (const std::string& field : fields) {
        line += (line.empty() ? "" : "\t") + escaped(field);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& what, GError* error = nullptr)
{
    printLine({"error", what + (error != nullptr ? std::string(": ") + error->message : std::string())});
    std::exit(1);
}

// The text a call returns, owned; a failed call ends the reader.
std::string taken(gchar* text, GError* error, const std::string& what)
{
    if (error != nullptr) {
        fail(what, error);
    }
    const std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

std::string nameOf(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    return taken(atspi_accessible_get_name(accessible, &error), error, "name");
}

std::string roleOf(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    return taken(atspi_accessible_get_role_name(accessible, &error), error, "role");
}

int childCount(AtspiAccessible* accessible)
{
    GError* error = nullptr;
    const int count = atspi_accessible_get_child_count(accessible, &error);
    if (error != nullptr) {
        fail("child count", error);
    }
    return count;
}

AtspiAccessible* childAt(AtspiAccessible* accessible, int index)
{
    GError* error = nullptr;
    AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, index, &error);
    if (error != nullptr) {
        fail("child", error);
    }
    return child;
}

AtspiAccessible* findApplication()
{
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    for (;;) {
        for (int index = 0; index < childCount(desktop); ++index) {
            AtspiAccessible* application = childAt(desktop, index);
            if (application != nullptr && nameOf(application) == "darudazudadu") {
                return application;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            fail("no application named darudazudadu");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

AtspiAccessible* windowNamed(AtspiAccessible* application, const std::string& name)
{
    for (int index = 0; index < childCount(application); ++index) {
        AtspiAccessible* window = childAt(application, index);
        if (window != nullptr && nameOf(window) == name) {
            return window;
        }
    }
    return nullptr;
}

AtspiAccessible* waitForWindow(AtspiAccessible* application, const std::string& name)
{
    const auto deadline = std::chrono::steady_clock::now() + waitLimit;
    for (;;) {
        if (AtspiAccessible* window = windowNamed(application, name)) {
            return window;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            fail("no window named " + name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

AtspiAccessible* buttonNamed(AtspiAccessible* accessible, const std::string& name)
{
    if (roleOf(accessible) == "push button" && nameOf(accessible) == name) {
        return accessible;
    }
    for (int index = 0; index < childCount(accessible); ++index) {
        AtspiAccessible* child = childAt(accessible, index);
        if (child == nullptr) {
            continue;
        }
        if (AtspiAccessible* found = buttonNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

void press(AtspiAccessible* application, const std::string& windowName, const std::string& buttonName)
{
    AtspiAccessible* window = waitForWindow(application, windowName);
    AtspiAccessible* button = buttonNamed(window, buttonName);
    if (button == nullptr) {
        fail("no button " + buttonName + " in " + windowName);
    }
    AtspiAction* action = atspi_accessible_get_action_iface(button);
    if (action == nullptr) {
        fail("the button " + buttonName + " has no action");
    }
    GError* error = nullptr;
    const int count = atspi_action_get_n_actions(action, &error);
    for (int index = 0; error == nullptr && index < count; ++index) {
        if (taken(atspi_action_get_action_name(action, index, &error), error, "action name") == "click") {
            if (!atspi_action_do_action(action, index, &error) || error != nullptr) {
                fail("click " + buttonName, error);
            }
            return;
        }
    }
    fail("the button " + buttonName + " has no click", error);
}

const char* relationName(AtspiRelationType type)
{
    switch (type) {
    case ATSPI_RELATION_LABEL_FOR:
        return "label-for";
    case ATSPI_RELATION_LABELLED_BY:
        return "labelled-by";
    default:
        return nullptr;
    }
}

struct Relation {
    std::string path;
    std::string type;
    AtspiAccessible* target;
};

void printNode(AtspiAccessible* accessible, const std::string& path, std::map<AtspiAccessible*, std::string>& paths,
               std::vector<Relation>& relations)
{
    GError* error = nullptr;
    const std::string description =
        taken(atspi_accessible_get_description(accessible, &error), error, "description");
    printLine({"node", path, roleOf(accessible), nameOf(accessible), description});
    paths[accessible] = path;
    GArray* set = atspi_accessible_get_relation_set(accessible, &error);
    if (error != nullptr) {
        fail("relations", error);
    }
    for (guint index = 0; set != nullptr && index < set->len; ++index) {
        AtspiRelation* relation = g_array_index(set, AtspiRelation*, index);
        const char* type = relationName(atspi_relation_get_relation_type(relation));
        for (int target = 0; type != nullptr && target < atspi_relation_get_n_targets(relation); ++target) {
            relations.push_back({path, type, atspi_relation_get_target(relation, target)});
        }
    }
    for (int index = 0; index < childCount(accessible); ++index) {
        if (AtspiAccessible* child = childAt(accessible, index)) {
            printNode(child, path + "." + std::to_string(index), paths, relations);
        }
    }
}

void printTree(AtspiAccessible* application)
{
    std::map<AtspiAccessible*, std::string> paths;
    std::vector<Relation> relations;
    for (int index = 0; index < childCount(application); ++index) {
        if (AtspiAccessible* window = childAt(application, index)) {
            printNode(window, std::to_string(index), paths, relations);
        }
    }
    for (const Relation& relation : relations) {
        const auto target = paths.find(relation.target);
        printLine({"relation", relation.path, relation.type, target != paths.end() ? target->second : "?"});
    }
}

void onEvent(AtspiEvent* event, void*)
{
    std::string text;
    if (G_VALUE_HOLDS_STRING(&event->any_data) && g_value_get_string(&event->any_data) != nullptr) {
        text = g_value_get_string(&event->any_data);
    }
    std::string role;
    std::string name;
    if (event->source != nullptr) {
        GError* error = nullptr;
        gchar* roleText = atspi_accessible_get_role_name(event->source, &error);
        g_clear_error(&error);
        gchar* nameText = atspi_accessible_get_name(event->source, &error);
        g_clear_error(&error);
        role = roleText != nullptr ? roleText : "";
        name = nameText != nullptr ? nameText : "";
        g_free(roleText);
        g_free(nameText);
    }
    printLine({"event", event->type != nullptr ? event->type : "", role, name, text});
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

gboolean quit(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void listen(const std::string& type)
{
    AtspiEventListener* listener = atspi_event_listener_new(onEvent, nullptr, nullptr);
    GError* error = nullptr;
    if (!atspi_event_listener_register(listener, type.c_str(), &error)) {
        fail("listen to " + type, error);
    }
    printLine({"listening"});
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(listener);
}

}  // namespace

int main(int argc, char** argv)
{
    if (atspi_init() > 1) {
        fail("no accessibility bus");
    }
    atspi_set_timeout(callLimit, startLimit);
    const std::vector<std::string> steps(argv + 1, argv + argc);
    AtspiAccessible* application = nullptr;
    for (size_t at = 0; at < steps.size(); ++at) {
        const std::string& step = steps[at];
        const size_t left = steps.size() - at - 1;
        if (step == "listen" && left == 1) {
            listen(steps[++at]);
            continue;
        }
        if (application == nullptr) {
            application = findApplication();
        }
        if (step == "window" && left >= 1) {
            waitForWindow(application, steps[++at]);
        } else if (step == "press" && left >= 2) {
            press(application, steps[at + 1], steps[at + 2]);
            at += 2;
        } else if (step == "tree") {
            printTree(application);
        } else {
            fail("unknown step " + step);
        }
    }
    return 0;
}
