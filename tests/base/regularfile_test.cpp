/*
 * Lays out paths of different kinds in a temporary directory and checks what is reported of them
 * under given link and owner rules. A table drives the loop, which opens each path with
 * openRegularFile() and asks regularFileKind() the same question, so the two must agree. The
 * checks after the loop reuse these paths for the owner rule and the refusal texts. The FIFO watch
 * has to live from before the first open to the last check, which tells whether an open waited.
 */
#include "libs/base/regularfile.h"

#include "tests/support/fifowatch.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace z2iveroded {
namespace {

std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

// What each kind of thing at a path is found to be, opened and told
// without opening, as links are followed or refused; nothing waits.
TEST(RegularFile, TellsWhatAPathNamesWithoutWaiting)
{
    z2test::TempHome home;
    z2test::FifoWatch fifo(home / "fifo");
    home.writeFile("file", "bytes");
    ASSERT_EQ(0, ::mkdir((home / "folder").c_str(), 0700));
    ASSERT_EQ(0, ::symlink((home / "file").c_str(), (home / "link").c_str()));
    // Made another user's only where this user may give it away.
    home.writeFile("foreign", "theirs");
    // An ordinary user may not give a file away; it then stays the user's own and the table
    // expects Regular instead of Foreign.
    const bool foreign = ::chown((home / "foreign").c_str(), 65534, 65534) == 0;
    const struct {
        const char* name;
        Links links;
        FileKind kind;
    } cases[] = {
        {"file", Links::Refuse, FileKind::Regular},       {"missing", Links::Refuse, FileKind::Missing},
        {"fifo", Links::Follow, FileKind::NotRegular},    {"folder", Links::Follow, FileKind::NotRegular},
        {"link", Links::Refuse, FileKind::NotRegular},    {"link", Links::Follow, FileKind::Regular},
        {"foreign", Links::Refuse, foreign ? FileKind::Foreign : FileKind::Regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == Links::Refuse ? ", links refused" : ", links followed"));
        const String path = home.at(c.name);
        OpenedFile opened = openRegularFile(path, O_RDONLY, c.links, Owner::User);
        EXPECT_EQ(c.kind, opened.kind);
        EXPECT_EQ(c.kind == FileKind::Regular, opened.descriptor.valid());
        // Only a missing path carries an error; one refused for its kind or owner reports 0.
        EXPECT_EQ(c.kind == FileKind::Missing ? ENOENT : 0, opened.error);
        EXPECT_EQ(c.kind, regularFileKind(path, c.links, Owner::User));
        if (opened.descriptor.valid()) {
            char got[5] = {};
            EXPECT_EQ(5, ::read(opened.descriptor.get(), got, sizeof got)) << "the descriptor blocks as usual";
            EXPECT_NE(0, ::fcntl(opened.descriptor.get(), F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_EQ(FileKind::Regular, regularFileKind(home.at("foreign"), Links::Refuse, Owner::Anyone));
    // The operator joins the directory with the whole message: the path ends at fifo and the rest
    // is the sentence.
    EXPECT_EQ(home / "fifo is not a regular file", text(refusalText(home.at("fifo"), FileKind::NotRegular)));
    EXPECT_EQ(home / "foreign belongs to another user", text(refusalText(home.at("foreign"), FileKind::Foreign)));
    EXPECT_TRUE(refusalText(home.at("missing"), FileKind::Missing).empty());
    EXPECT_FALSE(fifo.released()) << "an open waited for the FIFO's writer";
}

}  // namespace
}  // namespace z2iveroded
