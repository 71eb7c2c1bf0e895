#include "apps/darudazudadu/gui/darudazudadugui.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/accessibilitybus.h"
#include "apps/darudazudadu/gui/artprovider.h"
#include "apps/darudazudadu/gui/displayloss.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "apps/darudazudadu/gui/textconversion.h"
#include "libs/base/base64.h"
#include "libs/base/check.h"
#include "libs/base/console.h"
#include "libs/base/log.h"
#include "libs/openssl/sha1_wrapper.h"

#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

wxLocale locale;
DarudaZudaduGui* app = nullptr;
NuvoraMainFrame* mainhiddenframe = nullptr;

namespace {

const char* const catalogDomain = "darudazudadu";

// What a quit that a signal begins while OnInit runs leaves OnInit's own
// steps (the toolkit's start, the making of the windows), which a loaded
// machine stretches to seconds, beyond the bound: the quit cuts no start
// short that would have ended in order, and still ends one that its main
// thread cannot finish (an X server that answers nothing).
const std::chrono::milliseconds startUpAllowance{10000};
// What wxEntry returns, and the program with it, when OnInit returns false.
const int failedStartExitStatus = 255;
// How long the log's writer may take for the lines in hand at a sudden end.
const unsigned long logWriterWaitMilliseconds = 500;

void enableCoreDumps()
{
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
}

// A termination signal's quit, on the main thread from the event loop, the
// loops of modal dialogs included, once the signal's own thread has begun
// it.
void quitOnTerminationSignal()
{
    if (mainhiddenframe != nullptr) {
        mainhiddenframe->quit();
        return;
    }
    // Before the frame there is at most the about box of a start without
    // URL, or the fatal-error box of a start that cannot go on.
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog != nullptr && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
        }
    }
}

// Ends the log's writer thread after the lines in hand, then writes the
// line, with those that wait for their file, as far as the log can take
// them: a writer that its output holds keeps the line out, never the end.
// (Lines queued after the writer's last take are printed only when the
// console goes, which a sudden end never sees.)
void writeLastLine(const char* line)
{
    if (z2iveroded::console) {
        z2iveroded::console->quit();
        z2iveroded::console->join(logWriterWaitMilliseconds);
        z2iveroded::console->printLast(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "endProgramNow", line,
                                       logWriterWaitMilliseconds);
    }
}

// Who ends the process: the main thread, in order or at once, or the quit's
// bound from its own thread, whichever comes first. The other then leaves
// everything to it: the main thread waits for the bound's end, and the
// bound ends the process at once with the main thread's status.
enum class Ender { None, MainThread, Bound };
std::atomic<Ender> ender{Ender::None};
std::atomic<int> mainThreadStatus{0};

bool claimTheEnd(Ender who)
{
    Ender none = Ender::None;
    return ender.compare_exchange_strong(none, who) || none == who;
}

// On the main thread, before it ends the program or lets the application
// go: where the bound ends it already, from its own thread, the main
// thread stays out of its way.
void claimTheEndOnTheMainThread(int status)
{
    mainThreadStatus = status;
    while (!claimTheEnd(Ender::MainThread)) {
        ::pause();
    }
}

struct SuddenEnd {
    const char* line;
    int exitStatus;
};

SuddenEnd suddenEndFor(const QuitHolds& holds)
{
    z2iveroded::stopUnless(holds.clientThread || holds.nestedLoop, "holds.clientThread || holds.nestedLoop");
    if (!holds.clientThread) {
        return {"A nested event loop has not ended: the program ends inside it", nestedLoopLeftExitStatus};
    }
    if (holds.nestedLoop) {
        return {"The client thread has not ended, nor has a nested event loop: the program ends without them",
                clientThreadLeftExitStatus};
    }
    return {"The client thread has not ended: the program ends without it", clientThreadLeftExitStatus};
}

// Once the end is claimed.
[[noreturn]] void endNow(const SuddenEnd& end)
{
    if (app != nullptr) {
        app->releaseInstanceLock();
    }
    writeLastLine(end.line);
    ::_exit(end.exitStatus);
}

std::shared_ptr<QuitClock> newQuitClock()
{
    return std::make_shared<QuitClock>(NuvoraMainFrame::coreWaitLimit, endProgramAtTheBound);
}

}  // namespace

void endProgramNow(const QuitHolds& holds)
{
    const SuddenEnd end = suddenEndFor(holds);
    claimTheEndOnTheMainThread(end.exitStatus);
    endNow(end);
}

