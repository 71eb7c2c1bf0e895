/*
 * Tests the settings dialog against a ClientLocalConfiguration: values go in with
 * readConfiguration, are changed through the controls, and come back with writeConfiguration. The
 * login field holds login and domain together, so many cases check how it is split and when the
 * stored bytes are kept instead. Most tests drive the controls without showing the dialog; those
 * on focus and on the closing buttons run a ModalScript inside ShowModal.
 */
#include "apps/darudazudadu/clientlocalconfiguration.h"
#include "apps/darudazudadu/gui/configurationdialog.h"
#include "tests/gui/harness.h"

#include <gtest/gtest.h>

namespace {

using z2iveroded::ClientLocalConfiguration;
using z2iveroded::Credentials;
using z2iveroded::String;

// Copies by length and converts nothing, so bytes that are not valid UTF-8 reach the comparison
// unchanged.
std::string text(const String& s)
{
    return std::string(s.str(), s.length());
}

std::vector<std::string> domainsOf(const ClientLocalConfiguration& configuration)
{
    std::vector<std::string> out;
    for (const String& domain : configuration.getSslCertIgnoreDomains()) {
        out.push_back(text(domain));
    }
    return out;
}

// Stores the domains in the order given, so a test can pass them unsorted and see the dialog's
// sorting in the result.
void setDomains(ClientLocalConfiguration& configuration, const std::vector<const char*>& domains)
{
    z2iveroded::List<String> list("domains");
    for (const char* domain : domains) {
        list.push_back(domain);
    }
    configuration.setSslCertIgnoreDomains(list);
}

// Derives from the real dialog to reach its controls, which the tests then read and drive. The
// references returned are valid only as long as the dialog lives.
class Dialog : public DarudaZudaduConfigurationDialog {
public:
    Dialog() : DarudaZudaduConfigurationDialog(nullptr) {}

    wxTextCtrl& login() { return *m_login; }
    wxTextCtrl& password() { return *m_password; }
    wxListBox& list() { return *m_domainList; }
    wxTextCtrl& newDomain() { return *m_domain; }
    wxButton& remove() { return *m_removeButton; }
    wxCheckBox& systemProxy() { return *m_useSystemProxy; }
    bool removeEnabled() const { return m_removeButton->IsEnabled(); }
    std::vector<std::string> listed() const
    {
        std::vector<std::string> out;
        for (const wxString& entry : m_domainList->GetStrings()) {
            out.push_back(entry.utf8_string());
        }
        return out;
    }

