// The client program's own pictures on wxWidgets' art-provider stack: art
// identifiers mapped to image files of the resources' "img" folder and to
// icon resources. Identifiers it does not serve fall through to the
// providers below it (wxWidgets' stock art). A missing or unreadable file
// gives an empty picture, without any message.
//
// Resources lie in the folder "share" beside the running executable: image
// files in share/img/, icon resources as share/icons/<name>-<size>.png.
// Main thread only.
#pragma once

#include <wx/artprov.h>

class DarudaZudaduArtProvider : public wxArtProvider {
public:
    // Registers the PNG, then the ICO image handler. Call once before the
    // provider is pushed.
    static void init();
    // The image folder as a full path ending in the path separator; writes
    // that path and a line end to the standard output at every call.
    static wxString GetImageDirectory();

protected:
    // "zarn-logo" is drawn at 22 pixels, and at 64 for a size asked above 22.
    wxBitmap CreateBitmap(const wxArtID& id, const wxArtClient& client, const wxSize& size) override;
    // "nuvora-logo" only: the icon resource "nuvoralogo" at 16 and 64 pixels.
    wxIconBundle CreateIconBundle(const wxArtID& id, const wxArtClient& client) override;
};
