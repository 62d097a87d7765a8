// Fuzz target: any input is a file the simulator is given as its INPUT, read from memory the
// three ways the command meets it: by name (in.wav, a file it may go back in), as the same
// file through a pipe, and on standard input, which has no name; its first byte chooses how
// many bytes the pipe gives at a time and how many the relay takes at a time. Each way must
// either refuse the input with one line naming it or read a four-channel stream in whole
// frames, and the ways must agree: what a pipe reads, the file by name reads alike; what the
// name reads, a pipe reads too unless the data came before the fmt chunk; standard input reads
// a WAV file as a pipe does and anything else as raw bytes. A disagreement prints and aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "simulator/byte_input.h"
#include "simulator/stream_file.h"
#include "simulator/text.h"

namespace {

enum class Way { ByName, ThroughAPipe, StandardInput };

// What one way made of the input: the stream's bytes, or the message refusing it.
struct Reading {
    std::optional<std::string> refusal;
    bool wav = false;
    std::vector<uint8_t> bytes;
    std::optional<uint64_t> expected;
};

struct Totals {
    unsigned long long inputs = 0;
    unsigned long long readByName = 0;
    unsigned long long refusedByName = 0;
    unsigned long long rawOnStandardInput = 0;
    unsigned long long bytes = 0;
    ~Totals() {
        if (inputs == 0) return;
        std::printf(
            "orv_fuzz_wav: %llu inputs, %llu read by name, %llu refused with a message, %llu "
            "raw on standard input, %llu stream bytes read, 0 violations\n",
            inputs, readByName, refusedByName, rawOnStandardInput, bytes);
    }
};

Totals totals;

[[noreturn]] void violation(const std::string& what) {
    std::fprintf(stderr, "orv_fuzz_wav: VIOLATION %s\n", what.c_str());
    std::abort();
}

// One line as the command shows it: nothing that the line would have to escape.
bool showsAsItIs(const std::string& line) { return sim::escapedForLine(line) == line; }

Reading readAs(Way way, const uint8_t* data, size_t size, size_t perRead, size_t block) {
    const std::string name = way == Way::StandardInput ? "standard input" : "in.wav";
    auto input = std::make_unique<sim::ByteInput>(data, size, way == Way::ByName, name, perRead);
    Reading reading;
    try {
        std::unique_ptr<sim::StreamSource> source =
            way == Way::StandardInput
                ? sim::openStandardInput(std::move(input), sim::StreamFormat{6, 1000.0})
                : sim::openStream(std::move(input), sim::StreamFormat{6, 1000.0});
        reading.wav = source->isWav();
        reading.expected = source->expectedBytes();
        std::vector<uint8_t> chunk(block);
        while (!source->atEnd()) {
            const size_t got = source->read(chunk.data(), chunk.size());
            if (got == 0 || got > chunk.size())
                violation(name + ": a read of " + std::to_string(got));
            reading.bytes.insert(reading.bytes.end(), chunk.begin(), chunk.begin() + got);
        }
        for (const std::string& warning : source->takeWarnings()) {
            if (warning.rfind(name + ": ", 0) != 0 || !showsAsItIs(warning))
                violation("a warning that does not name " + name + " on one line: " + warning);
        }
        const sim::StreamFormat& format = source->format();
        if (reading.wav && (format.channels != 4 || !(format.frameRate >= 1.0) ||
                            format.frameRate > sim::kMaxFrameRate || reading.bytes.size() % 4 != 0))
            violation(name + ": a WAV stream of another format or of a partial frame");
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        if (message.rfind(name, 0) != 0 || message.size() <= name.size() + 2 ||
            !showsAsItIs(message))
            violation("a refusal that does not name " + name + " on one line: " + message);
        reading.refusal = message;
    }
    return reading;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t perRead = data[0] & 0x0F;           // 0: whatever the buffer takes
    const size_t block = 1 + ((data[0] >> 4) * 97);  // bytes the relay takes at a time
    const uint8_t* file = data + 1;
    const size_t fileSize = size - 1;

    const Reading byName = readAs(Way::ByName, file, fileSize, perRead, block);
    const Reading piped = readAs(Way::ThroughAPipe, file, fileSize, perRead, block);
    const Reading standard = readAs(Way::StandardInput, file, fileSize, perRead, block);
    ++totals.inputs;

    if (!byName.refusal) {
        ++totals.readByName;
        totals.bytes += byName.bytes.size();
        if (byName.bytes.size() > fileSize || !byName.expected ||
            *byName.expected != byName.bytes.size())
            violation("by name: " + std::to_string(byName.bytes.size()) +
                      " bytes read, not the length it gave");
        const bool dataFirst =
            piped.refusal && piped.refusal->find("comes after the data chunk") != std::string::npos;
        if (!dataFirst && (piped.refusal || piped.bytes != byName.bytes))
            violation("read by name, but not alike through a pipe: " +
                      piped.refusal.value_or("other bytes"));
    } else {
        ++totals.refusedByName;
        if (!piped.refusal) violation("refused by name, read through a pipe: " + *byName.refusal);
    }

    if (!standard.wav && !standard.refusal) {
        ++totals.rawOnStandardInput;
        if (standard.bytes != std::vector<uint8_t>(file, file + fileSize))
            violation("standard input read as raw bytes, but not as they are");
        if (!byName.refusal) violation("a WAV file by name, raw bytes on standard input");
    } else {
        const auto withoutName = [](const std::optional<std::string>& refusal, size_t name) {
            return refusal ? std::optional<std::string>(refusal->substr(name)) : std::nullopt;
        };
        if (withoutName(standard.refusal, 14) != withoutName(piped.refusal, 6) ||
            standard.bytes != piped.bytes)
            violation("standard input read otherwise than a pipe: " +
                      standard.refusal.value_or("") + " / " + piped.refusal.value_or(""));
    }
    return 0;
}
