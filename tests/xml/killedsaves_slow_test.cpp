// Saves killed at random: a child saves one file over and over until the
// test kills it (SIGKILL) after a few saves, wherever the next one stands.
// The file is then whole, and the sweep that a reader of the file runs
// (removeKilledSaves) leaves nothing beside it, nor does the next save.
// For each writer that replaces a file (the settings' document,
// a PKCS#12 structure with its private key, File::writeAllFile), with
// O_TMPFILE and, in the child, without it (as on NFS). Here, since this
// library's tests reach all three writers.
#include "libs/base/file.h"
#include "libs/base/placefile.h"
#include "libs/base/serializelist.h"
#include "libs/openssl/pkcs12_wrapper.h"
#include "libs/xml/xmlparser.h"

#include "tests/support/childprocess.h"
#include "tests/support/syscallfilter.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace {

using Names = std::vector<std::string>;

const std::size_t contentSize = 64 * 1024;
const int roundsPerWay = 8;

String owned(const std::string& text)
{
    return copy(text.data(), static_cast<unsigned int>(text.size()));
}

// What the version-th save writes.
std::string content(int version)
{
    return std::string(contentSize, static_cast<char>('a' + version % 26));
}

// Reads count bytes of the pipe, each within 30 s; false when one did not
// come.
bool awaitSaves(int pipe, int count)
{
    for (int i = 0; i < count; ++i) {
        pollfd ready{pipe, POLLIN, 0};
        char done = 0;
        if (::poll(&ready, 1, 30000) != 1 || ::read(pipe, &done, 1) != 1) {
            return false;
        }
    }
    return true;
}

struct Writer {
    const char* name;
    // Saves the version-th content at the path.
    std::function<void(const std::string& path, int version)> save;
    // Whether the file at the path is a whole save.
    std::function<bool(const std::string& path)> whole;
};

class KilledSaves : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string make = "cd '" + m_home.path() +
                                 "' && openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out user.key"
                                 " 2>/dev/null && openssl req -x509 -new -key user.key -subj /CN=user -days 1"
                                 " -out user.pem && openssl pkcs12 -export -in user.pem -inkey user.key"
                                 " -passout pass:pin -out source.p12";
        ASSERT_EQ(0, std::system(make.c_str()));
        ASSERT_TRUE(m_pkcs12.load((m_home / "source.p12").c_str()));
        ASSERT_EQ(0, ::mkdir((m_home / "saves").c_str(), 0700));
    }

    void TearDown() override { m_pkcs12.destroy(); }

    // Kills a child that saves the target over and over, roundsPerWay
    // times, each after one to three of its saves; the file must be whole
    // after each kill, and alone after a sweep and after the next save.
    void killSavesOf(const Writer& writer, bool withUnnamedFiles)
    {
        const std::string target = m_home / "saves/target";
        std::minstd_rand random(std::random_device{}());
        for (int round = 0; round < roundsPerWay; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            int saved[2];
            ASSERT_EQ(0, ::pipe2(saved, O_CLOEXEC));
            const pid_t saver = ::fork();
            if (saver == 0) {
                ::close(saved[0]);
                if (!withUnnamedFiles) {
                    z2test::refuseOpenWithFlag(O_TMPFILE, EOPNOTSUPP);
                }
                for (int version = 0;; ++version) {
                    writer.save(target, version);
                    const char done = 's';
                    if (::write(saved[1], &done, 1) != 1) {
                        ::_exit(2);
                    }
                }
            }
            ::close(saved[1]);
            ASSERT_GT(saver, 0);
            // The kill comes at a moment drawn at random within the time
            // that one save of the child takes.
            const bool first = awaitSaves(saved[0], 1 + static_cast<int>(random() % 3));
            const auto started = std::chrono::steady_clock::now();
            const bool saving = first && awaitSaves(saved[0], 1);
            const auto cycle = std::chrono::steady_clock::now() - started;
            std::this_thread::sleep_for(cycle * std::uniform_real_distribution<>(0, 1)(random));
            ::kill(saver, SIGKILL);
            const std::optional<int> status = z2test::waitForChild(saver, std::chrono::seconds(30));
            ::close(saved[0]);
            ASSERT_TRUE(saving) << "the child's saves did not come";
            ASSERT_TRUE(status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << "the child did not die killed";
            EXPECT_TRUE(writer.whole(target));
            removeKilledSaves(owned(target));
            EXPECT_EQ(Names{"target"}, m_home.names("saves"));
            writer.save(target, round);
            EXPECT_EQ(Names{"target"}, m_home.names("saves"));
            EXPECT_TRUE(writer.whole(target));
        }
    }

    z2test::TempHome m_home;
    tls::Pkcs12 m_pkcs12;
};

TEST_F(KilledSaves, LeaveNoTemporaryAfterTheNextSave)
{
    const Writer writers[] = {
        {"the settings' document",
         [](const std::string& path, int version) {
             List<String> document("entries");
             document.push_back(owned(content(version)));
             xml::Parser::write(owned(path), "settings", document);
         },
         [](const std::string& path) {
             List<String> document("entries");
             xml::Parser::read(owned(path), "settings", document);
             return document.size() == 1 && document.front().length() == contentSize;
         }},
        {"a PKCS#12 structure",
         [this](const std::string& path, int) { ASSERT_TRUE(m_pkcs12.save(path.c_str())); },
         [](const std::string& path) {
             tls::Pkcs12 saved;
             const bool whole = saved.load(path.c_str()) && saved.verifyPassword("pin");
             saved.destroy();
             return whole;
         }},
        {"File::writeAllFile",
         [](const std::string& path, int version) { File::writeAllFile(owned(path), owned(content(version))); },
         [](const std::string& path) {
             const String saved = File::readAllFile(owned(path));
             const std::string bytes(saved.array(), saved.length());
             return bytes.size() == contentSize && bytes == std::string(contentSize, bytes[0]);
         }},
    };
    for (const Writer& writer : writers) {
        for (const bool withUnnamedFiles : {true, false}) {
            SCOPED_TRACE(std::string(writer.name) + (withUnnamedFiles ? "" : ", without O_TMPFILE"));
            ::unlink((m_home / "saves/target").c_str());
            killSavesOf(writer, withUnnamedFiles);
        }
    }
}

}  // namespace
}  // namespace z2iveroded
