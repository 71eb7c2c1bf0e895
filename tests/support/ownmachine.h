// A machine of the test's own, for what the client makes of the machine's
// node name and identity: the test runs again in a child in a user, mount
// and UTS namespace of its own (`unshare -r -m -u`, childrerun.h), where it
// sets the node name (sethostname) and gives the machine an identity
// without touching the machine's: a file of the test is bound over each
// identity file that the system keeps, over whatever was bound there
// before. Programs that the test starts run in that namespace too, and
// reach the X server whatever the node name: their XAUTHORITY is a copy of
// the test's whose cookies serve any host (an X client looks its cookie up
// by the node name). A test of the OwnMachineTest fixture starts with
//
//     if (ranInChild()) return;
#pragma once

#include "tests/support/childrerun.h"
#include "tests/support/tempdir.h"

#include <optional>
#include <string>

namespace z2test {

// The identity files of the system (arch/machineid.h), in the order the
// client reads them.
extern const char* const machineIdentityFiles[2];

class OwnMachineTest : public ChildRerunTest {
protected:
    OwnMachineTest();
    ~OwnMachineTest() override;

    void SetUp() override;

    // The node name of the namespace; the test fails when it cannot be set.
    void setNodeName(const std::string& name);
    // A new file of the fixture's folder holding the bytes: its path.
    std::string fileHolding(const std::string& bytes);
    // Binds the file at source over the one at target: the test fails when
    // it cannot.
    void bindOver(const std::string& source, const std::string& target);
    // Gives the machine an identity file holding the bytes (32 lowercase
    // hexadecimal digits and a line feed give it that identity, anything
    // else none), bound over each of machineIdentityFiles that the system
    // has. False when it has neither, and the test can give no identity.
    bool giveIdentityFile(const std::string& bytes);

private:
    // The folder of the fixture's files, made on first use.
    const std::string& folder();

    std::string m_folder;
    int m_files = 0;
    std::optional<ScopedEnv> m_authority;
};

}  // namespace z2test
