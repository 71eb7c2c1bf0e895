// An attribute of an XML element: its name as written, whether it was
// written with a value, and the value. Attributes form a list in which each
// owns the attributes that follow it.
#pragma once

#include "libs/base/serialize.h"
#include "libs/xml/attributevalue.h"
#include "libs/xml/nodememory.h"

namespace z2iveroded {
namespace xml {

class Element;

class Attribute : public ISerialize, public detail::NodeMemory {
public:
    // Empty name, no value.
    Attribute();
    explicit Attribute(const bool& hasValue);
    // Deletes the attributes that follow this one, one after the other.
    ~Attribute() override;
    Attribute(const Attribute&) = delete;
    Attribute& operator=(const Attribute&) = delete;

    void setName(const String& name) { m_name = name; }
    const String& getName() const { return m_name; }
    bool hasValue() const { return m_hasValue; }
    // Stores the value trimmed.
    void setValue(const String& value) { m_value.setValue(value); }
    const String& getValue() const { return m_value.getValue(); }
    const AttributeValue& getAttributeValue() const { return m_value; }
    void setValueDoubleQuote() { m_value.setDoubleQuote(); }
    Attribute* getNextAttribute() { return m_next; }
    const Attribute* getNextAttribute() const { return m_next; }

    // The attribute as written in a tag: the name alone without a value;
    // nothing for an "xmlns" with an empty value; the name and "=" for an
    // empty bare value; otherwise the name, "=" and the written value.
    String toString() const;

    // Reads one attribute from text at pos (blanks first) and returns the
    // offset of the next attribute's name, or String::npos when no further
    // attribute follows in the tag. A name that is empty (">", "/" or "="
    // first) ends the list with String::npos and leaves this attribute
    // unnamed. "=" with nothing but blanks after it, or a value that fails,
    // throws EXmlAttribute.
    unsigned int parse(const String& text, unsigned int pos);

    // Serialised form: the name, then the value text. Loading sets the
    // kind DOUBLE_QUOTE and leaves the has-value flag as it was.
    void write(IReader& reader) override;
    void read(IWriter& writer) const override;
    // No keyed form: both throw ENotImplemented.
    void write(IKeyReader& reader) override;
    void read(IKeyWriter& writer) const override;

private:
    // Element links attributes into its list and reads them in place.
    friend class Element;

    // What a written attribute gives its has-value flag.
    enum class ValueMark {
        NONE,   // no "=" after the name: false
        UNSEEN, // the text ended after the name: unchanged
        GIVEN,  // "=" and a value: true
    };

    // Where parse found the parts of one attribute in the text. A name
    // length of 0 means that there was none.
    struct Scan {
        unsigned int nameFrom;
        unsigned int nameLength;
        ValueMark mark;
        AttributeValue::Scan value;
        // Where the next attribute's name starts, or String::npos.
        unsigned int next;
    };

    // The two steps of parse: the name (blanks first), then what follows
    // it, which fails as parse does.
    static Scan scanName(const String& text, unsigned int pos);
    static void scanValue(const String& text, Scan& scan);
    // A new attribute as parse reads it, its value decoded into the
    // arena's value space when there is one.
    Attribute(const String& text, const Scan& scan, detail::NodeArena* arena);

    String m_name;
    bool m_hasValue;
    AttributeValue m_value;
    Attribute* m_next;
    Attribute* m_previous;
};

}  // namespace xml
}  // namespace z2iveroded
