// Built with NDEBUG against the library built the same way: every check
// that stops the process on a programming error must still stop it here,
// with its line, where a plain assert would be gone.
#ifndef NDEBUG
#error "release_checks.cpp proves the checks of a build without assertions: build it with NDEBUG"
#endif

#include "libs/base/event.h"
#include "libs/base/io.h"
#include "libs/base/memory.h"
#include "libs/base/memoryblockpool.h"
#include "libs/base/priolist.h"
#include "libs/base/simplelinkedlist.h"
#include "libs/base/string.h"
#include "libs/openssl/rsa_wrapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace z2iveroded {
namespace {

struct CheckCase {
    const char* name;
    const char* check;
    std::function<void()> misuse;
};

// Names the case in the test's name rather than dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* out)
{
    *out << c.name;
}

class BareIO : public IO {
public:
    const char* getClassName() const override { return "BareIO"; }
};

class Node : public PrioList::Item {
};

class Link : public SimpleLinkedList::Item {
};

// Posts again to its own manager from the manager's thread.
class Repost : public Event {
public:
    explicit Repost(EventManager& manager) : m_manager(manager) {}
    void execute() override { m_manager.post("again", new EmptyEvent); }
    const char* getClassName() const override { return "Repost"; }

private:
    EventManager& m_manager;
};

void postFromItsOwnThread()
{
    EventManager manager(false, "self", 10, Thread::PRIORITY_MIN);
    manager.post("repost", new Repost(manager));
    // Without the check the repost is queued and runs; give it the time.
    Thread::wait(2000, nomutex);
}

void pushLinked()
{
    PrioList list;
    Node node;
    list.push(&node, 1);
    list.push(&node, 1);
}

void pushLinkedSimple()
{
    SimpleLinkedList list;
    Link first;
    Link second;
    list.push(&first);
    list.push(&second);
    list.push(&first);
}

const unsigned char bytes[300] = {};
unsigned char out[1024];

const CheckCase cases[] = {
    {"StringSetAtPastTheEnd", "pos < m_length", [] { copy("abc").setAt(3, 'x'); }},
    // An empty String shows the shared read-only empty text.
    {"StringSetAtOnEmpty", "pos < m_length", [] { String().setAt(0, 'x'); }},
    {"MemorySetAtPastTheEnd", "pos < m_length", [] { Memory(copy("abc")).setAt(3, 'x'); }},
    {"StringViewOfNull", "m_string",
     [] {
         const char* none = nullptr;
         String view(none);
     }},
    {"PoolBlockOfNoBytes", "upperSize", [] { memoryBlockPool.create(0); }},
    {"BlockAdoptedTwice", "gcRef() == 0",
     [] {
         gc::Pointer<MemoryBlock> held(memoryBlockPool.create(64));
         gc::Pointer<MemoryBlock> again(held.uget());
     }},
    {"PrioListPopEmpty", "m_size", [] { PrioList().pop(); }},
    {"PrioListPushLinked", "the node is already in a list", pushLinked},
    {"SimpleListPushLinked", "node->m_next == 0", pushLinkedSimple},
    {"ReadUpToEmptyDelimiter", "size != 0",
     [] {
         gc::Pointer<IO> io(new BareIO);
         String line;
         io->read(line, String::null, 100, nomutex);
     }},
    {"PostFromTheManagersThread", "!isMyThread()", postFromItsOwnThread},
    {"PostNull", "event",
     [] {
         EventManager manager(false, "null", 10, Thread::PRIORITY_MIN);
         manager.post("null", nullptr);
     }},
    {"RsaSignEmpty", "m_rsa", [] { tls::RSA().sign(bytes, 3, out); }},
    {"RsaSignMemoryEmpty", "m_rsa", [] { tls::RSA().sign(Memory(copy("abc"))); }},
    {"RsaVerifyEmpty", "m_rsa", [] { tls::RSA().verify(bytes, 3, bytes, 256); }},
    {"RsaEncryptEmpty", "m_rsa", [] { tls::RSA().encrypt(bytes, 3, out); }},
    {"RsaDecryptEmpty", "m_rsa", [] { tls::RSA().decrypt(bytes, 256, out); }},
    {"RsaSignLengthEmpty", "m_rsa", [] { tls::RSA().signLength(3); }},
    {"RsaEncryptLengthEmpty", "m_rsa", [] { tls::RSA().encryptLength(3); }},
    {"RsaDecryptLengthEmpty", "m_rsa", [] { tls::RSA().decryptLength(256); }},
};

class ReleaseCheckDeathTest : public ::testing::TestWithParam<CheckCase> {
};

TEST_P(ReleaseCheckDeathTest, StopsWithTheCheckLine)
{
    const CheckCase& c = GetParam();
    EXPECT_DEATH(c.misuse(), ::testing::HasSubstr(std::string("Assertion failed: ") + c.check + " ("));
}

INSTANTIATE_TEST_SUITE_P(Misuse, ReleaseCheckDeathTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

}  // namespace
}  // namespace z2iveroded
