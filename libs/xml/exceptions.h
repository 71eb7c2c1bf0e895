// The exception classes of the XML library. Each is thrown with its own
// class name as the name and code 0, but for EParser from a failed file
// write, whose code is the errno of the call that failed; none carries data
// of its own.
// xml::EKeyReader belongs to the keyed-reader family (EKeyReader) rather than
// to XmlException, so that the configuration-key reader absorbs it.
#pragma once

#include "libs/base/exception.h"
#include "libs/base/exceptions.h"

namespace z2iveroded {
namespace xml {

// Base of the XML library's exceptions; also thrown for a node type outside the factory table.
class XmlException : public Exception {
public:
    XmlException(const String& name, const String& file, int line) : Exception(name, file, line) {}
    XmlException(int code, const String& name, const String& file, int line) : Exception(code, name, file, line) {}
};

// Declared for node errors; nothing throws it.
class EXmlNode : public XmlException {
public:
    EXmlNode(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlNode(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// An element that cannot be parsed or loaded from its serialised form.
class EXmlElement : public XmlException {
public:
    EXmlElement(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlElement(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// Declared for a missing attribute; the lookups report one with a null result instead.
class EXmlNoAttribute : public EXmlElement {
public:
    EXmlNoAttribute(const String& name, const String& file, int line) : EXmlElement(name, file, line) {}
    EXmlNoAttribute(int code, const String& name, const String& file, int line) : EXmlElement(code, name, file, line) {}
};

// An attribute that cannot be parsed.
class EXmlAttribute : public XmlException {
public:
    EXmlAttribute(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlAttribute(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// An attribute value that cannot be parsed.
class EXmlAttributeValue : public XmlException {
public:
    EXmlAttributeValue(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlAttributeValue(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// A comment without its end.
class EXmlComment : public XmlException {
public:
    EXmlComment(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlComment(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// A text without a document element.
class EXmlStringParser : public XmlException {
public:
    EXmlStringParser(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlStringParser(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// Declared for file parsing; nothing throws it.
class EXmlFileParser : public XmlException {
public:
    EXmlFileParser(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EXmlFileParser(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// The document reader: a file that cannot be read or parsed, a document tag that does not match, an operation it does not support, a boolean it cannot read.
class EParserReader : public XmlException {
public:
    EParserReader(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EParserReader(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// The document writer and reader: any failure to store or load a document.
class EParser : public XmlException {
public:
    EParser(const String& name, const String& file, int line) : XmlException(name, file, line) {}
    EParser(int code, const String& name, const String& file, int line) : XmlException(code, name, file, line) {}
};

// A keyed read on an element: a key without an unread element, an unreadable boolean, an operation the reader does not support.
class EKeyReader : public z2iveroded::EKeyReader {
public:
    EKeyReader(const String& name, const String& file, int line) : z2iveroded::EKeyReader(name, file, line) {}
    EKeyReader(int code, const String& name, const String& file, int line) : z2iveroded::EKeyReader(code, name, file, line) {}
};

}  // namespace xml
}  // namespace z2iveroded
