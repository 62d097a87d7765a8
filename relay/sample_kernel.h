// Piece rules: how the bytes of one piece are written into a transmit buffer.
#pragma once

#include <cstdint>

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

// Instruction sets the piece rules can run on, narrowest first. Every one writes the same
// bytes; they differ only in speed.
enum class KernelIsa : int32_t { Portable = 0, Sse2 = 1, Avx2 = 2 };

// What the piece rules ask of the processor they run on.
struct ProcessorFeatures {
    bool sse2;
    bool avx2;         // with the 256-bit registers saved by the operating system
    bool fastStrings;  // the block-move and block-store instructions store at full width
};

// The piece rules for one processor: an instruction set, and whether the SSE2 rules copy
// and zero large pieces with the block instructions.
struct KernelChoice {
    KernelIsa isa;
    bool blockInstructions;
};

// The piece rules this build runs on a processor with `features`: the widest instruction
// set that both offer, the SSE2 rules with the block instructions where strings are fast.
KernelChoice chooseKernels(const ProcessorFeatures& features);

// The instruction set copyPiece uses: chosen once, when the module loads, for the running
// processor.
KernelIsa widestKernelIsa();

// copyPiece on instruction set `isa`; an `isa` wider than widestKernelIsa() runs as that one.
void copyPieceOn(KernelIsa isa, uint8_t* dst, const uint8_t* src, uint32_t n,
                 const PieceSettings& settings);
