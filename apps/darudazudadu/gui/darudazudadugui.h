// The client program's application: start-up checks (core dumps on request,
// the about box when no URL is given, one program per URL through a lock,
// a user data folder that can be made),
// the user-interface language chosen from the URL, the hidden main frame
// that runs the client core, and the termination signals (SIGTERM, SIGINT,
// SIGHUP) and the display's loss, which end the program as the user's Quit
// does. Also the conversions between user-interface strings and the
// toolkit's byte strings that every window uses.
#pragma once

#include "apps/darudazudadu/gui/instancelock.h"
#include "apps/darudazudadu/gui/quitclock.h"
#include "apps/darudazudadu/gui/quitsequence.h"
#include "apps/darudazudadu/gui/terminationsignals.h"
#include "libs/base/string.h"

#include <wx/app.h>
#include <wx/intl.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class NuvoraMainFrame;

// The bytes of the text in the character set of texts (textconversion.h);
// empty when it cannot be converted.
z2iveroded::String wxToP2pString(const wxString& text);
// The toolkit string's bytes read in the character set of texts; empty when
// they cannot be read.
wxString p2pToWxString(const z2iveroded::String& text);

// The language for a "lang" query parameter: exactly "fr", "en", "de" or
// "es" (case counts), else the system's language.
wxLanguage languageOfLangParameter(const z2iveroded::String& lang);
// True when the variable's value, without trailing white space, is "1".
bool coreDumpsRequested(const wxString& value);
// "darudazudadu:" and the Base64 of the SHA-1 of the URL's bytes, with "_"
// for "/": the name of the lock that one program per URL holds.
wxString instanceLockName(const z2iveroded::String& url);

// The fatal-error box ("UNKNOWN_ERROR_HAS_OCCURED", its button labelled
// Exit), with the details (if any) under its text; modal over the parent,
// which may be null.
void showFatalErrorBox(wxWindow* parent, const wxString& details = wxString());

// The exit status of a program that ended without its client thread (a
// nested loop may have held too).
constexpr int clientThreadLeftExitStatus = 3;
// The exit status of a program that ended inside a nested event loop that
// Quit could not end, or whose main thread did not come back at all, its
// client thread having ended.
constexpr int nestedLoopLeftExitStatus = 4;
// The exit status of a program whose display went away, its run stopped.
constexpr int displayLostExitStatus = 5;

// Ends the process at once, for what holds beyond every bound: a client
// thread that a module call holds (the core's destructor and the process's
// exit-time waits would wait for it), a nested event loop that does not
// return (the frame cannot go under it), or both. Releases the
// single-instance lock, writes out and closes the log, its last line naming
// what held, then leaves with the status for it without destroying
// anything. Main thread.
[[noreturn]] void endProgramNow(const QuitHolds& holds);

// The quit's last resort (QuitBound), on the bound's own thread, when the
// main thread has not ended the program a grace after the bound: a call
// that blocks holds it, or a loop that runs no timer. Releases the lock and
// writes the log's last line, as far as each can be done without waiting
// on what holds, and leaves with clientThreadLeftExitStatus when the client
// thread held too, else with nestedLoopLeftExitStatus. Where the main
// thread has begun the program's end itself (in order, or at once), it
// leaves at once with that end's status.
[[noreturn]] void endProgramAtTheBound(bool clientThreadHeld);

// The end of the program when its display has gone, from wherever the loss
// is found (a nested event loop, a quit under way): no window can be used
// and no event loop runs again. Stops the run as Quit does, its thread
// waited for within the main frame's bound, then ends at once as
// endProgramNow does, with displayLostExitStatus (or, when the client
// thread holds, as endProgramNow says). Main thread.
[[noreturn]] void endProgramWithoutDisplay();

class DarudaZudaduGui : public wxApp {
public:
    DarudaZudaduGui();
    DarudaZudaduGui(const DarudaZudaduGui&) = delete;
    DarudaZudaduGui& operator=(const DarudaZudaduGui&) = delete;

    // The URL to serve, its bytes as the command line gave them (wxWidgets
    // gets the program's name alone); none, the default, shows the about
    // box. Before OnInit.
    void setUrl(std::optional<std::string> url) { m_url = std::move(url); }

    // False ends the program: no URL (after the about box), another
    // program already serves this URL, or the user data folder cannot be
    // made (after the fatal-error box naming the folder and the reason,
    // the lock released). Where no folder of the user's own can hold the
    // lock (instancelock.h), the program runs without one, after an ERROR
    // line. A URL that cannot be served starts the run all the same, which
    // refuses it (serve). The other exceptions of the client core's
    // construction leave it. The termination signals are handled from the
    // start until OnExit (or a false return), on a thread of their own
    // (terminationsignals.h): each logs "Quitting on signal N", starts the
    // quit's bound (its last resort endProgramAtTheBound) and stops the run
    // at once, whatever the main thread waits for; one that comes while
    // OnInit runs leaves OnInit's own steps some seconds more than the
    // bound. Then, from an event loop, it quits the main frame, or before
    // there is one ends the open box; one that comes while OnInit runs
    // outside a box's loop is acted on there as soon as the program's loop
    // starts. No step of OnInit waits on a file of another program's (the
    // settings file is told from its status, never opened blindly).
    bool OnInit() override;
    // Releases the lock; the signals get back what they did before OnInit.
    int OnExit() override;
    // Removes the single-instance lock file, if this program holds it.
    void releaseInstanceLock();

    // Language, main frame, start of the run, for the URL's bytes in the
    // system's multibyte encoding.
    void init(const wxString& url);
    // Initialises the locale for the URL's "lang", chooses the conversion
    // of texts for it (textconversion.h) and adds the catalog "darudazudadu"
    // from lang/ beside the executable, then from lang/ in its parent
    // folder. Where no catalog serves the language the English one is
    // used, so that texts never show as their keys. Once a process. Never
    // throws for the URL: the run judges it (see serve).
    void setLangFromUrl(const wxString& url);

private:
    // OnInit's steps once the signals are handled.
    bool start();
    void handleTerminationSignals(bool handled);
    // On the signals' thread.
    void onTerminationSignal(int number);
    // init and setLangFromUrl for the URL's bytes. The run alone judges the
    // URL: one it cannot serve is refused with its ERROR line and the
    // connection-error dialog, once the log is in place.
    void serve(const z2iveroded::String& url);
    void setLanguage(const z2iveroded::String& url);

    std::optional<std::string> m_url;
    std::unique_ptr<InstanceLock> m_instanceLock;
    // The bound of this start's quit, made anew by each OnInit: a signal
    // before the main frame starts the one that the frame's quit then
    // counts.
    std::shared_ptr<QuitClock> m_quitClock;
    // While OnInit runs.
    std::atomic<bool> m_startingUp{false};
    std::unique_ptr<TerminationSignals> m_terminationSignals;
};

// The program-wide locale, the application and its one main frame.
extern wxLocale locale;
extern DarudaZudaduGui* app;
extern NuvoraMainFrame* mainhiddenframe;
