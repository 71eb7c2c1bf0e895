// The program's message catalogs as their sources (.po files) give them, for
// tests that compare them with each other and with what the windows show.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace z2guitest {

struct CatalogEntry {
    std::string text;
    // gettext's tools leave fuzzy entries out of the compiled catalog.
    bool fuzzy = false;
};

// The source of the catalog of a language ("en", "fr", ...).
std::string catalogSource(const std::string& language);
// Key to entry, header left out; empty when the file cannot be read.
std::map<std::string, CatalogEntry> readCatalog(const std::string& path);
// The printf conversions of a text, in order ("%s", "%d", "%.2f", ...).
std::vector<std::string> printfPlaceholders(const std::string& text);

}  // namespace z2guitest
