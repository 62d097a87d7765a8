// Piece rules: how the bytes of one piece are written into a transmit buffer, on the kernels of
// the instruction set chosen for the processor when the module loads.
//
// The relay writes every piece through copyPiece. This header is also the one door through
// which tools reach the module's own code: the kernel tests and the benchmarks run each row of
// the kernel table, and the choice of a row for a processor, through the routines below it;
// they include no other header of the module's rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "relay/kernel_row.h"
#include "relay/processor_features.h"

namespace orv {

// The transmit settings that shape one piece, read when the piece starts.
struct PieceSettings {
    bool samples16;       // the stream is four channels: frames of two big-endian 16-bit samples
    bool muteOn;          // mute is active
    int32_t muteChannel;  // 0 first sample of each frame, 1 second, 2 all data
    double volume;        // gain for 16-bit samples; exactly 1.0 leaves them unchanged
};

// Writes the n bytes of one piece from `src` into `dst`. Byte streams are copied, or zeroed
// under the whole-stream mute. Sample streams are worked in 2-byte samples from the start of
// the piece, the first of them in the first-sample phase: each is scaled by `volume` in double
// precision, truncated toward zero and wrapped to 16 bits, then zeroed if its channel is
// muted; a last odd byte is copied unchanged, or zeroed under the whole-stream mute.
// Requires `volume` finite with |volume| below 65536, so that every product fits in 32 bits
// (script volumes are 0.0 to 1.5), `muteChannel` 0, 1 or 2, and `dst` and `src` not to
// overlap.
void copyPiece(uint8_t* dst, const uint8_t* src, uint32_t n, const PieceSettings& settings);

// ---- for the kernel tests and the benchmarks ----

// The rows of the kernel table this build compiles, widest first; the last needs nothing.
struct KernelRows {
    const KernelRow* const* first;
    size_t count;

    const KernelRow* const* begin() const { return first; }
    const KernelRow* const* end() const { return first + count; }
};
KernelRows kernelRows();

// The kernels for a processor with `features`: the first row of the table whose needs it
// meets.
const KernelRow& chooseKernels(Features features);

// The features of the running processor, and the kernels copyPiece runs on: both found once,
// when the module loads.
Features runningProcessor();
const KernelRow& chosenKernels();

// copyPiece on the kernels of `row`, which the running processor must be able to run.
void copyPieceWith(const KernelRow& row, uint8_t* dst, const uint8_t* src, uint32_t n,
                   const PieceSettings& settings);

}  // namespace orv
