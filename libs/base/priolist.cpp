/*
 * Links the items through their own pointers, from m_front, the next to leave, to m_back. push()
 * searches from the back and ages what it passes, while pop() unlinks the front without a search.
 */
#include "libs/base/priolist.h"

#include "libs/base/check.h"
#include "libs/base/log.h"


namespace z2iveroded {

PrioList::Item::~Item()
{
    if (m_back != nullptr) {
        log(LOG_TRACE, "PrioList.Item", "~Item", "the node is not removed from the list");
    }
}

PrioList::~PrioList()
{
    if (m_front != nullptr) {
        log(LOG_TRACE, "PrioList", "~PrioList", "the list is not empty");
    }
}

void PrioList::push(Item* item, unsigned char priority)
{
    // A lone item has two null links, so only the comparison with m_front detects it.
    stopUnless(item->m_front == nullptr && item->m_back == nullptr && item != m_front,
               "the node is already in a list");
    item->m_priority = priority;
    Item* ahead = m_back;
    // Strictly less keeps equals in push order and the increment within 255: pushing 5 onto 7, 4,
    // 3 gives 7, 5 (new), 5, 4.
    while (ahead != nullptr && ahead->m_priority < priority) {
        ++ahead->m_priority;
        ahead = ahead->m_front;
    }
    if (ahead != nullptr) {
        item->m_front = ahead;
        item->m_back = ahead->m_back;
        ahead->m_back = item;
    } else {
        item->m_back = m_front;
        m_front = item;
    }
    if (item->m_back != nullptr) {
        item->m_back->m_front = item;
    } else {
        m_back = item;
    }
    ++m_size;
}

PrioList::Item* PrioList::pop()
{
    stopUnless(m_size != 0, "m_size");
    Item* item = m_front;
    m_front = item->m_back;
    if (m_front != nullptr) {
        m_front->m_front = nullptr;
    } else {
        m_back = nullptr;
    }
    // Null links let the item be pushed again.
    item->m_front = nullptr;
    item->m_back = nullptr;
    --m_size;
    return item;
}

}  // namespace z2iveroded
