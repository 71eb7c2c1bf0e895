/*
 * Reads typed values out of an element tree by key. Indexing finds a matching child element, hides
 * it and returns a nested reader placed on it, whose read overloads convert that element's text.
 * The hidden flag lives in the tree and marks what has been consumed, so a lookup changes the
 * document. Numbers, bytes and booleans go through the virtual String read, while Memory decodes
 * the element's text directly.
 */
#include "libs/xml/keyreader.h"

#include "libs/base/base64.h"
#include "libs/base/log.h"
#include "libs/xml/elementtext.h"
#include "libs/xml/exceptions.h"

namespace z2iveroded {
namespace xml {

namespace {

[[noreturn]] void unsupported(int line)
{
    throw EKeyReader("EKeyReader", __FILE__, line);
}

}  // namespace

KeyReader::KeyReader() : KeyReader(nullptr) {}

KeyReader::KeyReader(Element* element) : m_subReader(nullptr), m_element(element) {}

KeyReader::~KeyReader()
{
    // Each sub-reader deletes its own, so this releases the whole nested chain; the elements are
    // left alone.
    delete m_subReader;
}

void KeyReader::read(unsigned short& value)
{
    detail::readNumber(*this, value);
}

void KeyReader::read(unsigned int& value)
{
    detail::readNumber(*this, value);
}

void KeyReader::read(short& value)
{
    detail::readNumber(*this, value);
}

void KeyReader::read(int& value)
{
    detail::readNumber(*this, value);
}

void KeyReader::read(bool& value)
{
    String text;
    read(text);
    // Passing false for onOff means "on" and "off" throw here; value is unchanged when that
    // happens.
    if (!detail::toBoolean(text, false, value)) {
        log(LOG_TRACE, "xml.KeyReader", "read", "cannot read boolean");
        throw EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
}

void KeyReader::read(unsigned char& value)
{
    detail::readFirstByte(*this, value);
}

void KeyReader::read(char& value)
{
    detail::readFirstByte(*this, value);
}

void KeyReader::read(String& value)
{
    value = detail::elementText(m_element);
}

void KeyReader::read(Memory& value)
{
    value = Base64::decode(detail::elementText(m_element));
}

void KeyReader::read(ISerialize& object)
{
    object.write(static_cast<IKeyReader&>(*this));
}

void KeyReader::read(Memory&, unsigned int)
{
    unsupported(__LINE__);
}

void KeyReader::read(char*, unsigned int)
{
    unsupported(__LINE__);
}

unsigned int KeyReader::sizeToRead() const
{
    unsupported(__LINE__);
}

unsigned int KeyReader::getReadPos() const
{
    unsupported(__LINE__);
}

void KeyReader::setReadPos(unsigned int)
{
    unsupported(__LINE__);
}

unsigned int KeyReader::size(const char* key) const
{
    return size(String(key));
}

unsigned int KeyReader::size(const String& key) const
{
    return m_element == nullptr ? 0 : m_element->getNbElementsByTagName(key);
}

bool KeyReader::exists(const char* key) const
{
    return exists(String(key));
}

bool KeyReader::exists(const String& key) const
{
    return m_element != nullptr && m_element->hasElementsByTagName(key);
}

IKeyReader& KeyReader::operator[](const char* key)
{
    return (*this)[String(key)];
}

IKeyReader& KeyReader::operator[](const String& key)
{
    Element* match = nullptr;
    for (Node* child = m_element == nullptr ? nullptr : m_element->getFirstChild(); child != nullptr && match == nullptr;
         child = child->getNextSibling()) {
        Element* element = dynamic_cast<Element*>(child);
        // Skipping hidden elements lets a repeated key step through its matches: with two matching
        // children, the third lookup throws.
        if (element != nullptr && !element->hidden() && element->getNodeName().equalsNoCase2(key)) {
            match = element;
        }
    }
    if (match == nullptr) {
        throw EKeyReader("EKeyReader", __FILE__, __LINE__);
    }
    // The one sub-reader is reused, so a reference returned by an earlier lookup on this reader
    // moves to the new match. Finish with one key before asking for the next.
    if (m_subReader == nullptr) {
        m_subReader = new KeyReader(match);
    } else {
        m_subReader->setElement(match);
    }
    // Hiding comes last, so a failed allocation above leaves the element unread.
    match->hide(true);
    return *m_subReader;
}

bool KeyReader::hasAttribute(const char* name) const
{
    return m_element != nullptr && m_element->getAttribute(name) != nullptr;
}

String KeyReader::getAttribute(const char* name) const
{
    const Attribute* attribute = m_element == nullptr ? nullptr : m_element->getAttribute(name);
    // A missing attribute and a null element both give String::null; hasAttribute tells absence
    // apart from an empty value.
    return attribute == nullptr ? String::null : attribute->getValue();
}

}  // namespace xml
}  // namespace z2iveroded
