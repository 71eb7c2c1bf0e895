/*
 * Keeps a keyed document in memory as a tree of KeyedNode, each with a text, attributes and lists
 * of children by key, behind the toolkit's key writer and reader interfaces. Indexing a
 * KeyedWriter adds a child node and returns a writer for it; indexing a KeyedReader returns a
 * reader for the next child not yet taken under that key. Numbers are parsed from a node's text
 * when they are read. The sized reads and writes and the read position calls throw
 * ENotImplemented.
 */
#include "tests/support/keyeddocument.h"

#include "libs/base/exceptions.h"

#include <exception>

namespace z2test {

using z2iveroded::ENotImplemented;
using z2iveroded::Memory;
using z2iveroded::String;

namespace {

// Built from the length, so zero bytes inside the string are kept.
std::string text(const String& s)
{
    return std::string(s.array(), s.length());
}

[[noreturn]] void notImplemented()
{
    throw ENotImplemented("ENotImplemented", __FILE__, __LINE__);
}

// A value that is not a number fails as the keyed readers of the toolkit
// fail: with an EKeyReader, not a standard library exception.
unsigned long unsignedNumber(const std::string& text)
{
    try {
        return std::stoul(text);
    } catch (const std::exception&) {
        throw z2iveroded::EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
}

int signedNumber(const std::string& text)
{
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        throw z2iveroded::EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
}

}  // namespace

size_t KeyedNode::count(const std::string& key) const
{
    // find, unlike indexing, adds no empty entry for a key that is merely asked about.
    auto found = children.find(key);
    return found == children.end() ? 0 : found->second.size();
}

std::string KeyedNode::childText(const std::string& key, size_t i) const
{
    // Both lookups are checked: an unknown key or an index past the end throws std::out_of_range.
    return children.at(key).at(i)->text;
}

void KeyedWriter::write(const String& value)
{
    // The text is replaced, not extended, so the last write to a node wins.
    m_node.text = text(value);
}

void KeyedWriter::write(const Memory& value)
{
    m_node.text = std::string(reinterpret_cast<const char*>(value.array()), value.length());
}

void KeyedWriter::write(const Memory&, unsigned int)
{
    notImplemented();
}

void KeyedWriter::write(const char*, unsigned int)
{
    notImplemented();
}

// Each call appends a node, even for a key used before: indexing "a" twice makes two values under
// "a". To write several things into one child, keep the returned reference.
z2iveroded::IKeyWriter& KeyedWriter::operator[](const char* key)
{
    auto& values = m_node.children[key];
    values.push_back(std::make_unique<KeyedNode>());
    // The child writers are owned here through pointers, so a reference handed out earlier stays
    // good as m_children grows, for as long as this writer lives.
    m_children.push_back(std::make_unique<KeyedWriter>(*values.back()));
    return *m_children.back();
}

z2iveroded::IKeyWriter& KeyedWriter::operator[](const String& key)
{
    return (*this)[key.str()];
}

z2iveroded::IKeyWriter& KeyedWriter::operator()(const String& name, const String& value)
{
    m_node.attributes[text(name)] = text(value);
    return *this;
}

void KeyedReader::read(unsigned short& value)
{
    value = static_cast<unsigned short>(unsignedNumber(m_node.text));
}

void KeyedReader::read(unsigned int& value)
{
    value = static_cast<unsigned int>(unsignedNumber(m_node.text));
}

void KeyedReader::read(short& value)
{
    value = static_cast<short>(signedNumber(m_node.text));
}

void KeyedReader::read(int& value)
{
    value = signedNumber(m_node.text);
}

void KeyedReader::read(unsigned char& value)
{
    // The text is read as a number, not as a character: "65" gives the value 65, while "A" throws
    // EKeyReader.
    value = static_cast<unsigned char>(unsignedNumber(m_node.text));
}

void KeyedReader::read(String& value)
{
    value = z2iveroded::copy(m_node.text.data(), static_cast<unsigned int>(m_node.text.size()));
}

void KeyedReader::read(Memory& value)
{
    value = z2iveroded::copy(m_node.text.data(), static_cast<unsigned int>(m_node.text.size()));
}

void KeyedReader::read(Memory&, unsigned int)
{
    notImplemented();
}

void KeyedReader::read(char*, unsigned int)
{
    notImplemented();
}

unsigned int KeyedReader::sizeToRead() const
{
    notImplemented();
}

unsigned int KeyedReader::getReadPos() const
{
    notImplemented();
}

void KeyedReader::setReadPos(unsigned int)
{
    notImplemented();
}

unsigned int KeyedReader::size(const char* key) const
{
    // Counts all the values under the key, including those that operator[] has already handed out.
    return static_cast<unsigned int>(m_node.count(key));
}

unsigned int KeyedReader::size(const String& key) const
{
    return size(key.str());
}

z2iveroded::IKeyReader& KeyedReader::operator[](const char* key)
{
    // The position is kept per key and starts at 0. With two values under a key, the first call
    // returns index 0, the second index 1, and a third throws EKeyReader. A key that isn't there
    // has count 0 and throws at once.
    size_t& taken = m_taken[key];
    if (taken >= m_node.count(key)) {
        throw z2iveroded::EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
    m_children.push_back(std::make_unique<KeyedReader>(*m_node.children.at(key)[taken++]));
    return *m_children.back();
}

z2iveroded::IKeyReader& KeyedReader::operator[](const String& key)
{
    return (*this)[key.str()];
}

bool KeyedReader::hasAttribute(const char* name) const
{
    return m_node.attributes.count(name) != 0;
}

String KeyedReader::getAttribute(const char* name) const
{
    auto found = m_node.attributes.find(name);
    if (found == m_node.attributes.end()) {
        // A missing attribute gives a default String rather than an exception; hasAttribute tells
        // it from one that is present but empty.
        return String();
    }
    return z2iveroded::copy(found->second.data(), static_cast<unsigned int>(found->second.size()));
}

}  // namespace z2test
