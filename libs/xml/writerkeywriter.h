// The keyed writer that streams XML text to any byte sink: a key becomes a
// child element, a value the element's text, a nested object an element
// with children, an attribute call a name-value pair in the start tag just
// opened. It builds no tree: one writer per nesting level, each filling the
// content of the element its parent has just opened.
//
// Layout: no prolog; CR LF line ends; each child element on a line of its
// own indented by the writer's indentation (one blank more per level); an
// element with a value on one line; an element that received an object
// ends with its end tag on a line of its own; no line end after the last
// end tag. Values and attribute values are escaped (entities.h) so that the
// XML readers give them back byte for byte. Keys and attribute names are
// written as given.
//
// One thread at a time uses a writer tree and its output.
#pragma once

#include "libs/base/serialize.h"

namespace z2iveroded {
namespace xml {

class WriterKeyWriter : public IKeyWriter {
public:
    // The output is not owned and must outlive the writer; indent is
    // written before each child element's start tag (none before the first
    // when it is empty: the top level).
    WriterKeyWriter(IWriter& output, const String& indent);
    // Closes what is still open, as clear does, and deletes the child
    // writer. Failures of the output are swallowed here: call clear first
    // to see them.
    ~WriterKeyWriter() override;
    WriterKeyWriter(const WriterKeyWriter&) = delete;
    WriterKeyWriter& operator=(const WriterKeyWriter&) = delete;

    // Each value completes the pending start tag and is written as text:
    // numbers in decimal (a byte as its number), a bool as "true" or
    // "false", a char and a String escaped, a Memory as Base64 (the first
    // n bytes for the counted form). Two values in one element are
    // concatenated.
    void write(unsigned short value) override;
    void write(unsigned int value) override;
    void write(short value) override;
    void write(int value) override;
    void write(bool value) override;
    void write(unsigned char value) override;
    void write(char value) override;
    void write(const String& value) override;
    void write(const Memory& value) override;
    // The object stores itself into this writer: its keys become children.
    void write(const ISerialize& object) override;
    void write(const Memory& value, unsigned int n) override;
    void write(const char* data, unsigned int n) override;
    void reserve(unsigned int) override {}

    // Closes the previous child and opens the child element of that name;
    // returns its writer, the same object for every key of this writer.
    IKeyWriter& operator[](const char* key) override;
    IKeyWriter& operator[](const String& key) override;
    // Adds name="value" to the start tag this writer's parent has just
    // opened (after content was written, it lands in the content).
    IKeyWriter& operator()(const String& name, const String& value) override;

    // Whether an object was written into this element since the last clear.
    bool hasTag() const { return m_objectWritten; }
    // Closes everything this writer has open and makes it reusable for
    // another element at the same level.
    void clear();

private:
    void emit(const String& text);
    void completeStartTag();
    // Steps shared by clear and destruction: close the open child, after
    // clearing (or deleting) the child writer.
    void closeOpenChild(bool deleteChild);
    void writeText(const String& text);

    WriterKeyWriter* m_child;
    IWriter& m_output;
    String m_indent;
    String m_openChild;
    bool m_startTagComplete;
    bool m_objectWritten;
};

}  // namespace xml
}  // namespace z2iveroded
