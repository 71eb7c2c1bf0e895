// The keyed reader over one element of a parsed document: a key is the
// name of a child element, a value the element's text, a nested object an
// element with children. Reading consumes the tree: each child taken by
// key is marked hidden, so repeated keys yield their elements in document
// order, once each. Keys are compared with the element names folded to
// lower case and are not folded themselves: they are written in lower case.
//
// One thread at a time uses a reader and its tree.
#pragma once

#include "libs/base/serialize.h"
#include "libs/xml/element.h"

namespace z2iveroded {
namespace xml {

class KeyReader : public IKeyReader {
public:
    // A reader on no element: it sees no keys, no text and no attributes.
    KeyReader();
    // The element is not owned and must outlive the reader.
    explicit KeyReader(Element* element);
    // Deletes the sub-reader, and so the chain below it.
    ~KeyReader() override;
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;

    void setElement(Element* element) { m_element = element; }

    // The element's text (the first text child's value, or empty) and its
    // conversions: integers in base 10 (never failing), a bool from "true",
    // "yes", "1", "false", "no", "0" in any case (otherwise "cannot read
    // boolean" at TRACE and xml::EKeyReader, the value unchanged), a byte
    // as the text's first byte, a Memory as the text's Base64 decoding.
    void read(unsigned short& value) override;
    void read(unsigned int& value) override;
    void read(short& value) override;
    void read(int& value) override;
    void read(bool& value) override;
    void read(unsigned char& value) override;
    void read(char& value) override;
    void read(String& value) override;
    void read(Memory& value) override;
    // The object loads itself with this reader: its keys are the children
    // of this reader's element.
    void read(ISerialize& object) override;
    // Counted reads and positions: xml::EKeyReader.
    void read(Memory& value, unsigned int n) override;
    void read(char* data, unsigned int n) override;
    unsigned int sizeToRead() const override;
    unsigned int getReadPos() const override;
    void setReadPos(unsigned int pos) override;

    // The unhidden child elements that match the key.
    unsigned int size(const char* key) const override;
    unsigned int size(const String& key) const override;
    bool exists(const char* key) const override;
    bool exists(const String& key) const override;
    // The reader of the first unhidden matching child, which is hidden from
    // then on; xml::EKeyReader when there is none. The returned reader is
    // the same object for every key: the next call re-points it.
    IKeyReader& operator[](const char* key) override;
    IKeyReader& operator[](const String& key) override;
    // The element's own attributes, names compared byte for byte.
    bool hasAttribute(const char* name) const override;
    String getAttribute(const char* name) const override;

private:
    KeyReader* m_subReader;
    Element* m_element;
};

}  // namespace xml
}  // namespace z2iveroded
