// Splits arbitrary text: the fields must rebuild the text, their number
// must be what length() says, and searches must agree with std::string.
#include "libs/base/fastscanner.h"
#include "libs/base/string.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace z2iveroded;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096) {
        return 0;
    }
    char separator = static_cast<char>(data[0]);
    const char set[2] = {static_cast<char>(data[0]), static_cast<char>(data[1])};
    std::vector<char> exact(reinterpret_cast<const char*>(data) + 2, reinterpret_cast<const char*>(data) + size);
    unsigned int n = static_cast<unsigned int>(exact.size());
    // An empty vector has no data pointer; a String never views null.
    String text(exact.empty() ? "" : exact.data(), n);
    std::string reference(exact.begin(), exact.end());

    CharSplitter chars(text, separator);
    std::string rebuilt;
    unsigned int count = 0;
    // A text of n bytes has at most n + 1 fields, so the bound stops a splitter that never
    // finishes and leaves the checks below to fail.
    while (chars.valid() && count <= n + 1) {
        String field = chars.next();
        if (count != 0) {
            rebuilt += separator;
        }
        rebuilt.append(field.array(), field.length());
        ++count;
    }
    check(rebuilt == reference);
    // Empty text must still give one empty field, whatever length() reports for it.
    check(count == (n == 0 ? 1 : chars.length()));

    FirstOfSplitter firstOf(text, String(set, 2));
    unsigned int fields = 0;
    unsigned int total = 0;
    while (firstOf.valid() && fields <= n + 1) {
        String field = firstOf.next();
        check(field.findFirstOf(set, 2, 0) == String::npos);
        total += field.length();
        ++fields;
    }
    check(fields == firstOf.length());
    // Field bytes, the separators between fields and a separator at the very end must add up to n.
    // For "a,b," split on a comma, the fields "a" and "b" give 2 + 1 + 1 = 4, so a trailing
    // separator opens no further field.
    check(total + (fields == 0 ? 0 : fields - 1) + (n != 0 && text.findFirstOf(set, 2, n - 1) != String::npos) == n);

    // Searches against std::string with a needle cut from the text itself.
    unsigned int from = n == 0 ? 0 : data[1] % n;
    // Up to three bytes starting at from, while the search begins at from / 2, so a hit always
    // exists: in "abcdef" with from 4, "ef" is sought from 2 and found at 4.
    std::string needle = reference.substr(from, 3);
    size_t expected = reference.find(needle, from / 2);
    unsigned int found = text.find(String(needle.data(), static_cast<unsigned int>(needle.size())), from / 2);
    // The two npos values may differ in width, so "not found" is translated before comparing.
    check(found == (expected == std::string::npos ? String::npos : expected));
    size_t last = reference.rfind(needle);
    if (!needle.empty()) {
        check(text.rfind(String(needle.data(), static_cast<unsigned int>(needle.size()))) ==
              (last == std::string::npos ? String::npos : last));
    }

    unsigned int blank = nonBlankScanner.findNextPos(text, from);
    // The scanner may differ from searchNoSpace only by finding nothing or by stopping on a NUL
    // byte.
    check(blank == text.searchNoSpace(from, String::npos) || blank == String::npos ||
          text[blank] == '\0');
    if (n != 0) {
        unsigned int back = blankScanner.rfindNextPos(text, from);
        // A hit must not lie past from, and a forward search starting on it must return the same
        // position, which shows that the scanner itself counts it as blank.
        check(back == String::npos || (back <= from && blankScanner.findNextPos(text, back) == back));
    }
    // Run only to see that they survive, after the last comparison with reference.
    text.trim();
    text.replace(String(set, 2), String("x"));
    text.remove(separator);
    return 0;
}
