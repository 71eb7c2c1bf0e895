// The XML text parser: turns a document text into a tree of elements, text
// and comments (element.h) and hands the caller its document element.
//
// The grammar is a small, forgiving subset of XML: start tags with
// attributes, empty-element tags, end tags, character data, comments and
// "<?xml" declarations. Element names are folded to lower case; attribute
// names keep their case; character data and attribute values are trimmed,
// then their entity and character references are decoded. An end tag
// closes the innermost open element whatever its name, and the end of the
// text closes every element still open. Markup that is neither a comment
// nor an "<?xml" declaration is read as a start tag. Whatever follows the
// document element is ignored. Nesting beyond Element::ms_maxDepth fails.
//
// Names and values in the tree are views of the parsed text where no
// decoding changed them, so the text's bytes live as long as the tree; the
// decoded ones share blocks with the other decoded values of the parse.
#pragma once

#include "libs/xml/element.h"

namespace z2iveroded {
namespace xml {

class StringParser {
public:
    // The document element, a new tree that the caller owns. Throws
    // EXmlStringParser when the text holds no document element (no "<"
    // outside comments and declarations, an "<?xml" without "?>", or a
    // document element name that runs to the end), EXmlComment for a
    // comment without end before it, and EXmlElement from the element's
    // parse; no tree is left behind then.
    Element* parse(const String& text);
};

}  // namespace xml
}  // namespace z2iveroded
