// An in-memory keyed document for tests of storable objects: a KeyedWriter
// stores values as text in a tree of keyed nodes, a KeyedReader loads them
// back, each keeping the order of the values under a key. The operations a
// keyed document does not carry (raw bytes, positions) throw ENotImplemented.
#pragma once

#include "libs/base/serialize.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace z2test {

struct KeyedNode {
    std::string text;
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::vector<std::unique_ptr<KeyedNode>>> children;

    // The number of values under key, 0 when there is none.
    size_t count(const std::string& key) const;
    // The text of the i-th value under key.
    std::string childText(const std::string& key, size_t i = 0) const;
};

class KeyedWriter : public z2iveroded::IKeyWriter {
public:
    explicit KeyedWriter(KeyedNode& node) : m_node(node) {}

    void write(unsigned short value) override { m_node.text = std::to_string(value); }
    void write(unsigned int value) override { m_node.text = std::to_string(value); }
    void write(short value) override { m_node.text = std::to_string(value); }
    void write(int value) override { m_node.text = std::to_string(value); }
    void write(bool value) override { m_node.text = value ? "true" : "false"; }
    void write(unsigned char value) override { m_node.text = std::to_string(value); }
    void write(char value) override { m_node.text = std::string(1, value); }
    void write(const z2iveroded::String& value) override;
    void write(const z2iveroded::Memory& value) override;
    void write(const z2iveroded::ISerialize& object) override { object.read(static_cast<IKeyWriter&>(*this)); }
    void write(const z2iveroded::Memory& value, unsigned int n) override;
    void write(const char* data, unsigned int n) override;
    void reserve(unsigned int) override {}

    // A new value under key; the returned writer lives as long as this one.
    IKeyWriter& operator[](const char* key) override;
    IKeyWriter& operator[](const z2iveroded::String& key) override;
    IKeyWriter& operator()(const z2iveroded::String& name, const z2iveroded::String& value) override;

private:
    KeyedNode& m_node;
    std::vector<std::unique_ptr<KeyedWriter>> m_children;
};

class KeyedReader : public z2iveroded::IKeyReader {
public:
    explicit KeyedReader(const KeyedNode& node) : m_node(node) {}

    void read(unsigned short& value) override;
    void read(unsigned int& value) override;
    void read(short& value) override;
    void read(int& value) override;
    void read(bool& value) override { value = m_node.text == "true"; }
    void read(unsigned char& value) override;
    void read(char& value) override { value = m_node.text.empty() ? '\0' : m_node.text[0]; }
    void read(z2iveroded::String& value) override;
    void read(z2iveroded::Memory& value) override;
    void read(z2iveroded::ISerialize& object) override { object.write(static_cast<IKeyReader&>(*this)); }
    void read(z2iveroded::Memory& value, unsigned int n) override;
    void read(char* data, unsigned int n) override;
    unsigned int sizeToRead() const override;
    unsigned int getReadPos() const override;
    void setReadPos(unsigned int pos) override;

    unsigned int size(const char* key) const override;
    unsigned int size(const z2iveroded::String& key) const override;
    bool exists(const char* key) const override { return size(key) != 0; }
    bool exists(const z2iveroded::String& key) const override { return size(key) != 0; }
    // The next value under key not yet taken; EKeyReader when none is left.
    IKeyReader& operator[](const char* key) override;
    IKeyReader& operator[](const z2iveroded::String& key) override;
    bool hasAttribute(const char* name) const override;
    z2iveroded::String getAttribute(const char* name) const override;

private:
    const KeyedNode& m_node;
    std::map<std::string, size_t> m_taken;
    std::vector<std::unique_ptr<KeyedReader>> m_children;
};

}  // namespace z2test
