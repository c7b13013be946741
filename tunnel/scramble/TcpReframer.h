#pragma once

// One direction of a TCP leg: the stream carries each packet behind its
// 2-byte big-endian length. The length stays plain; the packet is scrambled
// (or descrambled) whole, so bytes wait here until their packet is complete.

#include <cstdint>
#include <span>
#include <vector>

#include "Scramble.h"

namespace korvex {

class TcpReframer final {
public:
    TcpReframer(Scramble scramble, bool receiving);

    // Appends to out every frame that the new bytes complete.
    void feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // Bytes of an unfinished frame still held.
    std::size_t pending() const { return buffer_.size(); }

private:
    Scramble scramble_;
    bool receiving_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace korvex
