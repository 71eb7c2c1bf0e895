// The one conversion between the user interface's texts and the toolkit's
// byte strings, behind wxToP2pString and p2pToWxString. While the C
// library's locale has a real character set it is the C library's own.
// Where that is left in ASCII (the language has no C locale installed here,
// or the environment is C), it is the character set of the LC_CTYPE that
// the user's environment names, else UTF-8: ASCII would turn every
// non-ASCII text into none.
#pragma once

#include <wx/strconv.h>

#include <string>

// The character set to convert with for the C library's codeset and the
// environment's (empty when the environment names no installed locale):
// empty while the C library's own conversion serves.
std::string fallbackCharacterSet(const std::string& libraryCodeset, const std::string& environmentCodeset);

// Chooses the conversion for the C library's locale as it is now and the
// environment's LC_CTYPE: once the locale is set up, on the main thread,
// before other threads convert.
void chooseTextConversion();
// The conversion chosen; the C library's until one is.
const wxMBConv& textConversion();
