// Parses fuzzed XML on a thread with the toolkit's 1 MiB stack, renders the
// tree and parses the rendering again; and checks that any value written by
// the keyed writer, as element text and as an attribute, reads back byte
// for byte.
//
// Input: one byte choosing the check (even: parse, odd: round trip), then
// the document or the value.
#include "libs/base/stringwriter.h"
#include "libs/xml/element.h"
#include "libs/xml/exceptions.h"
#include "libs/xml/keyreader.h"
#include "libs/xml/stringparser.h"
#include "libs/xml/writerkeywriter.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using z2iveroded::Exception;
using z2iveroded::String;
using z2iveroded::StringWriter;
using z2iveroded::xml::Element;
using z2iveroded::xml::KeyReader;
using z2iveroded::xml::Node;
using z2iveroded::xml::StringParser;
using z2iveroded::xml::WriterKeyWriter;

constexpr std::size_t threadStack = 1024 * 1024;

struct Input {
    bool roundTrip;
    String text;
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Reads every key of the element through the keyed reader, depth first.
void readAll(KeyReader& reader, const Element& element, int depth)
{
    for (const Node* child = element.getFirstChild(); child != nullptr && depth < 8; child = child->getNextSibling()) {
        if (child->getNodeType() == Node::ELEMENT && reader.exists(child->getNodeName())) {
            KeyReader sub(const_cast<Element*>(static_cast<const Element*>(child)));
            String value;
            sub.read(value);
            readAll(sub, *static_cast<const Element*>(child), depth + 1);
        }
    }
}

void parseAndRender(const String& text)
{
    std::unique_ptr<Element> root;
    try {
        root.reset(StringParser().parse(text));
    } catch (const Exception&) {
        return;
    }
    KeyReader reader(root.get());
    readAll(reader, *root, 0);
    const String rendered = root->toXml(String::null);
    try {
        std::unique_ptr<Element> again(StringParser().parse(rendered));
    } catch (const Exception&) {
    }
}

void roundTrip(const String& value)
{
    String document;
    StringWriter output(document);
    {
        WriterKeyWriter writer(output, String::null);
        writer["doc"]("a", value)["v"].write(value);
    }
    std::unique_ptr<Element> root(StringParser().parse(document));
    check(root->getAttribute("a") != nullptr && root->getAttribute("a")->getValue() == value);
    KeyReader reader(root.get());
    String back;
    reader["v"].read(back);
    check(back == value);
}

void* run(void* arg)
{
    const Input& input = *static_cast<const Input*>(arg);
    if (input.roundTrip) {
        roundTrip(input.text);
    } else {
        parseAndRender(input.text);
    }
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    Input input{(data[0] & 1) != 0, z2iveroded::copy(reinterpret_cast<const char*>(data) + 1,
                                                     static_cast<unsigned int>(size - 1))};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, threadStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run, &input) == 0) {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
    return 0;
}
