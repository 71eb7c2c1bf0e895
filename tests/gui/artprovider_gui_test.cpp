/*
 * Checks which pictures and icon bundles the provider gives for an identifier, at what size, and
 * where it looks for its images. Most tests call the provider directly through a subclass that
 * makes its creation methods public; the last one pushes another instance onto the wxWidgets stack
 * and asks through the static functions.
 */
#include "apps/darudazudadu/gui/artprovider.h"
#include "tests/gui/harness.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

namespace {

// The provider's own answers, before the stack rescales or falls through.
class OpenProvider : public DarudaZudaduArtProvider {
public:
    using DarudaZudaduArtProvider::CreateBitmap;
    using DarudaZudaduArtProvider::CreateIconBundle;
};

class ArtProviderTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, while each test gets a provider of its own.
    static void SetUpTestSuite() { DarudaZudaduArtProvider::init(); }
    OpenProvider provider;
};

struct PictureCase {
    const char* id;
    const char* client;
    wxSize asked;
    wxSize expected;  // wxDefaultSize: no picture from this provider
};

TEST_F(ArtProviderTest, ServesEachIdentifierAtItsOwnSize)
{
    // The last four rows are near misses: a longer name, another case, a trailing space and an
    // empty identifier must each give no picture, so identifiers have to match exactly.
    const PictureCase cases[] = {
        {"nuvora-config", wxART_MENU, wxDefaultSize, {16, 16}},
        {"nuvora-stop", wxART_MENU, {32, 32}, {16, 16}},
        {"nuvora-logs", wxART_MENU, wxDefaultSize, {16, 16}},
        // Files are loaded at their own size, whatever is asked.
        {"nuvora-vpn", wxART_OTHER, {64, 64}, {24, 24}},
        {"nuvora-plugin", wxART_OTHER, wxDefaultSize, {24, 24}},
        {"nuvora-tray-logo", wxART_OTHER, wxDefaultSize, {16, 16}},
        {"zarn-logo", wxART_OTHER, wxDefaultSize, {22, 22}},
        // The logo: 64 for message boxes whatever the size, else the size
        // asked or 16.
        {"nuvora-logo", wxART_MESSAGE_BOX, {16, 16}, {64, 64}},
        {"nuvora-logo", wxART_MESSAGE_BOX, wxDefaultSize, {64, 64}},
        {"nuvora-logo", wxART_OTHER, wxDefaultSize, {16, 16}},
        {"nuvora-logo", wxART_OTHER, {64, 64}, {64, 64}},
        // Longer names share the prefix but have no icon bundle.
        {"nuvora-logo-large", wxART_OTHER, wxDefaultSize, wxDefaultSize},
        {"Nuvora-config", wxART_MENU, wxDefaultSize, wxDefaultSize},
        {"nuvora-config ", wxART_MENU, wxDefaultSize, wxDefaultSize},
        {"", wxART_OTHER, wxDefaultSize, wxDefaultSize},
    };
    for (const PictureCase& c : cases) {
        // Every row fails at the same lines below, so the trace tells which one it was.
        SCOPED_TRACE(std::string("id \"") + c.id + "\" client " + c.client);
        const wxBitmap bitmap = provider.CreateBitmap(c.id, c.client, c.asked);
        // wxDefaultSize is (-1, -1), which no valid bitmap has, so it can stand for "no picture".
        if (c.expected == wxDefaultSize) {
            EXPECT_FALSE(bitmap.IsOk());
        } else {
            ASSERT_TRUE(bitmap.IsOk());
            EXPECT_EQ(bitmap.GetSize(), c.expected);
        }
    }
}

TEST_F(ArtProviderTest, LogoBundleHoldsBothSizesAndNoOtherIdentifierHasOne)
{
    const wxIconBundle bundle = provider.CreateIconBundle("nuvora-logo", wxART_OTHER);
    // Asserted, since the lines below index into the bundle.
    ASSERT_EQ(bundle.GetIconCount(), 2u);
    EXPECT_EQ(bundle.GetIconByIndex(0).GetSize(), wxSize(16, 16));
    EXPECT_EQ(bundle.GetIconByIndex(1).GetSize(), wxSize(64, 64));
    EXPECT_TRUE(provider.CreateIconBundle("nuvora-logo-large", wxART_OTHER).IsEmpty());
    EXPECT_TRUE(provider.CreateIconBundle("zarn-logo", wxART_OTHER).IsEmpty());
}

TEST_F(ArtProviderTest, ImageDirectoryIsShareImgBesideTheExecutableAndIsPrinted)
{
    // AppendDir extends only the directory part and GetPath drops the file name: /opt/t/prog
    // becomes /opt/t/share/img/.
    wxFileName expected(wxStandardPaths::Get().GetExecutablePath());
    expected.AppendDir("share");
    expected.AppendDir("img");
    ::testing::internal::CaptureStdout();
    const wxString folder = DarudaZudaduArtProvider::GetImageDirectory();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(folder, expected.GetPath(wxPATH_GET_VOLUME | wxPATH_GET_SEPARATOR));
    EXPECT_TRUE(folder.EndsWith("/share/img/"));
    // Only this one call was captured, so it must print the folder and a line feed and nothing
    // else.
    EXPECT_EQ(printed, folder.utf8_string() + "\n");
}

TEST_F(ArtProviderTest, OnTheStackUnknownIdentifiersFallThroughToStockArt)
{
    // The stack takes ownership and asks the provider pushed last first.
    wxArtProvider::Push(new DarudaZudaduArtProvider);
    EXPECT_TRUE(wxArtProvider::GetBitmap(wxART_WARNING, wxART_CMN_DIALOG).IsOk());
    EXPECT_TRUE(wxArtProvider::GetBitmap("zarn-logo", wxART_OTHER).IsOk());
    EXPECT_FALSE(wxArtProvider::GetBitmap("nuvora-logo-large", wxART_OTHER).IsOk());
    EXPECT_EQ(wxArtProvider::GetIconBundle("nuvora-logo", wxART_OTHER).GetIconCount(), 2u);
    // Pop deletes the provider and restores the stack for later tests. The checks above are
    // EXPECT, not ASSERT, so a failure still reaches it.
    EXPECT_TRUE(wxArtProvider::Pop());
}

}  // namespace
