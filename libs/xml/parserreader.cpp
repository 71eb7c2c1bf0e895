/*
 * Parses a document file and presents its root element as the single key of a keyed reader.
 * Construction yields a tree or throws. After that, plain reads take the root's own text, while a
 * lookup by the root's name points the inner reader at the root, through which its children are
 * reached.
 */
#include "libs/xml/parserreader.h"

#include "libs/base/base64.h"
#include "libs/base/file.h"
#include "libs/base/log.h"
#include "libs/xml/elementtext.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/fileparser.h"

namespace z2iveroded {
namespace xml {

namespace {

// The caller passes its own line, so the exception points at the refused method and not at this
// helper.
[[noreturn]] void unsupported(int line)
{
    throw EParserReader("EParserReader", __FILE__, line);
}

Element* parseDocument(const String& path)
{
    if (!File::exists(path)) {
        throw EParserReader("EParserReader", __FILE__, __LINE__);
    }
    // Callers tell a document they cannot use from other failures by this
    // exception alone: a damaged file is reported like a missing one.
    try {
        return FileParser().parse(path);
    } catch (const XmlException& e) {
        // Only XmlException and what derives from it is translated here; other failures leave with
        // their own type.
        log(LOG_TRACE, "Exception", "catch", e.trace(__FILE__, __LINE__));
        throw EParserReader("EParserReader", __FILE__, __LINE__);
    }
}

}  // namespace

ParserReader::ParserReader(const String& path) : m_reader(), m_document(parseDocument(path)) {}

ParserReader::~ParserReader()
{
    // m_reader is destroyed after this body and by then may still point at the freed root, so its
    // destructor must not use its element.
    delete m_document;
}

void ParserReader::read(unsigned short& value)
{
    detail::readNumber(*this, value);
}

void ParserReader::read(unsigned int& value)
{
    detail::readNumber(*this, value);
}

void ParserReader::read(short& value)
{
    detail::readNumber(*this, value);
}

void ParserReader::read(int& value)
{
    detail::readNumber(*this, value);
}

void ParserReader::read(bool& value)
{
    String text;
    read(text);
    if (!detail::toBoolean(text, true, value)) {
        log(LOG_TRACE, "xml.ParserReader", "read", "cannot read boolean");
        throw EParserReader("EParserReader", __FILE__, __LINE__);
    }
}

void ParserReader::read(unsigned char& value)
{
    detail::readFirstByte(*this, value);
}

void ParserReader::read(char& value)
{
    detail::readFirstByte(*this, value);
}

void ParserReader::read(String& value)
{
    value = detail::elementText(m_document);
}

void ParserReader::read(Memory& value)
{
    value = Base64::decode(detail::elementText(m_document));
}

void ParserReader::read(ISerialize& object)
{
    // Control turns round here: the object's write fills the object by calling back into this
    // reader, where the root's name is the one key that exists.
    object.write(static_cast<IKeyReader&>(*this));
}

void ParserReader::read(Memory&, unsigned int)
{
    unsupported(__LINE__);
}

void ParserReader::read(char*, unsigned int)
{
    unsupported(__LINE__);
}

unsigned int ParserReader::sizeToRead() const
{
    unsupported(__LINE__);
}

unsigned int ParserReader::getReadPos() const
{
    unsupported(__LINE__);
}

void ParserReader::setReadPos(unsigned int)
{
    unsupported(__LINE__);
}

unsigned int ParserReader::size(const char* key) const
{
    // At most 1, because a document has one root, and reading does not lower it: the root is never
    // hidden here.
    return exists(String(key)) ? 1 : 0;
}

unsigned int ParserReader::size(const String& key) const
{
    return exists(key) ? 1 : 0;
}

bool ParserReader::exists(const char* key) const
{
    return exists(String(key));
}

bool ParserReader::exists(const String& key) const
{
    return m_document->getNodeName().equalsNoCase2(key);
}

IKeyReader& ParserReader::operator[](const char* key)
{
    return (*this)[String(key)];
}

IKeyReader& ParserReader::operator[](const String& key)
{
    if (!exists(key)) {
        throw EParserReader("EParserReader", __FILE__, __LINE__);
    }
    // Pointing the reader at the root again resets no hidden marks, so children already taken by
    // key stay consumed.
    m_reader.setElement(m_document);
    return m_reader;
}

bool ParserReader::hasAttribute(const char* name) const
{
    return m_document->getAttribute(name) != nullptr;
}

String ParserReader::getAttribute(const char* name) const
{
    const Attribute* attribute = m_document->getAttribute(name);
    // A missing attribute gives String::null and no exception; hasAttribute is the way to ask
    // whether it is there.
    return attribute == nullptr ? String::null : attribute->getValue();
}

}  // namespace xml
}  // namespace z2iveroded
