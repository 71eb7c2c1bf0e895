#include "apps/darudazudadu/gui/textconversion.h"

#include "libs/base/log.h"

#include <wx/string.h>

#include <langinfo.h>
#include <locale.h>

#include <memory>

namespace {

// What the C library calls ASCII, the character set of the "C" locale.
const char* const asciiCodeset = "ANSI_X3.4-1968";

std::unique_ptr<wxMBConv> chosenConversion;

bool isRealCodeset(const std::string& codeset)
{
    return !codeset.empty() && codeset != asciiCodeset;
}

// The codeset of the LC_CTYPE that the environment names (LC_ALL, LC_CTYPE,
// LANG), read without changing the process's locale; empty when that
// locale is not installed.
std::string environmentCodeset()
{
    const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (environment == static_cast<locale_t>(0)) {
        return std::string();
    }
    const std::string codeset = nl_langinfo_l(CODESET, environment);
    freelocale(environment);
    return codeset;
}

}  // namespace

std::string fallbackCharacterSet(const std::string& libraryCodeset, const std::string& environmentCodeset)
{
    if (isRealCodeset(libraryCodeset)) {
        return std::string();
    }
    return isRealCodeset(environmentCodeset) ? environmentCodeset : "UTF-8";
}

void chooseTextConversion()
{
    const std::string characterSet = fallbackCharacterSet(nl_langinfo(CODESET), environmentCodeset());
    if (characterSet.empty()) {
        chosenConversion.reset();
        return;
    }
    std::string used = characterSet;
    auto named = std::make_unique<wxCSConv>(wxString::FromAscii(characterSet.c_str()));
    if (named->IsOk()) {
        chosenConversion = std::move(named);
    } else {
        used = "UTF-8";
        chosenConversion.reset(wxConvUTF8.Clone());
    }
    const std::string line = "The C library's locale is ASCII: texts are converted as " + used;
    z2iveroded::log(z2iveroded::LOG_TRACE, "TextConversion", "chooseTextConversion", z2iveroded::String(line.c_str()));
}

const wxMBConv& textConversion()
{
    return chosenConversion != nullptr ? *chosenConversion : wxConvLibc;
}