void endProgramAtTheBound(bool clientThreadHeld)
{
    if (!claimTheEnd(Ender::Bound)) {
        // The main thread ends the program, but has not within the bound.
        ::_exit(mainThreadStatus);
    }
    endNow(clientThreadHeld ? SuddenEnd{"The client thread has not ended, nor has the main thread come back: the "
                                        "program ends without them",
                                        clientThreadLeftExitStatus}
                            : SuddenEnd{"The main thread has not come back: the program ends without it",
                                        nestedLoopLeftExitStatus});
}

void endProgramWithoutDisplay()
{
    z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "endProgramWithoutDisplay",
                    "Quitting: the display is gone");
    if (mainhiddenframe != nullptr && !mainhiddenframe->stopClient()) {
        endProgramNow({true, false});
    }
    claimTheEndOnTheMainThread(displayLostExitStatus);
    endNow({"The display is gone: the program ends", displayLostExitStatus});
}

void showFatalErrorBox(wxWindow* parent, const wxString& details)
{
    const ExposedDialogs exposedAlsoWithoutTheFrame;
    // The generic box, unlike the native one, can be placed (DialogPlacement).
    wxGenericMessageDialog box(parent, _("UNKNOWN_ERROR_HAS_OCCURED"), _("Error"), wxOK | wxICON_ERROR | wxCENTRE);
    box.SetOKLabel(wxID_EXIT);
    if (!details.empty()) {
        box.SetExtendedMessage(details);
    }
    box.ShowModal();
}

z2iveroded::String wxToP2pString(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(textConversion());
    return z2iveroded::String(bytes.data(), static_cast<unsigned int>(bytes.length())).clone();
}

wxString p2pToWxString(const z2iveroded::String& text)
{
    return wxString(text.str(), textConversion(), text.length());
}

wxLanguage languageOfLangParameter(const z2iveroded::String& lang)
{
    const struct {
        const char* code;
        wxLanguage language;
    } languages[] = {
        {"fr", wxLANGUAGE_FRENCH},
        {"en", wxLANGUAGE_ENGLISH},
        {"de", wxLANGUAGE_GERMAN},
        {"es", wxLANGUAGE_SPANISH},
    };
    if (lang.length() == 2) {
        for (const auto& entry : languages) {
            if (lang == entry.code) {
                return entry.language;
            }
        }
    }
    return wxLANGUAGE_DEFAULT;
}

bool coreDumpsRequested(const wxString& value)
{
    return wxString(value).Trim(true) == "1";
}

wxString instanceLockName(const z2iveroded::String& url)
{
    const z2iveroded::Memory digest = z2iveroded::tls::sha1(url);
    wxString encoded = p2pToWxString(z2iveroded::Base64::encode(digest));
    encoded.Replace("/", "_");
    return "darudazudadu:" + encoded;
}

DarudaZudaduGui::DarudaZudaduGui() : m_quitClock(newQuitClock()) {}

bool DarudaZudaduGui::OnInit()
{
    handleDisplayLoss(endProgramWithoutDisplay);
    m_quitClock = newQuitClock();
    m_startingUp = true;
    handleTerminationSignals(true);
    const bool started = start();
    m_startingUp = false;
    if (!started) {
        handleTerminationSignals(false);
        // A signal's bound may still be counting: from here on it only
        // ends the process, should the start's end take longer than it.
        if (m_quitClock->started()) {
            claimTheEndOnTheMainThread(failedStartExitStatus);
        }
    }
    return started;
}

