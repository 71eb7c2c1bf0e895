// Small helpers of the XML tests: Strings as std::string for readable
// failures, parsing a literal into an owned tree, and the children of an
// element as a list.
#pragma once

#include "libs/xml/element.h"
#include "libs/xml/stringparser.h"

#include <memory>
#include <string>
#include <vector>

namespace z2iveroded {
namespace xml {
namespace testing {

inline std::string str(const String& s)
{
    return std::string(s.array(), s.length());
}

// A String that owns a copy of the bytes (the tree keeps views of it).
inline String own(const std::string& s)
{
    return copy(s.data(), static_cast<unsigned int>(s.size()));
}

inline std::unique_ptr<Element> parse(const std::string& text)
{
    return std::unique_ptr<Element>(StringParser().parse(own(text)));
}

inline std::vector<const Node*> children(const Element& element)
{
    std::vector<const Node*> nodes;
    for (const Node* child = element.getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        nodes.push_back(child);
    }
    return nodes;
}

inline const Element& childElement(const Element& element, size_t i)
{
    return dynamic_cast<const Element&>(*children(element).at(i));
}

// "name=value" for each attribute, in list order.
inline std::vector<std::string> attributes(const Element& element)
{
    std::vector<std::string> out;
    for (const Attribute* a = element.getFirstAttribute(); a != nullptr; a = a->getNextAttribute()) {
        out.push_back(str(a->getName()) + "=" + str(a->getValue()));
    }
    return out;
}

}  // namespace testing
}  // namespace xml
}  // namespace z2iveroded

#include "libs/base/sanitizers.h"

#include <pthread.h>

#include <functional>

namespace z2iveroded {
namespace xml {
namespace testing {

// The toolkit's thread stack. ThreadSanitizer's instrumentation of an
// unoptimised build takes about four times the stack per call, so its runs
// get room in proportion.
#if Z2_THREAD_SANITIZER
constexpr size_t smallStackSize = 4 * 1024 * 1024;
#else
constexpr size_t smallStackSize = 1024 * 1024;
#endif

// Runs body on a thread with the toolkit's 1 MiB stack and waits for it.
inline void runOnSmallStack(const std::function<void()>& body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, smallStackSize);
    pthread_t thread;
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    const int created = pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body));
    pthread_attr_destroy(&attr);
    if (created == 0) {
        pthread_join(thread, nullptr);
    }
}

}  // namespace testing
}  // namespace xml
}  // namespace z2iveroded
