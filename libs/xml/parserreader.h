// The keyed reader of a whole document file: it parses the file, owns the
// tree, and hands out the element reader (keyreader.h) of the document
// element when asked for it by name. A document is read through once:
// reading hides the elements it takes, so build a new reader to read again.
//
// One thread at a time uses a reader.
#pragma once

#include "libs/base/serialize.h"
#include "libs/xml/element.h"
#include "libs/xml/keyreader.h"

namespace z2iveroded {
namespace xml {

class ParserReader : public IKeyReader {
public:
    // Parses the file. A file that cannot be opened throws EParserReader
    // without a log line; a text that is not a document throws
    // EParserReader after the parser's lines; EFile from reading a file
    // that went away since the check passes through.
    explicit ParserReader(const String& path);
    // Deletes the document with its tree.
    ~ParserReader() override;
    ParserReader(const ParserReader&) = delete;
    ParserReader& operator=(const ParserReader&) = delete;

    // Reads of the document element's own text, as KeyReader, but a bool
    // also accepts "on" and "off", and an unreadable one logs "cannot read
    // boolean" under "xml.ParserReader" and throws EParserReader.
    void read(unsigned short& value) override;
    void read(unsigned int& value) override;
    void read(short& value) override;
    void read(int& value) override;
    void read(bool& value) override;
    void read(unsigned char& value) override;
    void read(char& value) override;
    void read(String& value) override;
    void read(Memory& value) override;
    // The object loads itself with this reader: its keys are matched
    // against the document element itself.
    void read(ISerialize& object) override;
    // Counted reads and positions: EParserReader.
    void read(Memory& value, unsigned int n) override;
    void read(char* data, unsigned int n) override;
    unsigned int sizeToRead() const override;
    unsigned int getReadPos() const override;
    void setReadPos(unsigned int pos) override;

    // 1 (true) when the document element's name, folded to lower case,
    // equals the key, else 0 (false).
    unsigned int size(const char* key) const override;
    unsigned int size(const String& key) const override;
    bool exists(const char* key) const override;
    bool exists(const String& key) const override;
    // The reader of the document element when the key matches it, else
    // EParserReader. The document element is not hidden, so the same key
    // may be asked again; it gives the same reader each time.
    IKeyReader& operator[](const char* key) override;
    IKeyReader& operator[](const String& key) override;
    bool hasAttribute(const char* name) const override;
    String getAttribute(const char* name) const override;

private:
    KeyReader m_reader;
    Element* m_document;
};

}  // namespace xml
}  // namespace z2iveroded
