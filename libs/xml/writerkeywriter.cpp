/*
 * Streams nested keyed values as XML text without building a tree. Asking for a key closes the
 * previous child, opens a start tag and returns a child writer that is reused for every key of
 * that level. The parent keeps the open element's name, the child knows whether its start tag is
 * complete. A reference obtained for one key therefore writes into the next element once another
 * key is asked for.
 */
#include "libs/xml/writerkeywriter.h"

#include "libs/base/base64.h"
#include "libs/xml/entities.h"

#include <pthread.h>

#include <algorithm>

namespace z2iveroded {
namespace xml {

namespace {

const char* const lineEnd = "\r\n";

}  // namespace

WriterKeyWriter::WriterKeyWriter(IWriter& output, const String& indent)
    : m_child(nullptr),
      m_output(output),
      m_indent(indent),
      m_openChild(),
      m_startTagComplete(true),
      m_objectWritten(false)
{
}

WriterKeyWriter::~WriterKeyWriter()
{
    // The output may block (a file, a socket), where a forced stop of the
    // thread would start unwinding, which no destructor may let out: the
    // stop waits for the thread's next cancellation point after this.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    try {
        closeOpenChild(true);
    } catch (...) {
        // Only the output's own failures, then: a destructor cannot report
        // them (Parser::write clears first).
    }
    pthread_setcancelstate(cancelState, nullptr);
    // Still set only when closeOpenChild threw while completing the start tag, before it took the
    // child over.
    delete m_child;
}

void WriterKeyWriter::emit(const String& text)
{
    m_output.write(text.array(), text.length());
}

void WriterKeyWriter::completeStartTag()
{
    if (!m_startTagComplete) {
        emit(">");
        m_startTagComplete = true;
    }
}

void WriterKeyWriter::closeOpenChild(bool deleteChild)
{
    completeStartTag();
    // Read before the child is deleted or cleared, since either loses the flag.
    const bool childWroteObject = m_child != nullptr && m_child->m_objectWritten;
    if (deleteChild) {
        WriterKeyWriter* child = m_child;
        m_child = nullptr;
        delete child;
    } else if (m_child != nullptr) {
        m_child->clear();
    }
    if (!m_openChild.empty()) {
        // An end tag gets its own line only after an object. At an empty indent, an object a with
        // key b = 1 gives a's start tag, then b on a new line indented by one blank, then a's end
        // tag on a third line; plain text keeps its end tag beside it.
        if (childWroteObject) {
            emit(String(lineEnd + m_indent));
        }
        emit(String("</" + m_openChild + '>'));
    }
}

void WriterKeyWriter::clear()
{
    // Closing comes first because the end tag is built from m_openChild. Once the name is reset, a
    // later close, such as the destructor's, emits no second end tag.
    closeOpenChild(false);
    m_objectWritten = false;
    m_startTagComplete = true;
    m_openChild = String::null;
}

IKeyWriter& WriterKeyWriter::operator[](const char* key)
{
    return (*this)[String(key)];
}

IKeyWriter& WriterKeyWriter::operator[](const String& key)
{
    closeOpenChild(false);
    if (!m_indent.empty()) {
        emit(String(lineEnd + m_indent));
    }
    if (m_child == nullptr) {
        m_child = new WriterKeyWriter(m_output, String(m_indent + ' '));
    }
    m_openChild = key;
    emit(String('<' + key));
    // The start tag stays without its closing bracket so that attributes can follow; the child's
    // first value, nested key or close completes it.
    m_child->m_startTagComplete = false;
    return *m_child;
}

IKeyWriter& WriterKeyWriter::operator()(const String& name, const String& value)
{
    // The value stands between double quotes, so the quote is passed to escape as well.
    emit(String(' ' + name + "=\"" + detail::escape(value, "\"") + '"'));
    return *this;
}

void WriterKeyWriter::writeText(const String& text)
{
    completeStartTag();
    emit(text);
}

void WriterKeyWriter::write(unsigned short value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(unsigned int value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(short value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(int value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(bool value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(unsigned char value)
{
    writeText(toString(value));
}

void WriterKeyWriter::write(char value)
{
    writeText(detail::escape(String(value)));
}

void WriterKeyWriter::write(const String& value)
{
    writeText(detail::escape(value));
}

void WriterKeyWriter::write(const Memory& value)
{
    // The Base64 alphabet holds no markup characters, so this text needs no escaping.
    writeText(Base64::encode(value));
}

void WriterKeyWriter::write(const ISerialize& object)
{
    completeStartTag();
    object.read(static_cast<IKeyWriter&>(*this));
    m_objectWritten = true;
}

void WriterKeyWriter::write(const Memory& value, unsigned int n)
{
    // The count is capped at the Memory's length: n = 10 on 4 bytes encodes 4.
    writeText(Base64::encode(reinterpret_cast<const char*>(value.array()), std::min(n, value.length())));
}

void WriterKeyWriter::write(const char* data, unsigned int n)
{
    // Here n is not capped, so data must hold at least n readable bytes.
    writeText(detail::escape(String(data, n)));
}

}  // namespace xml
}  // namespace z2iveroded
