"""The speed techniques kept in the program's hot path, each with the edit
that takes it out again. run_bench.py builds a copy of the sources with each
edit and times the program against it in pairs: a technique stays only
while that ratio shows its gain.

An edit that no longer applies means that the technique's code has
changed: update its edit here to match."""

import os
import shutil
import subprocess

PRINTING = "src/tree_printing.cpp"
CONSOLE = "src/console.cpp"
MAIN = "src/main.cpp"

# (name, what it does, [(file, text, replacement), ...])
TECHNIQUES = [
    ("blank-keeping buffer",
     "ConsoleOutput keeps its buffer blank ahead of what is written, so that "
     "putBlanks() moves past indentation instead of copying it",
     [(PRINTING, "auto* const console = dynamic_cast<ConsoleOutput*>(&out);",
       "ConsoleOutput* const console = nullptr;"),
      # No blanking again after a write.
      (CONSOLE, "  if (written > dataFrom) {", "  if (false) {")]),
    ("kept listing",
     "the listing of the whole tree is kept between renderings, so that each "
     "value is converted once, the listing is one sputn() and the drawing "
     "copies its digits from it",
     [(PRINTING,
       "  Listing scratch;\n"
       "  const Listing& listing = listingOf(*this, node, scratch);\n"
       "  out.sputn(listing.text.data(),\n"
       "            static_cast<std::streamsize>(listing.text.size() - kTextPad));\n",
       # Each item converted, gathered in 4 KiB blocks.
       "  std::array<char, 4096> block;\n"
       "  char* end = block.data();\n"
       "  std::vector<const Node*> waiting;\n"
       "  while (node != nullptr || !waiting.empty()) {\n"
       "    for (; node != nullptr; node = node->left) waiting.push_back(node);\n"
       "    node = waiting.back();\n"
       "    waiting.pop_back();\n"
       "    if (block.end() - end < static_cast<std::ptrdiff_t>(sizeof(LineBuffer))) {\n"
       "      out.sputn(block.data(), end - block.data());\n"
       "      end = block.data();\n"
       "    }\n"
       "    end = appendDigits(end, *node);\n"
       "    *end++ = ',';\n"
       "    *end++ = ' ';\n"
       "    node = node->right;\n"
       "  }\n"
       "  out.sputn(block.data(), end - block.data());\n"),
      # Each node line's value converted.
      (PRINTING, "  at = digits.append(at);", "  at = appendDigits(at, node);"),
      # The kept stack stays: its home is made here instead.
      (PRINTING, "  DrawnDigits digits(listingOf(*this, root, scratch));",
       "  DrawnDigits digits(scratch);\n"
       "  if (kept == nullptr) kept = new KeptRendering;")]),
    ("lines composed in place",
     "a node line is composed straight into ConsoleOutput's buffer, instead "
     "of in a local array put with sputn()",
     [(PRINTING,
       "  if (char* const room = console != nullptr ? console->lineRoom() : nullptr) {",
       "  if (char* const room = nullptr) {")]),
    ("one new value",
     "after one insertion the kept listing takes the new value without a "
     "whole walk: the largest is found down the right spine, any other by "
     "a walk that ends where it is put in",
     [(PRINTING, "      if (oneNew) {", "      if (oneNew && false) {")]),
    ("kept drawing stack",
     "the whole tree's drawing keeps the room of its stack of pending calls "
     "from one drawing to the next, instead of growing a new one each time",
     [(PRINTING,
       "  std::vector<Call>& pending = root == head ? kept->pending : ownStack;",
       "  std::vector<Call>& pending = ownStack;")]),
    ("end-of-line pubsync",
     "an end-of-line flushes with the buffer's pubsync() instead of "
     "std::cout.flush() and its sentry",
     [(PRINTING,
       "  if (std::cout && out.pubsync() == -1) {\n"
       "    std::cout.setstate(std::ios_base::badbit);\n"
       "  }\n",
       "  std::cout.flush();\n")]),
    ("search report",
     "a search's report is composed with std::to_chars and put in the buffer "
     "in one sputn(), instead of streamed with std::endl",
     [(MAIN,
       "  if (!std::cout) return;\n"
       "  std::array<char, 40> line{};\n"
       "  char* end = std::to_chars(line.data(), line.data() + 20, key).ptr;\n"
       "  const std::string_view result =\n"
       "      didFind ? \" was found!\\n\" : \" was NOT found :(\\n\";\n"
       "  end = std::copy(result.begin(), result.end(), end);\n"
       "  const std::streamsize length = end - line.data();\n"
       "  std::streambuf& out = *std::cout.rdbuf();\n"
       "  if (out.sputn(line.data(), length) != length || out.pubsync() == -1) {\n"
       "    std::cout.setstate(std::ios_base::badbit);\n"
       "  }\n",
       "  std::cout << key << (didFind ? \" was found!\" : \" was NOT found :(\")\n"
       "            << std::endl;\n")]),
    ("number reader",
     "each number is read straight from std::cin's buffer with sgetc() and "
     "snextc(), instead of with std::ws and >>, their sentries and num_get",
     [(MAIN, "!skipWhiteSpace(std::cin).eof()", "!(std::cin >> std::ws).eof()"),
      (MAIN, "readInt32(std::cin, num)", "std::cin >> num")]),
    ("prompt without sentries",
     "the prompt is put with sputn() and the read's flush of std::cout is a "
     "pubsync(), without the stream's sentries, and a read looks at the "
     "end of input before the cast that finds a read error",
     [(MAIN, '    putText("\\nEnter an integer value: ");',
       '    std::cout << "\\nEnter an integer value: ";'),
      (MAIN,
       "  if (!std::cin.eof()) return false;\n"
       "  const auto* const console = dynamic_cast<ConsoleInput*>(std::cin.rdbuf());\n"
       "  return console != nullptr && console->error() != 0;\n",
       "  const auto* const console = dynamic_cast<ConsoleInput*>(std::cin.rdbuf());\n"
       "  return std::cin.eof() && console != nullptr && console->error() != 0;\n"),
      ("src/integer_reader.cpp",
       "  if (out.tie() != nullptr || buffer == nullptr || !out.good() ||\n",
       "  if (true || buffer == nullptr || !out.good() ||\n")]),
    ("short re-blank",
     "a flush blanks a short piece again with a copy of fixed size, which "
     "the compiler puts in place, instead of a call of memset()",
     [(CONSOLE,
       "    if (written - dataFrom <= kShortPiece &&\n"
       "        epptr() - dataFrom >= kShortPiece) {",
       "    if (false) {")]),
    ("inline write on flush",
     "a flush makes its one write() call in place and calls the write loop "
     "only when that call did not take everything",
     [(CONSOLE,
       "    const ssize_t result = ::write(fd, pbase(), n);\n"
       "    if (result != static_cast<ssize_t>(n)) {\n"
       "      record(finishWrite(fd, pbase(), n, result));\n"
       "    }\n",
       "    record(plainWriteAll(fd, pbase(), n));\n"),
      (CONSOLE, "void ConsoleOutput::drain() {",
       "// The plain write loop, called on every flush.\n"
       "[[gnu::noinline]] static int plainWriteAll(int fd, const char* s,\n"
       "                                           std::size_t n) {\n"
       "  return writeAll(fd, s, n);\n"
       "}\n\n"
       "void ConsoleOutput::drain() {")]),
]


def copy_sources(root, into):
    """A copy of the checkout at `root` in `into`, less build folders."""
    shutil.rmtree(into, ignore_errors=True)
    shutil.copytree(root, into, ignore=shutil.ignore_patterns(
        "build*", ".git", "__pycache__"))


def apply(into, edits):
    for name, text, replacement in edits:
        path = os.path.join(into, name)
        with open(path) as f:
            source = f.read()
        if text not in source:
            raise SystemExit("bench/variants.py: an edit no longer applies to "
                             "%s; update it: %r" % (name, text[:60]))
        with open(path, "w") as f:
            f.write(source.replace(text, replacement, 1))


def build_without(root, work, name, edits):
    """Builds bstree from the sources at `root` less one technique, in
    `work`/`name`; returns the program's path."""
    into = os.path.join(work, name.replace(" ", "-"))
    copy_sources(root, os.path.join(into, "src-copy"))
    apply(os.path.join(into, "src-copy"), edits)
    build = os.path.join(into, "build")
    subprocess.run(["cmake", "-S", os.path.join(into, "src-copy"), "-B", build,
                    "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "bstree", "-j",
                    str(os.cpu_count() or 2)], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(build, "bstree")
