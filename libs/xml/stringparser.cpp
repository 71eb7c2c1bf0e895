#include "libs/xml/stringparser.h"

#include "libs/xml/comment.h"
#include "libs/xml/exceptions.h"

#include <memory>

namespace z2iveroded {
namespace xml {

Element* StringParser::parse(const String& text)
{
    unsigned int pos = 0;
    while (true) {
        const unsigned int lt = text.find('<', pos);
        if (lt == String::npos) {
            throw EXmlStringParser("EXmlStringParser", __FILE__, __LINE__);
        }
        if (text.starts("<!--", lt)) {
            Comment skipped;
            pos = skipped.parse(text, lt);
            continue;
        }
        if (text.starts("<?xml", lt)) {
            const unsigned int close = text.find("?>", lt + 5);
            if (close == String::npos) {
                throw EXmlStringParser("EXmlStringParser", __FILE__, __LINE__);
            }
            pos = close + 2;
            continue;
        }
        const unsigned int terminator = text.findFirstOf(" \r\n\t/>", lt + 1);
        if (terminator == String::npos) {
            throw EXmlStringParser("EXmlStringParser", __FILE__, __LINE__);
        }
        std::unique_ptr<Element> root(new Element(text.range(lt + 1, terminator - lt - 1).trim().lower()));
        root->parse(text, terminator);
        root->setStartPos(lt);
        return root.release();
    }
}

}  // namespace xml
}  // namespace z2iveroded
