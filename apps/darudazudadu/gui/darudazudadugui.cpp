#include "apps/darudazudadu/gui/darudazudadugui.h"

#include "apps/darudazudadu/client.h"
#include "apps/darudazudadu/gui/aboutdialog.h"
#include "apps/darudazudadu/gui/artprovider.h"
#include "apps/darudazudadu/gui/mainframe.h"
#include "libs/base/base64.h"
#include "libs/base/log.h"
#include "libs/openssl/sha1_wrapper.h"

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include <sys/resource.h>

wxLocale locale;
DarudaZudaduGui* app = nullptr;
NuvoraMainFrame* mainhiddenframe = nullptr;

namespace {

const char* const catalogDomain = "darudazudadu";

void enableCoreDumps()
{
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
}

}  // namespace

z2iveroded::String wxToP2pString(const wxString& text)
{
    const wxCharBuffer bytes = text.mb_str(wxConvLibc);
    return z2iveroded::String(bytes.data(), static_cast<unsigned int>(bytes.length())).clone();
}

wxString p2pToWxString(const z2iveroded::String& text)
{
    return wxString(text.str(), wxConvLibc, text.length());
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

wxString instanceLockName(const wxString& url)
{
    const z2iveroded::Memory digest = z2iveroded::tls::sha1(wxToP2pString(url));
    wxString encoded = p2pToWxString(z2iveroded::Base64::encode(digest));
    encoded.Replace("/", "_");
    return "darudazudadu:" + encoded;
}

bool DarudaZudaduGui::OnInit()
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

    if (argc < 2) {
        DarudaZudaduAboutDialog about(nullptr);
        about.ShowModal();
        return false;
    }

    m_instanceChecker = new wxSingleInstanceChecker;
    m_instanceChecker->Create(instanceLockName(argv[1]), "/tmp");
    if (m_instanceChecker->IsAnotherRunning()) {
        z2iveroded::log(z2iveroded::LOG_TRACE, "DarudaZudaduGui", "OnInit",
                        "Another instance is already launched with this parameter, quitting.");
        delete m_instanceChecker;
        m_instanceChecker = nullptr;
        return false;
    }

    init(wxString::FromUTF8(argv[1].mb_str(wxConvLibc)));
    return true;
}

int DarudaZudaduGui::OnExit()
{
    delete m_instanceChecker;
    m_instanceChecker = nullptr;
    return wxApp::OnExit();
}

void DarudaZudaduGui::init(const wxString& url)
{
    setLangFromUrl(url);
    mainhiddenframe = new NuvoraMainFrame(nullptr, wxID_ANY, argv[0]);
    mainhiddenframe->Show(false);
    mainhiddenframe->start(url);
    mainhiddenframe->setNotification(_("Loading"));
}

void DarudaZudaduGui::setLangFromUrl(const wxString& url)
{
    const wxLanguage language =
        languageOfLangParameter(z2iveroded::DarudaZudadu::getLangFromArg(wxToP2pString(url)));
    {
        // A language whose C locale is not installed still gets its
        // catalog; wxWidgets' complaint would only pop up a box.
        wxLogNull quiet;
        locale.Init(language, wxLOCALE_LOAD_DEFAULT);
    }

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
