#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Reads a fuzz input front to back. Past its end every read gives zeros, so any input,
// however short, decodes to a complete sequence of calls.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* bytes, std::size_t length) : data(bytes), size(length) {}

    bool Empty() const { return position >= size; }

    std::uint8_t Byte() { return position < size ? data[position++] : 0; }

    std::uint16_t U16()
    {
        const std::uint16_t low = Byte();
        return static_cast<std::uint16_t>(low | (Byte() << 8));
    }

    std::uint32_t U32()
    {
        std::uint32_t v = 0;
        for (int shift = 0; shift < 32; shift += 8) v |= static_cast<std::uint32_t>(Byte()) << shift;
        return v;
    }

    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }

    // Any bit pattern, NaN payloads and infinities included.
    float F32()
    {
        const std::uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    double F64()
    {
        const std::uint64_t bits = U32() | static_cast<std::uint64_t>(U32()) << 32;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};
