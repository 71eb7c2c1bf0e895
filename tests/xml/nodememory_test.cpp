// Parsed trees keep their nodes in shared chunks: these tests delete such
// nodes apart from their tree, mixed with heap nodes, and on several threads
// at once. A chunk freed too early shows as a use after free, one never freed
// as a leak, under the sanitizers the tests run with. A thread keeps freed
// chunks for its next parses: the allocator, which still counts a kept chunk
// as allocated, shows their way.
#include "libs/base/sanitizers.h"
#include "libs/xml/comment.h"
#include "libs/xml/element.h"
#include "libs/xml/nodememory.h"
#include "libs/xml/text.h"

#include "tests/xml/xml_test_helpers.h"

#include <gtest/gtest.h>

#if Z2_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace z2iveroded {
namespace xml {
namespace {

using detail::NodeMemory;
using testing::attributes;
using testing::children;
using testing::str;

// A document element with count records, each an element with an
// attribute, a comment and a decoded text: many chunks' worth.
std::string records(int count)
{
    std::string text = "<doc>";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "<r id='" + n + "'><!-- c" + n + " -->v" + n + " &amp; w</r>";
    }
    return text + "</doc>";
}

std::vector<Element*> takeChildren(Element& element)
{
    std::vector<Element*> taken;
    while (Node* child = element.getFirstChild()) {
        element.remove(child);
        taken.push_back(static_cast<Element*>(child));
    }
    return taken;
}

void expectRecord(const Element& record, int i)
{
    const std::string n = std::to_string(i);
    EXPECT_EQ("r", str(record.getNodeName()));
    EXPECT_EQ(std::vector<std::string>{"id=" + n}, attributes(record));
    ASSERT_EQ(2u, record.getChildCount());
    EXPECT_EQ("c" + n, str(children(record)[0]->getNodeValue()));
    EXPECT_EQ("v" + n + " & w", str(children(record)[1]->getNodeValue()));
}

TEST(NodeMemory, NodesTakenOutOfAParsedTreeOutliveIt)
{
    constexpr int count = 3000;
    std::unique_ptr<Element> root = testing::parse(records(count));
    ASSERT_EQ(static_cast<unsigned int>(count), root->getChildCount());
    Element* first = static_cast<Element*>(root->getFirstChild());
    Element* last = static_cast<Element*>(const_cast<Node*>(children(*root).back()));
    root->remove(first);
    root->remove(last);
    root.reset();

    expectRecord(*first, 0);
    expectRecord(*last, count - 1);
    delete first;
    expectRecord(*last, count - 1);
    delete last;
}

TEST(NodeMemory, ParsedAndHeapNodesMixInOneTree)
{
    std::unique_ptr<Element> parsed = testing::parse("<doc><a x='1'>t</a><b/></doc>");
    std::unique_ptr<Element> made(new Element("made"));
    Element* a = static_cast<Element*>(parsed->getFirstChild());
    parsed->remove(a);
    made->append(a);
    made->append(new Text("heap text"));
    made->append(Node::create(Node::COMMENT));
    parsed->append(new Element("heap"));
    parsed->setNodeNamespace("urn:x");
    Attribute* flag = new Attribute();
    flag->setName("flag");
    parsed->append(flag);

    EXPECT_EQ("<doc xmlns=\"urn:x\" flag>\n\t<b/>\n\t<heap/>\n</doc>", str(parsed->toXml(String::null)));
    parsed.reset();
    EXPECT_EQ("<made>\n\t<a x='1'>t</a>heap text\n\n</made>", str(made->toXml(String::null)));
}

TEST(NodeMemory, NodesOfOneParseAreDeletedOnSeveralThreadsAtOnce)
{
    constexpr int threads = 4;
    constexpr int perThread = 1000;
    std::unique_ptr<Element> root = testing::parse(records(threads * perThread + 50));
    std::vector<Element*> taken = takeChildren(*root);
    // The root keeps the last records, deleted while the threads run.
    for (size_t i = threads * perThread; i < taken.size(); ++i) {
        root->append(taken[i]);
    }
    std::vector<std::thread> deleters;
    for (int t = 0; t < threads; ++t) {
        deleters.emplace_back([&taken, t] {
            for (int i = t; i < threads * perThread; i += threads) {
                delete taken[static_cast<size_t>(i)];
            }
        });
    }
    root.reset();
    for (std::thread& deleter : deleters) {
        deleter.join();
    }
    SUCCEED();
}

#if Z2_ADDRESS_SANITIZER
// AddressSanitizer's allocator tells which blocks are allocated and which
// bytes are poisoned: the way of the chunks that a thread keeps shows there.

// More than 16 chunks of 64 KiB.
const int manyChunks = 20000;
const size_t keptPerThread = 16;

// The chunk that holds a parsed object: the word before it names it.
char* chunkOf(const void* object)
{
    return *reinterpret_cast<char* const*>(static_cast<const char*>(object) - sizeof(void*));
}

// Every chunk of a tree of records: each holds the start of one at least.
std::set<char*> chunksOf(const Element& root)
{
    std::set<char*> chunks{chunkOf(&root)};
    for (const Node* record : children(root)) {
        chunks.insert(chunkOf(record));
    }
    return chunks;
}

// The chunks that the allocator counts as allocated: once their trees are
// gone, those that the thread keeps. A freed block stays in quarantine
// while the test looks, so no other allocation takes its address.
std::set<char*> allocatedAmong(const std::set<char*>& chunks)
{
    std::set<char*> allocated;
    for (char* chunk : chunks) {
        if (__sanitizer_get_ownership(chunk) != 0) {
            allocated.insert(chunk);
        }
    }
    return allocated;
}

// A thread keeps the large chunks of the trees it frees, up to 16, and its
// next parses take them back; when it ends, it frees them.
TEST(NodeMemory, AThreadKeepsUpTo16FreedChunksForItsNextParsesUntilItEnds)
{
    std::set<char*> seen;
    std::thread parser([&seen] {
        std::unique_ptr<Element> root = testing::parse(records(manyChunks));
        seen = chunksOf(*root);
        root.reset();
        std::set<char*> kept = allocatedAmong(seen);
        EXPECT_EQ(keptPerThread, kept.size());
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            root = testing::parse(records(manyChunks));
            const std::set<char*> taken = chunksOf(*root);
            for (char* chunk : kept) {
                EXPECT_EQ(1u, taken.count(chunk)) << "a kept chunk is taken back";
            }
            seen.insert(taken.begin(), taken.end());
            expectRecord(*static_cast<const Element*>(children(*root).back()), manyChunks - 1);
            root.reset();
            kept = allocatedAmong(seen);
            EXPECT_EQ(keptPerThread, kept.size());
        }
        // A second tree freed while the cache is full goes to the heap.
        std::unique_ptr<Element> first = testing::parse(records(manyChunks));
        std::unique_ptr<Element> second = testing::parse(records(manyChunks));
        const std::set<char*> firstChunks = chunksOf(*first);
        const std::set<char*> secondChunks = chunksOf(*second);
        seen.insert(firstChunks.begin(), firstChunks.end());
        seen.insert(secondChunks.begin(), secondChunks.end());
        first.reset();
        second.reset();
        EXPECT_EQ(keptPerThread, allocatedAmong(seen).size());
    });
    parser.join();
    EXPECT_EQ(std::set<char*>{}, allocatedAmong(seen)) << "the thread's end freed what it kept";
}

// A kept chunk is poisoned whole, as freed heap memory is, until a parse
// takes it again.
TEST(NodeMemory, AKeptChunkIsPoisonedUntilAParseTakesItBack)
{
    std::thread parser([] {
        std::unique_ptr<Element> root = testing::parse(records(3000));
        char* chunk = chunkOf(children(*root).back());
        ASSERT_NE(nullptr, chunk);
        EXPECT_FALSE(__asan_address_is_poisoned(chunk));
        root.reset();
        size_t poisoned = 0;
        for (size_t i = 0; i < 64 * 1024; ++i) {
            poisoned += __asan_address_is_poisoned(chunk + i) ? 1 : 0;
        }
        EXPECT_EQ(64u * 1024, poisoned);
        root = testing::parse(records(3000));
        EXPECT_FALSE(__asan_address_is_poisoned(chunk));
        expectRecord(*static_cast<const Element*>(children(*root).back()), 2999);
    });
    parser.join();
}
#endif

}  // namespace
}  // namespace xml
}  // namespace z2iveroded