bool DarudaZudaduGui::start()
{
    // Making the process an agent without a Dock icon has nothing to do
    // here: the frame is never shown and the notification window has no
    // taskbar entry.
    wxString coreDumps;
    wxGetEnv("NUVORA_ENABLE_COREDUMPS", &coreDumps);
    z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "DarudaZudaduGui", wxToP2pString(coreDumps));
    if (coreDumpsRequested(coreDumps)) {
        z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "DarudaZudaduGui", "Enabling coredumps");
        enableCoreDumps();
    }

    app = this;
    DarudaZudaduArtProvider::init();
    wxArtProvider::Push(new DarudaZudaduArtProvider);

    if (!m_url) {
        DarudaZudaduAboutDialog about(nullptr);
        about.ShowModal();
        return false;
    }
    const z2iveroded::String url =
        z2iveroded::String(m_url->data(), static_cast<unsigned int>(m_url->size())).clone();

    m_instanceLock = std::make_unique<InstanceLock>(instanceLockName(url).utf8_string());
    if (m_instanceLock->heldByAnother()) {
        z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "OnInit",
                        "Another instance is already launched with this parameter, quitting.");
        releaseInstanceLock();
        return false;
    }

    try {
        serve(url);
    } catch (const z2iveroded::EDataDirectory& e) {
        // The core has logged it; the run cannot start.
        showFatalErrorBox(nullptr, p2pToWxString(e.getDirectory()) + "\n" +
                                       wxSysErrorMsgStr(static_cast<unsigned long>(e.getErrorCode())));
        releaseInstanceLock();
        return false;
    }
    // Said once the log goes to its file. A lock that the machine cannot
    // give (ENOLCK, say) never keeps the user's client from starting.
    if (!m_instanceLock->held()) {
        const std::string line = "Running without a single-instance lock: " + m_instanceLock->problem();
        z2iveroded::log(z2iveroded::LOG_ERROR, "DarudaZudaduGui", "OnInit", z2iveroded::String(line.c_str()));
    }
    if (!accessibilityBridgeNote().empty()) {
        z2iveroded::log(z2iveroded::LOG_ERROR, "DarudaZudaduGui", "OnInit", accessibilityBridgeNote().c_str());
    }
    return true;
}

int DarudaZudaduGui::OnExit()
{
    // The orderly end: from here on, the bound's last resort only ends the
    // process, should this end take longer than the bound.
    claimTheEndOnTheMainThread(0);
    releaseInstanceLock();
    handleTerminationSignals(false);
    return wxApp::OnExit();
}

void DarudaZudaduGui::releaseInstanceLock()
{
    m_instanceLock.reset();
}

void DarudaZudaduGui::handleTerminationSignals(bool handled)
{
    if (handled) {
        m_terminationSignals =
            std::make_unique<TerminationSignals>([this](int number) { onTerminationSignal(number); });
    } else {
        m_terminationSignals.reset();
    }
}

void DarudaZudaduGui::onTerminationSignal(int number)
{
    z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "onTerminationSignal",
                    z2iveroded::String(("Quitting on signal " + std::to_string(number)).c_str()));
    // The bound and the run's stop need nothing of the main thread, which
    // may be held: the bound's last resort ends the program then.
    m_quitClock->start(m_startingUp ? startUpAllowance : std::chrono::milliseconds::zero());
    CallAfter([] { quitOnTerminationSignal(); });
}

void DarudaZudaduGui::init(const wxString& url)
{
    serve(wxToP2pString(url));
}

void DarudaZudaduGui::serve(const z2iveroded::String& url)
{
    setLanguage(url);
    mainhiddenframe = new NuvoraMainFrame(nullptr, wxID_ANY, argv[0], m_quitClock);
    mainhiddenframe->Show(false);
    mainhiddenframe->start(url);
    mainhiddenframe->setNotification(_("Loading"));
}

void DarudaZudaduGui::setLangFromUrl(const wxString& url)
{
    setLanguage(wxToP2pString(url));
}

void DarudaZudaduGui::setLanguage(const z2iveroded::String& url)
{
    // Only a line end in the fragment makes a URL unreadable, and "lang" is
    // never in the fragment: the language comes from the rest, and the run
    // refuses the URL, with its reason, once the log is in place.
    const wxLanguage language =
        languageOfLangParameter(z2iveroded::DarudaZudadu::getLangFromArg(url.left('#', false)));
    {
        // A language whose C locale is not installed still gets its
        // catalog; wxWidgets' complaint would only pop up a box.
        wxLogNull quiet;
        locale.Init(language, wxLOCALE_LOAD_DEFAULT);
    }
    chooseTextConversion();

    wxFileName catalogs(wxStandardPaths::Get().GetExecutablePath());
    catalogs.AppendDir("lang");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogs.GetPath());
    catalogs.RemoveLastDir();
    catalogs.RemoveLastDir();
    catalogs.AppendDir("lang");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(catalogs.GetPath());

    locale.AddCatalog(catalogDomain);
    wxTranslations* translations = wxTranslations::Get();
    if (translations != nullptr && !translations->IsLoaded(catalogDomain)) {
        translations->SetLanguage(wxLANGUAGE_ENGLISH);
        translations->AddCatalog(catalogDomain);
    }
}
