// An entity tag: its value without quotes and whether it is weak ("W/").
#pragma once

#include "libs/base/string.h"

namespace z2iveroded {
namespace http {

class ETag {
public:
    // A strong tag with an empty value.
    ETag() : m_weak(false), m_value() {}
    // Reads a tag: blanks trimmed, a leading "W/" (capital W) makes it
    // weak, then every leading and trailing double quote goes. Never fails.
    explicit ETag(const String& text);

    // "W/" for a weak tag, then the value in double quotes.
    String toString() const;
    bool isWeak() const { return m_weak; }
    String getValue() const { return m_value; }

private:
    bool m_weak;
    String m_value;
};

}  // namespace http
}  // namespace z2iveroded
