// The node factory table and the registrations of the three node classes,
// in this order: the table is constant-initialised (all slots empty) before
// any dynamic initialisation, and the registrations run in the order they
// are defined here.
#include "libs/xml/comment.h"
#include "libs/xml/element.h"
#include "libs/xml/text.h"

namespace z2iveroded {
namespace xml {

static_assert(alignof(Element) <= detail::NodeMemory::ms_alignment, "elements fit the node memory");
static_assert(alignof(Text) <= detail::NodeMemory::ms_alignment, "texts fit the node memory");
static_assert(alignof(Comment) <= detail::NodeMemory::ms_alignment, "comments fit the node memory");

Node::Factories Node::ms_factories;
Element::Initializer Element::ms_initializer;
Text::Initializer Text::ms_initializer;
Comment::Initializer Comment::ms_initializer;

}  // namespace xml
}  // namespace z2iveroded
