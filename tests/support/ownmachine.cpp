/*
 * Gives a test a node name and machine identity of its own. The constructor names the unshare
 * command for the rerun; SetUp() then copies the X authority file into the fixture's folder and
 * points XAUTHORITY at the copy. fileHolding() writes into that same folder, and
 * giveIdentityFile() binds such a file over the system's identity files with bindOver(). The node
 * name and the mounts change for the whole namespace that the process stands in, so a test body
 * must return first when ranInChild() is true.
 */
#include "tests/support/ownmachine.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace z2test {

const char* const machineIdentityFiles[2] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};

namespace {

// The X authority file's records, each field but the first a length and
// that many bytes, in network byte order:
//
//     family (2) | address (2+n) | display number (2+n) | name (2+n) | data (2+n)
//
// The copy has every record's family FamilyWild (0xffff), which serves any
// host; false when the file is no such list.
bool copyWithWildFamilies(const std::string& from, const std::string& to)
{
    std::string bytes = fileText(from);
    std::size_t at = 0;
    // An empty file has no record to check and gives an empty copy. A record whose four fields are
    // all empty takes 2 + 4 * 2 = 10 bytes.
    while (at < bytes.size()) {
        if (bytes.size() - at < 2) {
            return false;
        }
        bytes[at] = bytes[at + 1] = '\xff';
        at += 2;
        for (int field = 0; field < 4; ++field) {
            if (bytes.size() - at < 2) {
                return false;
            }
            const auto high = static_cast<unsigned char>(bytes[at]);
            const auto low = static_cast<unsigned char>(bytes[at + 1]);
            // The high byte comes first: 0x01 0x02 gives 1 * 256 + 2 = 258.
            const std::size_t length = std::size_t(high) << 8 | low;
            // The check above leaves at least two bytes, so this subtraction cannot wrap below
            // zero.
            if (bytes.size() - at - 2 < length) {
                return false;
            }
            at += 2 + length;
        }
    }
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

}  // namespace

OwnMachineTest::OwnMachineTest()
    : ChildRerunTest({{"unshare", "-r", "-m", "-u"}, "Z2_OWN_MACHINE_CHILD",
                      "in a user, mount and UTS namespace of its own",
                      "this machine gives no user, mount and UTS namespace"})
{
}

OwnMachineTest::~OwnMachineTest()
{
    // The files stay bound until the namespace goes: only their names go.
    if (!m_folder.empty()) {
        // With an error code, remove_all reports a failed removal there instead of throwing out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
}

void OwnMachineTest::SetUp()
{
    ChildRerunTest::SetUp();
    const char* authority = std::getenv("XAUTHORITY");
    // With ranInChild() true the test has already had its run elsewhere; without XAUTHORITY there
    // is no file to copy.
    if (ranInChild() || authority == nullptr) {
        return;
    }
    const std::string copy = folder() + "/Xauthority";
    ASSERT_TRUE(copyWithWildFamilies(authority, copy)) << authority << " is no X authority file";
    m_authority.emplace("XAUTHORITY", copy.c_str());
}

void OwnMachineTest::setNodeName(const std::string& name)
{
    EXPECT_EQ(0, ::sethostname(name.data(), name.size())) << "node name of " << name.size() << " bytes: "
                                                          << std::strerror(errno);
}

const std::string& OwnMachineTest::folder()
{
    if (m_folder.empty()) {
        m_folder = (std::filesystem::temp_directory_path() / "z2machine-XXXXXX").string();
        // mkdtemp writes the name it chose over the X's in the string's own buffer. From then on
        // m_folder is not empty, which marks the folder as made.
        if (::mkdtemp(&m_folder[0]) == nullptr) {
            ADD_FAILURE() << m_folder << ": " << std::strerror(errno);
        }
    }
    return m_folder;
}

std::string OwnMachineTest::fileHolding(const std::string& bytes)
{
    // The counter gives every call a new name, so a file that is already bound somewhere keeps its
    // bytes.
    const std::string path = folder() + "/" + std::to_string(++m_files);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

void OwnMachineTest::bindOver(const std::string& source, const std::string& target)
{
    EXPECT_EQ(0, ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr))
        << "binding " << source << " over " << target << ": " << std::strerror(errno);
}

bool OwnMachineTest::giveIdentityFile(const std::string& bytes)
{
    const std::string file = fileHolding(bytes);
    bool given = false;
    for (const char* target : machineIdentityFiles) {
        // A bind mount needs a target that exists, so an absent identity file is passed over and
        // not created.
        if (::access(target, F_OK) == 0) {
            bindOver(file, target);
            given = true;
        }
    }
    return given;
}

}  // namespace z2test
