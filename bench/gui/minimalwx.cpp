// The floor of the desktop toolkit: a program that shows one tray icon and
// one small frame in the top-right corner of the screen, as the client
// program does at start, and quits. The user-interface benchmarks measure
// the client program against it.
//
//   z2minimalwx [MILLISECONDS]   quits that long after its start (1000 by default)
#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/timer.h>

#include <cstdlib>
#include <memory>

namespace {

wxBitmap squareIcon()
{
    wxBitmap bitmap(22, 22);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxBLUE_BRUSH);
    dc.Clear();
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

class MinimalApp : public wxApp {
public:
    bool OnInit() override
    {
        const long lifetime = argc > 1 ? std::strtol(argv[1].utf8_string().c_str(), nullptr, 10) : 1000;
        m_icon = std::make_unique<wxTaskBarIcon>();
        m_icon->SetIcon(wxBitmapBundle(squareIcon()), "minimal");

        auto* frame = new wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxSize(341, 129),
                                  wxSIMPLE_BORDER | wxSTAY_ON_TOP | wxFRAME_NO_TASKBAR);
        frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_3DLIGHT));
        auto* rows = new wxBoxSizer(wxVERTICAL);
        rows->Add(new wxStaticText(frame, wxID_ANY, "minimal"), 0, wxALL, 5);
        frame->SetSizer(rows);
        const wxRect area = wxGetClientDisplayRect();
        frame->Move(area.x + area.width - 1 - frame->GetSize().x, area.y);
        frame->Show();

        m_quit.Bind(wxEVT_TIMER, [this, frame](wxTimerEvent&) {
            m_icon->RemoveIcon();
            frame->Destroy();
        });
        m_quit.StartOnce(static_cast<int>(lifetime));
        return true;
    }

    int OnExit() override
    {
        m_icon.reset();
        return wxApp::OnExit();
    }

private:
    std::unique_ptr<wxTaskBarIcon> m_icon;
    wxTimer m_quit;
};

}  // namespace

wxIMPLEMENT_APP(MinimalApp);
