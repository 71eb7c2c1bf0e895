/*
 * Loads pictures from PNG and ICO files near the executable and hands them to wxWidgets as bitmaps
 * or icon bundles. CreateBitmap chooses a loader by the art identifier, and the logo takes a
 * detour through CreateIconBundle to pick among its sizes. A loader that finds no usable file
 * returns an empty picture, and wxWidgets then asks the next provider. Decoding relies on the
 * image handlers that init registers.
 */
#include "apps/darudazudadu/gui/artprovider.h"

#include "libs/base/console.h"

#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/stdpaths.h>

namespace {

const wxSize smallIcon(16, 16);
const wxSize largeIcon(64, 64);

wxString resourcesDirectory()
{
    // The file name is left out by GetPath, so /opt/app/client gives /opt/app/share/ with its
    // closing separator.
    wxFileName folder(wxStandardPaths::Get().GetExecutablePath());
    folder.AppendDir("share");
    return folder.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR);
}

// An icon resource at one size; invalid when its file is missing.
wxIcon iconResource(const wxString& name, const wxSize& size)
{
    // Only the width goes into the file name: "config" at 16 by 16 is icons/config-16.png.
    const wxString path =
        resourcesDirectory() + "icons" + wxFileName::GetPathSeparator() + wxString::Format("%s-%d.png", name, size.x);
    wxIcon icon;
    if (wxFileName::FileExists(path)) {
        wxImage image(path, wxBITMAP_TYPE_PNG);
        if (image.IsOk()) {
            icon.CopyFromBitmap(wxBitmap(image));
        }
    }
    return icon;
}

wxBitmap iconResourceBitmap(const wxString& name)
{
    const wxIcon icon = iconResource(name, smallIcon);
    return icon.IsOk() ? wxBitmap(icon) : wxNullBitmap;
}

wxBitmap imageFile(const wxString& name, wxBitmapType type)
{
    const wxString path = DarudaZudaduArtProvider::GetImageDirectory() + name;
    // Checked first because wxImage logs an error for a file that it cannot open.
    if (!wxFileName::FileExists(path)) {
        return wxNullBitmap;
    }
    wxImage image(path, type);
    return image.IsOk() ? wxBitmap(image) : wxNullBitmap;
}

// The image of the given size from an icon file holding several.
wxBitmap iconFileImage(const wxString& name, const wxSize& size)
{
    const wxString path = DarudaZudaduArtProvider::GetImageDirectory() + name;
    if (!wxFileName::FileExists(path)) {
        return wxNullBitmap;
    }
    const int count = wxImage::GetImageCount(path, wxBITMAP_TYPE_ICO);
    for (int index = 0; index < count; ++index) {
        wxImage image(path, wxBITMAP_TYPE_ICO, index);
        // Only an exact match is taken, the first one in the file; nothing is scaled.
        if (image.IsOk() && image.GetSize() == size) {
            return wxBitmap(image);
        }
    }
    return wxNullBitmap;
}

}  // namespace

void DarudaZudaduArtProvider::init()
{
    // wxImage takes ownership of the handlers and deletes them when wxWidgets shuts down.
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxICOHandler);
}

wxString DarudaZudaduArtProvider::GetImageDirectory()
{
    const wxString folder = resourcesDirectory() + "img" + wxFileName::GetPathSeparator();
    // Through the console: a standard output that takes nothing must not
    // hold the window's start.
    if (z2iveroded::Console* out = z2iveroded::console.uget()) {
        out->writeStandardOutput(z2iveroded::String(folder.utf8_string().c_str()));
    }
    return folder;
}

wxBitmap DarudaZudaduArtProvider::CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size)
{
    if (id == "nuvora-config") {
        return iconResourceBitmap("config");
    }
    if (id == "nuvora-stop") {
        return iconResourceBitmap("close");
    }
    if (id == "nuvora-logs") {
        return iconResourceBitmap("log");
    }
    if (id == "nuvora-vpn") {
        return imageFile("vpn.png", wxBITMAP_TYPE_PNG);
    }
    if (id == "nuvora-plugin") {
        return imageFile("notification.png", wxBITMAP_TYPE_PNG);
    }
    if (id == "nuvora-tray-logo") {
        return iconFileImage("logo_zarn_test5.ico", smallIcon);
    }
    if (id == "zarn-logo") {
        // A width of 22 still gets the small picture and 23 the large one; wxDefaultSize, with a
        // width of -1, gets the small one.
        return imageFile(size.x > 22 ? "zarn-logo-64.png" : "zarn-logo.png", wxBITMAP_TYPE_PNG);
    }
    if (id.StartsWith("nuvora-logo")) {
        const wxIconBundle bundle = CreateIconBundle(id, client);
        if (bundle.IsEmpty()) {
            return wxNullBitmap;
        }
        // No size asked means 16 pixels, but a message box gets 64 whatever it asked for.
        wxSize wanted = size == wxDefaultSize ? smallIcon : size;
        if (client == wxART_MESSAGE_BOX) {
            wanted = largeIcon;
        }
        const wxIcon icon = bundle.GetIcon(wanted, wxIconBundle::FALLBACK_SYSTEM);
        return icon.IsOk() ? wxBitmap(icon) : wxNullBitmap;
    }
    return wxNullBitmap;
}

wxIconBundle DarudaZudaduArtProvider::CreateIconBundle(const wxArtID& id, const wxArtClient&)
{
    wxIconBundle bundle;
    if (id != "nuvora-logo") {
        return bundle;
    }
    // A size whose file is missing is skipped, so the bundle may hold one icon or none;
    // CreateBitmap tests for the empty case.
    for (const wxSize& size : {smallIcon, largeIcon}) {
        const wxIcon icon = iconResource("nuvoralogo", size);
        if (icon.IsOk()) {
            bundle.AddIcon(icon);
        }
    }
    return bundle;
}
