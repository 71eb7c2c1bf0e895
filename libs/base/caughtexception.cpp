/*
 * Finds the type of the exception being handled through the C++ ABI, then rethrows it locally to
 * reach its message, and logs the resulting text as an error.
 */
#include "libs/base/caughtexception.h"

#include "libs/base/exception.h"
#include "libs/base/log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace z2iveroded {

namespace {

// __cxa_demangle returns memory from malloc, so it must go back through free, not delete.
struct FreeDemangled {
    void operator()(char* name) const { std::free(name); }
};

// The name of the type as the source writes it; the mangled name when it
// cannot be demangled.
String typeName(const std::type_info& type)
{
    int status = 0;
    const std::unique_ptr<char, FreeDemangled> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status));
    return copy(status == 0 && demangled != nullptr ? demangled.get() : type.name());
}

}  // namespace

String caughtExceptionText()
{
    const std::type_info* const type = abi::__cxa_current_exception_type();
    // Leaving here also keeps the bare throw below from running with no exception in handling,
    // which would terminate the process.
    if (type == nullptr) {
        return "an exception of an unknown type";
    }
    const String name = typeName(*type);
    try {
        throw;
    } catch (const std::exception& e) {
        const String what = copy(e.what());
        return what.empty() || what == name ? name : String(name + ": " + what);
    } catch (const Exception& e) {
        return e.toString();
    } catch (...) {
        // A thrown int, for example, ends here and gives "int".
        return name;
    }
}

void logCaughtException(const String& className, const String& method)
{
    log(LOG_ERROR, className, method, String("the exception was ") + caughtExceptionText());
}

}  // namespace z2iveroded
