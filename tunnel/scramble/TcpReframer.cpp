/*
 * Cuts a byte stream into length-prefixed frames and scrambles each one's payload, however the
 * reads happened to split them. Whole frames go straight from input to output; buffer_ collects
 * only a frame that arrives in parts, and while it holds anything the fast path is off, which
 * keeps the order.
 */
#include "TcpReframer.h"

namespace korvex {

TcpReframer::TcpReframer(Scramble scramble, bool receiving) : scramble_(std::move(scramble)), receiving_(receiving) {
    // Room for the largest frame, so collecting one never reallocates.
    buffer_.reserve(2 + 65535);
}

void TcpReframer::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    while (!bytes.empty()) {
        if (buffer_.empty() && bytes.size() >= 2) {
            // Fast path: whole frames straight from the input, scrambled in the output.
            std::size_t length = (std::size_t(bytes[0]) << 8) | bytes[1];
            if (bytes.size() >= 2 + length) {
                auto at = out.size();
                out.insert(out.end(), bytes.begin(), bytes.begin() + 2 + length);
                scrambleBuffer(std::span(out).subspan(at + 2, length), scramble_, receiving_);
                bytes = bytes.subspan(2 + length);
                continue;
            }
        }
        std::size_t need = 2;
        if (buffer_.size() >= 2) need = 2 + ((std::size_t(buffer_[0]) << 8) | buffer_[1]);
        std::size_t take = std::min(need - buffer_.size(), bytes.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + take);
        bytes = bytes.subspan(take);
        // The length is known only now. For a frame 00 05 need grows from 2 to 7; without this the
        // bare length would pass below as a finished frame. With length 0 need stays 2 and the
        // frame is complete.
        if (buffer_.size() == 2) need = 2 + ((std::size_t(buffer_[0]) << 8) | buffer_[1]);
        if (buffer_.size() == need) {
            scrambleBuffer(std::span(buffer_).subspan(2), scramble_, receiving_);
            out.insert(out.end(), buffer_.begin(), buffer_.end());
            buffer_.clear();
        }
    }
}

}  // namespace korvex
