// The windows of the user interface as plain layouts: each base class builds
// its controls and binds their events to virtual handlers that only let the
// event go on (Skip). The program's classes derive from these, set the texts
// and hold the behaviour. Every text given here is a translation key of the
// catalog "darudazudadu".
#pragma once

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// The small news panel: logo and title, a line, the plug-in status row and
// the VPN status row. It binds nothing.
class NotificationPanel : public wxFrame {
public:
    NotificationPanel(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                      const wxSize& size, long style);

protected:
    wxStaticBitmap* m_logo;
    wxStaticText* m_title;
    wxStaticLine* m_line;
    wxStaticBitmap* m_pluginIcon;
    wxStaticText* m_pluginStatus;
    wxStaticBitmap* m_vpnIcon;
    wxStaticText* m_vpnStatus;
};

// The connection-error dialog: warning and message, the request's details,
// and Settings (identifier settingsButtonId, bound by the dialog's owner),
// Retry and Quit.
class ConnectionErrorDialog : public wxDialog {
public:
    static constexpr int settingsButtonId = 1000;

    ConnectionErrorDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                          const wxSize& size, long style);
    ~ConnectionErrorDialog() override;

protected:
    virtual void OnQuit(wxCloseEvent& event) { event.Skip(); }
    virtual void onInit(wxInitDialogEvent& event) { event.Skip(); }
    virtual void onRetry(wxCommandEvent& event) { event.Skip(); }
    virtual void onQuit(wxCommandEvent& event) { event.Skip(); }

    wxStaticBitmap* m_warningIcon;
    wxStaticText* m_message;
    wxStaticText* m_detailsLabel;
    wxStaticText* m_details;
    wxButton* m_settingsButton;
    wxButton* m_retryButton;
    wxButton* m_quitButton;
};

// The about box: logo, title, version and copyright, and Close. A screen
// reader is told its texts as it opens.
class AboutDialog : public wxDialog {
public:
    AboutDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    ~AboutDialog() override;

protected:
    virtual void onClose(wxCommandEvent& event) { event.Skip(); }

    wxStaticBitmap* m_logo;
    wxStaticText* m_title;
    wxStaticText* m_version;
    wxStaticText* m_copyright;
    wxButton* m_closeButton;

private:
    void onShown(wxInitDialogEvent& event);
};

// The settings dialog: proxy credentials, the list of gateway authorities
// whose certificate is not checked, Cancel and Save.
class ConfigurationDialog : public wxDialog {
public:
    ConfigurationDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                        const wxSize& size, long style);
    ~ConfigurationDialog() override;

protected:
    // Enter in the domain field, or Add.
    virtual void addCertIgnoreDomain(wxCommandEvent& event) { event.Skip(); }
    virtual void onCertIgnoreDomainList(wxCommandEvent& event) { event.Skip(); }
    virtual void onRemoveCertIgnoreDomainButton(wxCommandEvent& event) { event.Skip(); }

    wxCheckBox* m_useSystemProxy;
    wxStaticText* m_loginLabel;
    wxTextCtrl* m_login;
    wxStaticText* m_passwordLabel;
    wxTextCtrl* m_password;
    wxStaticText* m_sslExplanation;
    wxTextCtrl* m_domain;
    wxButton* m_addButton;
    wxListBox* m_domainList;
    wxButton* m_removeButton;
    wxStaticBitmap* m_warningIcon;
    wxStaticText* m_warning;
    wxButton* m_cancelButton;
    wxButton* m_saveButton;
};
