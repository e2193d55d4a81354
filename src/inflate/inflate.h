#pragma once
// Raw DEFLATE decoding (RFC 1951: stored, fixed and dynamic Huffman blocks;
// no zlib or gzip wrapper). A pure core on bytes, written for size rather
// than speed: it decodes the program's compressed tables once, at their
// first use.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorrel {

// Inflates `in`, which must be exactly one raw DEFLATE stream, into `out`.
// Returns the number of bytes written (at most out.size()); nullopt when
// the stream is malformed (a reserved block type, a stored block whose
// length check fails, code lengths that over-subscribe a code or leave it
// incomplete, a symbol or distance the code does not define, a distance
// back past the start of the output), ends before its final block does, has
// bytes after it, or would write more than out.size(). Reads only `in` and
// writes only `out`; after a failure `out` holds whatever was decoded.
std::optional<std::size_t> inflate_raw(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out);

}  // namespace quorrel
