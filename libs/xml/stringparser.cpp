/*
 * Finds the root element of a text and starts its tree. Each turn of the loop looks for the next
 * opening bracket and steps over a comment or declaration. The first other markup is taken as the
 * root's start tag, from which parseTag goes on.
 */
#include "libs/xml/stringparser.h"

#include "libs/xml/comment.h"
#include "libs/xml/entities.h"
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
        if (text.starts("<!--", 4, lt)) {
            Comment skipped;
            pos = skipped.parse(text, lt);
            continue;
        }
        if (text.starts("<?xml", 5, lt)) {
            const unsigned int close = text.find("?>", lt + 5);
            if (close == String::npos) {
                throw EXmlStringParser("EXmlStringParser", __FILE__, __LINE__);
            }
            pos = close + 2;
            continue;
        }
        const unsigned int terminator = Element::tagNameEnd(text, lt + 1);
        if (terminator == String::npos) {
            throw EXmlStringParser("EXmlStringParser", __FILE__, __LINE__);
        }
        unsigned int nameFrom = lt + 1;
        unsigned int nameTo = terminator;
        detail::trimBounds(text, nameFrom, nameTo);
        detail::NodeArena arena;
        // The pointer frees the partly built tree if parseTag throws. On success the nodes outlive
        // the arena, which only lets go of its chunk at the end of this scope.
        std::unique_ptr<Element> root(new (arena) Element(text, nameFrom, nameTo));
        root->parseTag(text, terminator, arena, 1);
        root->setStartPos(lt);
        return root.release();
    }
}

}  // namespace xml
}  // namespace z2iveroded