    // Enters a domain by one of the two ways open to a user, Enter in the field or the Add button.
    // ChangeValue sends no text event, so the dialog hears only of the Enter or the click. What
    // domainField gives afterwards tells whether the dialog cleared the field.
    void add(const wxString& domain, bool byEnter)
    {
        m_domain->ChangeValue(domain);
        if (byEnter) {
            wxCommandEvent enter(wxEVT_TEXT_ENTER, m_domain->GetId());
            enter.SetEventObject(m_domain);
            m_domain->ProcessWindowEvent(enter);
        } else {
            z2guitest::clickButton(*this, wxID_ADD);
        }
    }
    wxString domainField() const { return m_domain->GetValue(); }
    void select(const wxString& entry)
    {
        // Selecting from code sends no event in wxWidgets, so the one that a user's click would
        // cause is sent by hand; the dialog's update of Remove depends on it. An entry selected
        // earlier stays selected.
        m_domainList->SetStringSelection(entry);
        wxCommandEvent changed(wxEVT_LISTBOX, m_domainList->GetId());
        changed.SetEventObject(m_domainList);
        m_domainList->ProcessWindowEvent(changed);
    }
};

TEST(ConfigurationDialog, ShowsTheConfigurationAndWritesItBackUnchanged)
{
    ClientLocalConfiguration configuration;
    configuration.setProxyCredentials(Credentials("alice", "s3cret", "CORP"));
    // Given in reverse order, so that the sorted list can be told from the stored one.
    setDomains(configuration, {"gw2.example:8443", "gw1.example"});

    Dialog dialog;
    EXPECT_EQ(dialog.GetTitle(), "Settings");
    EXPECT_TRUE(dialog.systemProxy().GetValue());
    EXPECT_FALSE(dialog.systemProxy().IsEnabled());
    EXPECT_FALSE(dialog.removeEnabled());
    EXPECT_TRUE(dialog.password().HasFlag(wxTE_PASSWORD));
    dialog.readConfiguration(configuration);
    EXPECT_EQ(dialog.login().GetValue(), "alice@CORP");
    EXPECT_EQ(dialog.password().GetValue(), "s3cret");
    EXPECT_EQ(dialog.listed(), (std::vector<std::string>{"gw1.example", "gw2.example:8443"}));

    dialog.writeConfiguration(configuration);
    const Credentials back = configuration.getProxyCredentials();
    EXPECT_EQ(text(back.getLogin()), "alice");
    EXPECT_EQ(text(back.getPassword()), "s3cret");
    EXPECT_EQ(text(back.getDomain()), "CORP");
    // The list's sorted order is what is written.
    EXPECT_EQ(domainsOf(configuration), (std::vector<std::string>{"gw1.example", "gw2.example:8443"}));
}

TEST(ConfigurationDialog, LoginFieldIsSplitIntoLoginAndDomain)
{
    const struct {
        const char* field;
        const char* login;
        const char* domain;
    } cases[] = {
        {"bob", "bob", ""},
        {"bob@corp.example", "bob", "corp.example"},
        {"CORP\\bob", "bob", "CORP"},
        // The backslash form wins, split at the first backslash.
        {"CORP\\bob@home", "bob@home", "CORP"},
        {"A\\B\\bob", "B\\bob", "A"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        ClientLocalConfiguration configuration;
        // Old values that each case must replace: for "bob" the empty domain expected shows that
        // "OLD" does not survive. The dialog never reads this configuration, so it has no stored
        // bytes to keep in place of the fields' text.
        configuration.setProxyCredentials(Credentials("old", "old", "OLD"));
        Dialog dialog;
        dialog.login().ChangeValue(c.field);
        dialog.password().ChangeValue("");
        dialog.writeConfiguration(configuration);
        const Credentials written = configuration.getProxyCredentials();
        EXPECT_EQ(text(written.getLogin()), c.login);
        EXPECT_EQ(text(written.getDomain()), c.domain);
        EXPECT_EQ(text(written.getPassword()), "");
    }
}

TEST(ConfigurationDialog, AddingTrimsTheRightEndSkipsBlanksAndDuplicates)
{
    Dialog dialog;
    // Only the right end is trimmed: the two leading blanks stay part of the entry.
    dialog.add("  gw.example  ", false);
    EXPECT_EQ(dialog.listed(), std::vector<std::string>{"  gw.example"});
    EXPECT_EQ(dialog.domainField(), "");

    dialog.add("b.example", true);
    // Already listed, so the list does not grow, yet the field is cleared as after a real
    // addition. The next entry, "B.example", differs from "b.example" in case alone and counts as
    // new.
    dialog.add("  gw.example", true);
    EXPECT_EQ(dialog.domainField(), "");
    dialog.add("B.example", false);
    EXPECT_EQ(dialog.listed(), (std::vector<std::string>{"  gw.example", "B.example", "b.example"}));

    // Nothing is left after trimming, so nothing is added, and the field keeps its blanks, unlike
    // after a duplicate.
    dialog.add("   ", false);
    EXPECT_EQ(dialog.domainField(), "   ");
    EXPECT_EQ(dialog.list().GetCount(), 3u);
}

TEST(ConfigurationDialog, RemovingTwoSelectedEntriesRemovesBothAndDisablesRemove)
{
    ClientLocalConfiguration configuration;
    setDomains(configuration, {"a.example", "b.example", "c.example", "d.example"});
    Dialog dialog;
    dialog.readConfiguration(configuration);
    dialog.select("b.example");
    EXPECT_TRUE(dialog.removeEnabled());
    dialog.select("d.example");
    // Without this the test could pass on to a removal of one entry only. The two are at indexes 1
    // and 3: once the first is deleted, "d.example" moves to 2, so a removal in rising order with
    // the old indexes would miss it.
    ASSERT_TRUE(dialog.list().IsSelected(1));
    z2guitest::clickButton(dialog, wxID_REMOVE);
    EXPECT_EQ(dialog.listed(), (std::vector<std::string>{"a.example", "c.example"}));
    EXPECT_FALSE(dialog.removeEnabled());
}

// Bytes that the character set of texts cannot read (Latin-1, as an older
// client wrote them under a Latin-1 locale), and combined names that would
// split otherwise: a value left as shown goes back as the bytes it came from.
TEST(ConfigurationDialog, ValuesLeftAsShownAreWrittenBackByteForByte)
{
    // Login and domain are shown joined by an at sign. "a\b" with "c@d" would read "a\b@c@d",
    // which splits at the backslash into the domain "a" and the login "b@c@d"; only the remembered
    // bytes give the stored pair back. In the same way "CORP\bob" without a domain would turn into
    // "bob" in "CORP".
    const struct {
        const char* name;
        const char* login;
        const char* password;
        const char* domain;
    } cases[] = {
        {"Latin-1", "j\xFCrgen", "Gr\xFC\xDF"
                                  "e",
         "M\xDCNCHEN"},
        {"backslash and at", "a\\b", "pw", "c@d"},
        {"at in the login", "bob@home", "pw", "CORP"},
        {"backslash in a login without domain", "CORP\\bob", "pw", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientLocalConfiguration configuration;
        configuration.setProxyCredentials(Credentials(c.login, c.password, c.domain));
        // The literal is broken after the escape because a hex escape takes in all hex digits that
        // follow, and the b of "ber" is one.
        setDomains(configuration, {"z.example", "\xFC"
                                                "ber.example"});
        Dialog dialog;
        dialog.readConfiguration(configuration);
        dialog.writeConfiguration(configuration);
        const Credentials back = configuration.getProxyCredentials();
        EXPECT_EQ(text(back.getLogin()), c.login);
        EXPECT_EQ(text(back.getPassword()), c.password);
        EXPECT_EQ(text(back.getDomain()), c.domain);
        // In the order of their bytes.
        EXPECT_EQ(domainsOf(configuration), (std::vector<std::string>{"z.example", "\xFC"
                                                                                   "ber.example"}));
    }
}

// The login read cannot be shown but for "alice": a changed field takes
// what was typed, and the other keeps the bytes it was read from.
TEST(ConfigurationDialog, ChangedFieldsAreWrittenAsTypedAndTheOthersKept)
{
    // A null typed value leaves the field untouched, while an empty one clears it. The login field
    // stands for login and domain together, so typing "bob" over a login in "CORP" also drops the
    // domain. A changed password leaves both as stored, even where the login is not valid UTF-8.
    const struct {
        const char* name;
        const char* storedLogin;
        const char* typedLogin;
        const char* typedPassword;
        const char* login;
        const char* password;
        const char* domain;
    } cases[] = {
        {"login", "j\xFCrgen", "bob@corp.example", nullptr, "bob", "s3cret", "corp.example"},
        {"login without domain", "j\xFCrgen", "bob", nullptr, "bob", "s3cret", ""},
        {"login cleared", "alice", "", nullptr, "", "s3cret", ""},
        {"password", "j\xFCrgen", nullptr, "new", "j\xFCrgen", "new", "CORP"},
        {"password cleared", "j\xFCrgen", nullptr, "", "j\xFCrgen", "", "CORP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientLocalConfiguration configuration;
        configuration.setProxyCredentials(Credentials(c.storedLogin, "s3cret", "CORP"));
        Dialog dialog;
        dialog.readConfiguration(configuration);
        if (c.typedLogin != nullptr) {
            dialog.login().ChangeValue(c.typedLogin);
        }
        if (c.typedPassword != nullptr) {
            dialog.password().ChangeValue(c.typedPassword);
        }
        dialog.writeConfiguration(configuration);
        const Credentials written = configuration.getProxyCredentials();
        EXPECT_EQ(text(written.getLogin()), c.login);
        EXPECT_EQ(text(written.getPassword()), c.password);
        EXPECT_EQ(text(written.getDomain()), c.domain);
    }
}

// Each entry keeps the bytes it was read from through the sorted list and
// its removal; an added one is written as typed.
TEST(ConfigurationDialog, ListedAuthoritiesKeepTheirBytesThroughAddingAndRemoving)
{
    ClientLocalConfiguration configuration;
    setDomains(configuration, {"z.example", "\xFC"
                                            "ber.example",
                               "a.example"});
    Dialog dialog;
    dialog.readConfiguration(configuration);
    dialog.add("m.example", false);
    dialog.select("z.example");
    z2guitest::clickButton(dialog, wxID_REMOVE);
    dialog.writeConfiguration(configuration);
    // The order is that of unsigned bytes: 0x61 for a, 0x6D for m, then 0xFC. The typed entry
    // takes its place among those that were read.
    EXPECT_EQ(domainsOf(configuration), (std::vector<std::string>{"a.example", "m.example", "\xFC"
                                                                                          "ber.example"}));
}

// Real keys through the X server, as a user removes an entry: from the
// list, Down selects, Tab goes to Remove, Space presses it. Remove, then
// disabled, hands the focus on: to the list while it holds entries, else
// to the field for a new authority, which takes what is typed next.
TEST(ConfigurationDialog, RemoveHandsTheFocusOnWhenItDisablesItself)
{
    const struct {
        const char* name;
        std::vector<const char*> listed;
        bool focusOnTheList;
    } cases[] = {
        {"last entry", {"a.example"}, false},
        {"one of two", {"a.example", "b.example"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientLocalConfiguration configuration;
        configuration.setProxyCredentials(Credentials("alice", "s3cret", ""));
        setDomains(configuration, c.listed);
        Dialog dialog;
        dialog.readConfiguration(configuration);
        // Set up before ShowModal, which blocks: the script runs inside the modal loop, where the
        // dialog is on screen and can take real keys.
        z2guitest::ModalScript script({[&](wxDialog&) {
            dialog.list().SetFocus();
            // Keys arrive through the X server some time after they are sent. Each step therefore
            // waits for its effect, or the next key could go to the control that had the focus
            // before.
            ASSERT_TRUE(z2guitest::pumpUntil([&] { return wxWindow::FindFocus() == &dialog.list(); }));
            z2guitest::pressKey(dialog, WXK_DOWN);
            ASSERT_TRUE(z2guitest::pumpUntil([&] { return dialog.removeEnabled(); }));
            z2guitest::pressKey(dialog, WXK_TAB);
            ASSERT_TRUE(z2guitest::pumpUntil([&] { return wxWindow::FindFocus() == &dialog.remove(); }));
            z2guitest::pressKey(dialog, WXK_SPACE);
            // The count falls from 1 to 0 or from 2 to 1, which shows that Space really pressed
            // Remove; only then are the button and the focus checked.
            ASSERT_TRUE(z2guitest::pumpUntil([&] { return dialog.list().GetCount() < c.listed.size(); }));
            EXPECT_FALSE(dialog.removeEnabled());
            if (c.focusOnTheList) {
                EXPECT_EQ(wxWindow::FindFocus(), &dialog.list());
            } else {
                EXPECT_EQ(wxWindow::FindFocus(), &dialog.newDomain());
                // A typed letter proves that the keyboard follows the focus, beyond what FindFocus
                // reports.
                z2guitest::pressKey(dialog, 'x');
                EXPECT_TRUE(z2guitest::pumpUntil([&] { return dialog.domainField() == "x"; }));
            }
            // A key that went astray into the login field would show here.
            EXPECT_EQ(dialog.login().GetValue(), "alice");
            // Ends the modal loop, so that ShowModal below returns and the next case can start.
            dialog.EndModal(wxID_CANCEL);
        }});
        dialog.ShowModal();
    }
}

TEST(ConfigurationDialog, SaveEndsWithSaveAndCancelWithCancel)
{
    // By default wxWidgets closes a dialog by itself on Cancel but not on wxID_SAVE, so the first
    // case depends on the dialog's own set-up.
    const struct {
        int button;
        int result;
    } cases[] = {{wxID_SAVE, wxID_SAVE}, {wxID_CANCEL, wxID_CANCEL}};
    for (const auto& c : cases) {
        Dialog dialog;
        z2guitest::ModalScript script({[&](wxDialog& d) {
            // Taken before the click, while the dialog is still on screen, and in one case only,
            // so that the picture is written once.
            if (c.button == wxID_SAVE) {
                z2guitest::saveScreenshot(d, "settings-dialog");
            }
            z2guitest::clickButton(d, c.button);
        }});
        EXPECT_EQ(dialog.ShowModal(), c.result);
    }
}

}  // namespace
