// The layer that holds a next layer (proxy connectors, TLS layers): it keeps
// the next channel through a reference of its own, so releasing the top of a
// chain releases the whole chain. Without a next layer the forwarded
// operations throw ENextIO.
#pragma once

#include "libs/base/io.h"

namespace z2iveroded {

class NextIO : public IO {
public:
    NextIO() = default;

    // Takes a reference to next; the previous next layer is released.
    void setNext(gc::Pointer<IO>& next) override;
    // ENextIO when there is no next layer.
    gc::Pointer<IO> getNext() override;
    gc::Pointer<IO> getNext() const override;
    bool hasNext() const override;
    // Detaches the next layer without destroying this one.
    void removeNext() override;

private:
    gc::Pointer<IO> m_next;
};

}  // namespace z2iveroded
