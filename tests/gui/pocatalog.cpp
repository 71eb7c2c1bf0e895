/*
 * Reads the entries of a .po file into a map and picks the printf conversions out of a text. The
 * reader goes line by line: a flag or msgid line stores the entry before it, and quoted lines
 * extend whichever string was read last.
 */
#include "tests/gui/pocatalog.h"

#include <fstream>
#include <regex>

namespace z2guitest {
namespace {

// The text between the quotes of a line such as `msgid "a\"b"`, unescaped.
std::string quoted(const std::string& line)
{
    const std::string::size_type open = line.find('"');
    // Searched from the end, so that escaped quotes inside the text do not close it.
    const std::string::size_type close = line.rfind('"');
    std::string text;
    for (std::string::size_type at = open + 1; at < close; ++at) {
        if (line[at] == '\\' && at + 1 < close) {
            const char escaped = line[++at];
            text += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
        } else {
            text += line[at];
        }
    }
    return text;
}

}  // namespace

std::string catalogSource(const std::string& language)
{
    return std::string(Z2_SOURCE_DIR) + "/apps/darudazudadu/gui/lang/" + language + ".po";
}

std::map<std::string, CatalogEntry> readCatalog(const std::string& path)
{
    std::map<std::string, CatalogEntry> entries;
    std::ifstream in(path);
    std::string line;
    std::string key;
    CatalogEntry entry;
    std::string* continued = nullptr;
    auto finish = [&] {
        if (!key.empty()) {
            // The header has an empty msgid and is not stored; a repeated key keeps its last
            // entry.
            entries[key] = entry;
        }
        key.clear();
        entry = CatalogEntry();
        continued = nullptr;
    };
    while (std::getline(in, line)) {
        if (line.rfind("#,", 0) == 0) {
            finish();
            entry.fuzzy = line.find("fuzzy") != std::string::npos;
        } else if (line.rfind("msgid ", 0) == 0) {
            // The flags line precedes its msgid, and finish() resets the entry, so the flag is
            // carried across.
            const bool fuzzy = entry.fuzzy;
            finish();
            entry.fuzzy = fuzzy;
            key = quoted(line);
            // A long msgid starts as "" and gets its text from the lines that follow.
            continued = &key;
        } else if (line.rfind("msgstr ", 0) == 0) {
            entry.text = quoted(line);
            continued = &entry.text;
        } else if (line.rfind("\"", 0) == 0 && continued != nullptr) {
            *continued += quoted(line);
        }
    }
    // No later line stores the last entry.
    finish();
    return entries;
}

std::vector<std::string> printfPlaceholders(const std::string& text)
{
    // "%%" counts as a conversion, and "%1$s" is found whole, with its position.
    static const std::regex conversion(
        "%([0-9]+\\$)?[-+ #0']*([0-9]+|\\*)?(\\.([0-9]+|\\*))?(hh|h|ll|l|L|q|j|z|t)?[diouxXeEfFgGaAcspn%]");
    std::vector<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), conversion); match != std::sregex_iterator();
         ++match) {
        found.push_back(match->str());
    }
    return found;
}

}  // namespace z2guitest
