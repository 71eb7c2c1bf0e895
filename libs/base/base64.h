// Base64 with the standard alphabet of RFC 4648 and '=' padding. Decoding
// is lenient and never fails: blanks may stand between characters, bytes
// outside the alphabet decode with the value 0xFF, a '=' in the third or
// fourth place of a group ends the text, and text without padding decodes
// as far as its characters go. Callers that need valid input check the
// decoded result themselves. All operations are reentrant.
#pragma once

#include "libs/base/memory.h"
#include "libs/base/string.h"

namespace z2iveroded {

class Base64 {
public:
    Base64() = delete;

    // The text of n bytes without line breaks; String::null for n = 0.
    static String encode(const char* data, unsigned int n);
    static String encode(const String& s);
    static String encode(const Memory& m);
    static String encode(const char* text);
    // Writes exactly sizeEncode(n) characters to out, no NUL.
    static void encode(const char* data, char* out, unsigned int n);
    // Four characters for every started group of three bytes.
    static unsigned int sizeEncode(unsigned int n);

    // The bytes of n characters of text; empty for n = 0.
    static Memory decode(const char* data, unsigned int n);
    static Memory decode(const String& s);
    static Memory decode(const char* text);
    // Writes at most capacity decoded bytes to out and returns how many it
    // wrote; decoding stops when out is full.
    static unsigned int decode(const char* data, char* out, unsigned int n, unsigned int capacity);
    // The most bytes that n characters can decode to (exact for text
    // without blanks or padding): a buffer of this size always suffices.
    static unsigned int sizeDecode(unsigned int n);
};

// The first position in [pos, n) whose byte is not space, CR, LF or TAB; n
// when there is none.
unsigned int nospace(const char* text, unsigned int pos, unsigned int n);

// Appends one group: pad 0 encodes b1, b2, b3 as four characters; pad 1
// encodes b1, b2 and one '='; pad 2 encodes b1 and two '='. Bytes are taken
// as 0 to 255.
void write64(String& out, int b1, int b2, int b3, int pad);

}  // namespace z2iveroded
