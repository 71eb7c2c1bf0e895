/*
 * Builds the notice text, where a count of 1 gives "1 line was dropped" and 3 gives "3 lines were
 * dropped".
 */
#include "libs/base/arch/droppedlines.h"

namespace z2iveroded {
namespace arch {

std::string DroppedLines::notice() const
{
    return std::to_string(m_count) + (m_count == 1 ? " line was" : " lines were") + " dropped: " + m_output +
           " took none for a while";
}

}  // namespace arch
}  // namespace z2iveroded
