// Whether the desktop's accessibility bus answers, asked before the toolkit
// starts. GTK's accessibility bridge looks for that bus at start-up and
// waits for each answer without a bound: a bus daemon that is stopped or
// stuck would hold the program before its first window. The program asks
// first, within a few seconds, and where the bus does not answer it starts
// without the bridge (NO_AT_BRIDGE=1), as GTK allows.
//
// The bus is found as the bridge finds it: AT_SPI_BUS_ADDRESS, else the
// AT_SPI_BUS property of the X server's root window, else the session
// bus's org.a11y.Bus GetAddress; then it is connected to and greeted
// (Hello). Where there is no session bus, or no accessibility bus on it,
// the bridge gives up at once: that holds nothing, and the bridge stays.
#pragma once

#include <chrono>
#include <string>

// What the probe found.
struct AccessibilityBusAnswer {
    // The bus answered, or the bridge has nothing to wait for.
    bool answered;
    // What gave no answer within the bound ("the X server", "the session
    // bus", ...); empty when answered.
    std::string silent;
};

// Asks for the bus as the bridge does, in a child process forked now and
// killed once the bound has passed. Call it on the main thread before the
// toolkit starts: the child uses GLib's D-Bus calls, found at run time
// (gtkcall.h), and Xlib. A child that cannot be forked, or that ends
// without a verdict, counts as answered: nothing was seen to hang.
AccessibilityBusAnswer askTheAccessibilityBus(std::chrono::milliseconds bound);

// Before the toolkit starts: unless NO_AT_BRIDGE is set already, asks the
// bus (askTheAccessibilityBus, with a bound of a few seconds) and, where it
// does not answer, sets NO_AT_BRIDGE=1 so that GTK starts without the
// bridge.
void keepASilentAccessibilityBusFromTheStart();

// The log's line about it, once the log is in place: why the program runs
// without the accessibility bridge; empty when the bridge is used as
// before.
const std::string& accessibilityBridgeNote();
