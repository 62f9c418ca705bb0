// What one fuzz input asks for, and how its bytes say it.
//
// Layout, each byte read as 0 where the input is shorter:
//   0      bit 0: run the program's main instead of the dialogue alone;
//          bits 1-3 and 6: its arguments; bit 4: memory runs out; bit 5
//          (not main): render one tree of the input's numbers instead, the
//          listing and the drawing, with up to kMostRendered generated
//   1-2    output buffer capacity (dialogue alone), see capacity()
//   3-4    input buffer capacity (dialogue alone)
//   5      allocations that succeed before memory runs out
//   6      length L of the script
//   7..    L script bytes: what each read, write and poll does
//   rest   standard input; 0xFF and three bytes after it (count, seed,
//          shape) stand for 3 * count generated numbers, see expand();
//          0xFE, n and a byte stand for (n + 1) * 16 of that byte, so that
//          lines of up to 4 KiB come by one mutation;
//          0x04 is Ctrl-D at a terminal: at the start of a line (or after
//          another 0x04) a read returns 0 there, the end of input for
//          good; elsewhere it only hands the line over, and is dropped;
//          0xFD and a byte stand for that byte itself, so that every byte
//          value, these four included, can be typed anywhere
#ifndef BSTREE_FUZZ_FUZZ_CASE_H_
#define BSTREE_FUZZ_FUZZ_CASE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a run drives.
enum class Mode {
  kDialogue,   // the dialogue alone
  kProgram,    // the program's main
  kRendering,  // one tree's listing and drawing
};

struct FuzzCase {
  Mode mode = Mode::kDialogue;
  std::vector<const char*> arguments;   // main's argv, program name first
  long allocations = -1;                // before memory runs out; -1: never
  std::size_t outputCapacity = 64;      // of the dialogue's ConsoleOutput
  std::size_t inputCapacity = 1;        // of the dialogue's ConsoleInput
  std::span<const uint8_t> script;      // what each call does
  std::string input;                    // standard input, expanded
  std::size_t end = std::string::npos;  // of the first Ctrl-D that ends it

  // The input before the end: all that the program may read.
  [[nodiscard]] std::string_view typedBeforeEnd() const {
    return std::string_view(input).substr(0, end);
  }
};

// The layout's numbers, which fuzz/write_seeds.py reads from here: where
// each field of the header is (a capacity takes two bytes, high first),
// the bits of byte 0, and the escapes of standard input.
inline constexpr std::size_t kFlagsAt = 0;
inline constexpr std::size_t kOutputCapacityAt = 1;
inline constexpr std::size_t kInputCapacityAt = 3;
inline constexpr std::size_t kAllocationsAt = 5;
inline constexpr std::size_t kScriptSizeAt = 6;
inline constexpr std::size_t kHeaderSize = 7;
inline constexpr uint8_t kRunMain = 0x01;
inline constexpr uint8_t kArgumentsLow = 0x0E;   // bits 0-2 of the list
inline constexpr uint8_t kArgumentsHigh = 0x40;  // bit 3 of the list
inline constexpr uint8_t kMemoryRunsOut = 0x10;
inline constexpr uint8_t kRenderOneTree = 0x20;
inline constexpr uint8_t kGenerate = 0xFF;
inline constexpr uint8_t kRepeat = 0xFE;
inline constexpr uint8_t kLiteral = 0xFD;
inline constexpr uint8_t kEndOfFile = 0x04;
// A repeat stands for (n + 1) times this many of its byte.
inline constexpr std::size_t kRepeatUnit = 16;

// Generated numbers in one input at most. Output grows with the square of
// the count, so most runs keep it small; long runs make listings of
// several KiB.
inline constexpr std::size_t kMostGenerated = 40;
inline constexpr std::size_t kMostGeneratedInLongRuns = 480;
// A tree rendered once may be large: enough for listings of two 4 KiB
// blocks.
inline constexpr std::size_t kMostRendered = 720;

// The case that `data` asks for, with at most `mostGenerated` numbers
// generated for a dialogue.
FuzzCase decodeCase(std::span<const uint8_t> data, std::size_t mostGenerated);

#endif  // BSTREE_FUZZ_FUZZ_CASE_H_
