/*
 * Checks Pattern through its public calls: one-shot static functions, operations on an instance,
 * the registry of named sub-patterns, the cache of compiled patterns, and storage by key.
 * compile() hands back a raw pointer that the caller deletes, or nullptr for a syntax error.
 * Registry and cache are static state, so the tests that fill them also empty them. Storage is
 * checked by passing a pattern through a writer and a reader that share one map.
 */
#include "libs/regex/pattern.h"

#include "libs/base/memory.h"
#include "libs/regex/matcher.h"
#include "tests/regex/regex_cases.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace z2iveroded {
namespace regex {
namespace {

// Copies by length, so a zero byte inside a text would survive.
std::vector<std::string> strings(const std::vector<String>& texts)
{
    std::vector<std::string> out;
    for (const String& t : texts) {
        out.emplace_back(t.array(), t.length());
    }
    return out;
}

using Texts = std::vector<std::string>;

// Empties the registry after each test, whatever it registered.
class PatternRegistry : public ::testing::Test {
protected:
    // A fixture's destructor runs even after a failed ASSERT, so a leftover name cannot change
    // what braces mean in a later test.
    ~PatternRegistry() override { Pattern::unregisterPatterns(); }
};

TEST(PatternInterface, SyntaxErrorsGiveEmptyResults)
{
    for (const char* invalid : {"(a", "a)"}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(nullptr, Pattern::compile(invalid, 0));
        EXPECT_FALSE(Pattern::matches(invalid, "a", 0));
        EXPECT_TRUE(Pattern::findAll(invalid, "a", 0).empty());
        // An empty result marks the syntax error; a valid pattern without a match gives the
        // subject back unchanged.
        EXPECT_EQ("", Pattern::replace(invalid, "x", "a", 0));
        EXPECT_TRUE(Pattern::split(invalid, "a", false, 0, 0).empty());
        // The position is what tells failure from an empty match: "x*" over "ab" also yields an
        // empty text, but with a position of 0 or more.
        std::pair<String, int> nth = Pattern::findNthMatch(invalid, "a", 0, 0);
        EXPECT_EQ("", nth.first);
        EXPECT_EQ(-1, nth.second);
    }
}

TEST(PatternInterface, LiteralFlag)
{
    EXPECT_TRUE(Pattern::matches("a.b", "a.b", Pattern::LITERAL));
    EXPECT_FALSE(Pattern::matches("a.b", "axb", Pattern::LITERAL));
    const unsigned long both = Pattern::LITERAL | Pattern::CASE_INSENSITIVE;
    EXPECT_TRUE(Pattern::matches("a.b", "A.B", both));
    // The texts found keep the subject's own case, not the pattern's.
    EXPECT_EQ((Texts{"A.B", "a.b"}), strings(Pattern::findAll("a.b", "xA.Bya.b", both)));
}

TEST(PatternInterface, WholeTextMatch)
{
    EXPECT_TRUE(Pattern::matches("a.c", "abc", 0));
    EXPECT_FALSE(Pattern::matches("a", "ab", 0));
}

TEST(PatternInterface, FindAllAndNthMatch)
{
    // At 0 the b stops a* with an empty match, the search steps on one byte and then takes "aaa".
    // No further empty match is reported at the end of the text.
    EXPECT_EQ((Texts{"", "aaa"}), strings(Pattern::findAll("a*", "baaa", 0)));
    // Matches are counted from 0, so 1 asks for the second a, at position 3.
    std::pair<String, int> second = Pattern::findNthMatch("a", "banana", 1, 0);
    EXPECT_EQ("a", second.first);
    EXPECT_EQ(3, second.second);
    // "banana" has matches 0 to 2, which makes 3 the first index past them. A negative index gives
    // the same answer.
    for (int n : {3, -1}) {
        std::pair<String, int> none = Pattern::findNthMatch("a", "banana", n, 0);
        EXPECT_EQ("", none.first) << n;
        EXPECT_EQ(-1, none.second) << n;
    }
    std::pair<String, int> empty = Pattern::findNthMatch("x*", "ab", 1, 0);
    EXPECT_EQ("", empty.first);
    EXPECT_EQ(1, empty.second);
}

TEST(PatternInterface, ReplaceExpandsEachMatch)
{
    // The empty matches at 0 and 1 each insert a dash and the byte after them is copied through;
    // none is replaced at the end of the text.
    EXPECT_EQ("-a-b", Pattern::replace("x*", "-", "ab", 0));
    EXPECT_EQ("k=v; k2=v2", Pattern::replace("(\\w+):(\\w+)", "\\1=\\2", "k:v; k2:v2", 0));
    EXPECT_EQ("none", Pattern::replace("z", "-", "none", 0));

    Pattern* pattern = Pattern::compile("%([A-Fa-f0-9]{2})", 0);
    ASSERT_NE(nullptr, pattern);
    // Only "%41" has two hex digits after the percent sign, so "%zz" is copied as it is.
    EXPECT_EQ("a[41]b%zz", pattern->replace("a%41b%zz", "[\\1]"));
    delete pattern;
}

TEST(PatternInterface, SplitAtSeparators)
{
    // Without keepEmpty, the empty text between two separators or before a leading one is still
    // returned, and only the one after a trailing separator is dropped. With it, a leading
    // separator yields two empty texts instead of one. An empty subject yields no pieces at all.
    struct {
        const char* text;
        bool keepEmpty;
        Texts expected;
    } const cases[] = {
        {"a,,b", false, {"a", "", "b"}},
        {"a,b,", false, {"a", "b"}},
        {",a", false, {"", "a"}},
        {",a", true, {"", "", "a"}},
        {"", false, {}},
        {"abc", false, {"abc"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, strings(Pattern::split(",", c.text, c.keepEmpty, 0, 0))) << c.text;
    }
    EXPECT_EQ((Texts{"a", "b"}), strings(Pattern::split("x", "aXb", false, 0, Pattern::CASE_INSENSITIVE)));
}

// Runs four operations in a row on one pattern, each over its own text, so that state left by one
// call would show up in the next.
TEST(PatternInterface, InstanceOperationsReuseTheOwnMatcher)
{
    Pattern* pattern = Pattern::compile("b", 0);
    ASSERT_NE(nullptr, pattern);
    EXPECT_EQ(0u, pattern->getFlags());
    EXPECT_EQ("b", pattern->getPattern());
    EXPECT_TRUE(pattern->matches("b"));
    EXPECT_EQ((Texts{"b", "b"}), strings(pattern->findAll("abcb")));
    EXPECT_EQ((Texts{"a", "c"}), strings(pattern->split("abc", false, 0)));
    EXPECT_EQ("aXc", pattern->replace("abc", "X"));
    delete pattern;
}

// The flags take no part in the comparison. Two patterns that compare equal may therefore match
// differently, as the case-sensitive and case-insensitive "ab" do.
TEST(PatternRecord, EqualityComparesTextsOnly)
{
    Pattern a("ab");
    Pattern b("ab");
    Pattern c("abc");
    EXPECT_FALSE(a != b);
    EXPECT_TRUE(a != c);
    Pattern* sensitive = Pattern::compile("ab", 0);
    Pattern* insensitive = Pattern::compile("ab", Pattern::CASE_INSENSITIVE);
    EXPECT_FALSE(*sensitive != *insensitive);
    EXPECT_EQ("ab", sensitive->toString());
    EXPECT_STREQ("regex.Pattern", sensitive->getClassName());
    delete sensitive;
    delete insensitive;
}

TEST(PatternRecord, RegisteringANodeTwiceOwnsItOnce)
{
    Pattern owner;
    Node* node = new CharNode('a');
    EXPECT_EQ(node, owner.registerNode(node));
    // The check that matters comes when owner goes out of scope: a node entered twice would be
    // deleted twice.
    EXPECT_EQ(node, owner.registerNode(node));
}

TEST(PatternRecord, MatcherCreatedByThePatternBelongsToTheCaller)
{
    Pattern* pattern = Pattern::compile("a", 0);
    gc::Pointer<Matcher> matcher = pattern->createMatcher("ba");
    EXPECT_STREQ("regex.Matcher", matcher->getClassName());
    EXPECT_TRUE(matcher->findFirstMatch());
    // Let go before the pattern it came from, the same order that Compiled keeps in its
    // destructor.
    matcher.clear();
    delete pattern;
}

TEST_F(PatternRegistry, RegisteredNamesExpandWhenCompiled)
{
    // A text that does not compile is refused and leaves no entry behind.
    EXPECT_FALSE(Pattern::registerPattern("bad", "(", 0));
    EXPECT_TRUE(Pattern::registeredPatterns().empty());

    ASSERT_TRUE(Pattern::registerPattern("x", "b|c", 0));
    // The name stands for its pattern as one unit. Pasted in as bare text, "ab|c" would not match
    // "ac".
    Pattern* compiled = Pattern::compile("a{x}", 0);
    ASSERT_NE(nullptr, compiled);
    EXPECT_TRUE(compiled->matches("ac"));
    EXPECT_FALSE(compiled->matches("a"));

    // Names are resolved while compiling: once the registry is empty the same text is a syntax
    // error, but the pattern compiled earlier goes on matching.
    Pattern::unregisterPatterns();
    EXPECT_EQ(nullptr, Pattern::compile("a{x}", 0));
    EXPECT_TRUE(compiled->matches("ab"));
    delete compiled;
}

TEST_F(PatternRegistry, RegisteredPatternKeepsItsFlagsAndNumbersGroupsOn)
{
    ASSERT_TRUE(Pattern::registerPattern("word", "([a-z]+)", Pattern::CASE_INSENSITIVE));
    testing::Compiled c("(\\d+)-{word}-(\\d)");
    ASSERT_NE(nullptr, c.pattern);
    // Group 0 is counted along with the three capturing groups. The one inside the registered
    // pattern takes number 2 and pushes the last group to 3.
    EXPECT_EQ(4, c.pattern->getGroupCount());
    Matcher& m = c.over("12-AbC-7");
    ASSERT_TRUE(m.matches());
    EXPECT_EQ("12", m.getGroup(1));
    // The outer pattern has no flags, so "AbC" fits [a-z]+ only because the registered part keeps
    // its own.
    EXPECT_EQ("AbC", m.getGroup(2));
    EXPECT_EQ("7", m.getGroup(3));
}

TEST_F(PatternRegistry, MalformedSelfReferringOrQuantifiedNamesAreSyntaxErrors)
{
    ASSERT_TRUE(Pattern::registerPattern("a", "x", 0));
    // Checked against the earlier entry, a pattern may come to refer to
    // itself; using it is an error, not an endless expansion.
    ASSERT_TRUE(Pattern::registerPattern("loop", "y", 0));
    ASSERT_TRUE(Pattern::registerPattern("loop", "y{loop}", 0));
    // In turn: an empty name, a name that starts with a digit, one with a hyphen, a
    // self-reference, and two quantified names. Since "a" is registered, the quantifier alone
    // makes the last two invalid.
    for (const char* invalid : {"{}", "{1a}", "{a-b}", "{loop}", "{a}*", "{a}{2}"}) {
        EXPECT_EQ(nullptr, Pattern::compile(invalid, 0)) << invalid;
    }
}

TEST(PatternCache, ClearingDeletesTheCachedPatterns)
{
    Pattern::clearPatternCache();
    EXPECT_TRUE(Pattern::compiledPatterns().empty());
    // The cache owns what is put in it, so the test does not delete this pattern itself.
    Pattern::compiledPatterns()[String("a")] = Pattern::compile("a", 0);
    // Clearing has to cope with a null entry as well.
    Pattern::compiledPatterns()[String("none")] = nullptr;
    Pattern::clearPatternCache();
    EXPECT_TRUE(Pattern::compiledPatterns().empty());
}

// A keyed store of Strings: one writer and one reader over the same map.
using KeyedValues = std::map<std::string, String>;

// operator[] remembers the key and the next write() uses it, so a key must be chosen before each
// value. Only String values reach the map and other types are dropped, which means the map's size
// counts String keys alone.
class KeyedWriter : public IKeyWriter {
public:
    explicit KeyedWriter(KeyedValues& values) : m_values(values) {}
    IKeyWriter& operator[](const char* key) override
    {
        m_key = key;
        return *this;
    }
    IKeyWriter& operator[](const String& key) override { return (*this)[std::string(key.array(), key.length()).c_str()]; }
    IKeyWriter& operator()(const String&, const String&) override { return *this; }
    void write(const String& value) override { m_values[m_key] = value; }
    void write(unsigned short) override {}
    void write(unsigned int) override {}
    void write(short) override {}
    void write(int) override {}
    void write(bool) override {}
    void write(unsigned char) override {}
    void write(char) override {}
    void write(const Memory&) override {}
    // The direction is easy to misread: an object's read() puts its state into a writer, and its
    // write() takes its state from a reader.
    void write(const ISerialize& object) override { object.read(*this); }
    void write(const Memory&, unsigned int) override {}
    void write(const char*, unsigned int) override {}
    void reserve(unsigned int) override {}

private:
    KeyedValues& m_values;
    std::string m_key;
};

// Counterpart of the writer: operator[] chooses the key and read() fetches the String under it.
// Reads of other types leave their target untouched.
class KeyedReader : public IKeyReader {
public:
    explicit KeyedReader(const KeyedValues& values) : m_values(values) {}
    // Tells only whether the key is there, 1 or 0, and not the length of the value.
    unsigned int size(const char* key) const override { return exists(key) ? 1 : 0; }
    unsigned int size(const String& key) const override { return exists(key) ? 1 : 0; }
    bool exists(const char* key) const override { return m_values.count(key) != 0; }
    bool exists(const String& key) const override { return m_values.count(std::string(key.array(), key.length())) != 0; }
    IKeyReader& operator[](const char* key) override
    {
        m_key = key;
        return *this;
    }
    IKeyReader& operator[](const String& key) override { return (*this)[std::string(key.array(), key.length()).c_str()]; }
    bool hasAttribute(const char*) const override { return false; }
    String getAttribute(const char*) const override { return String::null; }
    // at() throws for an unknown key, so a load that asks for a key never stored fails the test
    // instead of yielding an empty text.
    void read(String& value) override { value = m_values.at(m_key); }
    void read(unsigned short&) override {}
    void read(unsigned int&) override {}
    void read(short&) override {}
    void read(int&) override {}
    void read(bool&) override {}
    void read(unsigned char&) override {}
    void read(char&) override {}
    void read(Memory&) override {}
    void read(ISerialize& object) override { object.write(*this); }
    void read(Memory&, unsigned int) override {}
    void read(char*, unsigned int) override {}
    unsigned int sizeToRead() const override { return 0; }
    unsigned int getReadPos() const override { return 0; }
    void setReadPos(unsigned int) override {}

private:
    const KeyedValues& m_values;
    std::string m_key;
};

TEST(PatternStorage, StoresOnlyTheTextAndLoadsWithFlagsZero)
{
    Pattern* stored = Pattern::compile("a+", Pattern::CASE_INSENSITIVE);
    KeyedValues values;
    KeyedWriter writer(values);
    stored->read(static_cast<IKeyWriter&>(writer));
    delete stored;
    ASSERT_EQ(1u, values.size());
    EXPECT_EQ("a+", values.at("regex"));

    Pattern loaded;
    KeyedReader reader(values);
    loaded.write(static_cast<IKeyReader&>(reader));
    // The stored pattern ignored case, but only its text was kept. The loaded one therefore
    // accepts "aa" and rejects "AA".
    EXPECT_EQ(0u, loaded.getFlags());
    EXPECT_TRUE(loaded.matches("aa"));
    EXPECT_FALSE(loaded.matches("AA"));

    // Loading a text that does not compile over a working pattern must leave an object that can
    // still be asked: matches() then returns false.
    values["regex"] = String("(");
    loaded.write(static_cast<IKeyReader&>(reader));
    EXPECT_FALSE(loaded.matches("("));
}

}  // namespace
}  // namespace regex
}  // namespace z2iveroded
