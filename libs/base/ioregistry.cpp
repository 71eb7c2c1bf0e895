// The registry of channel factories: static members of IO.
#include "libs/base/exception.h"
#include "libs/base/io.h"
#include "libs/base/log.h"

namespace z2iveroded {

namespace {

// Exception and trace texts name the unit, libs/base/io, whose registry
// this file holds.
const char unitFile[] = "io.cpp";

[[noreturn]] void notRegistered()
{
    throw IOException("IOException", unitFile, __LINE__);
}

IO* createLayer(IO::Type type, const String& name)
{
    StringDict<IO::Factory, NoMutex>& layers = IO::ms_create[type];
    auto found = layers.find(name);
    if (found == layers.end()) {
        notRegistered();
    }
    IO::Factory factory = found->value;
    return factory();
}

void removeLayer(IO::Type type, const String& name)
{
    StringDict<IO::Factory, NoMutex>& layers = IO::ms_create[type];
    auto found = layers.find(name);
    if (found == layers.end()) {
        notRegistered();
    }
    layers.erase(found);
}

}  // namespace

void IO::terminal(Factory factory, Type type, Mode mode)
{
    ms_terminal.set(factory, type, mode);
}

void IO::add(const String& name, Factory factory, Type type)
{
    ms_create[type].insert(name, factory);
}

void IO::add(const char* name, Factory factory, Type type)
{
    ms_create[type].insert(global(name), factory);
}

void IO::remove(const String& name, Type type)
{
    removeLayer(type, name);
}

void IO::remove(const char* name, Type type)
{
    removeLayer(type, global(name));
}

IO* IO::create(Type type, Mode mode)
{
    Factory factory = ms_terminal.get(type, mode);
    if (factory == nullptr) {
        notRegistered();
    }
    return factory();
}

IO* IO::create(const String& name, Type type)
{
    return createLayer(type, name);
}

IO* IO::create(const char* name, Type type)
{
    return createLayer(type, copy(name));
}

IO::LayerInitializer::LayerInitializer(const char* name, Factory factory, Type type)
    : m_name(name), m_type(type)
{
    add(name, factory, type);
}

// Runs during static destruction: an exception leaving it would end the
// process, so an entry that is already gone is only traced.
IO::LayerInitializer::~LayerInitializer()
{
    try {
        remove(m_name, m_type);
    } catch (const Exception& e) {
        log(LOG_TRACE, "Exception", "catch", e.trace(unitFile, __LINE__));
    }
}

}  // namespace z2iveroded
