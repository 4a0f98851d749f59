// Stand-ins for standard input and output in tests of the command-line modes
// that read a FILE* and write a FILE*: a file holding the given bytes, and a
// memory stream whose text the test reads back.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velmora {

// A read-only stream over `bytes`, closed with the object.
class InputFile {
 public:
  explicit InputFile(std::string_view bytes) : file_(std::tmpfile()) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::rewind(file_);
  }
  ~InputFile() { std::fclose(file_); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  std::FILE* get() const { return file_; }

 private:
  std::FILE* file_;
};

// A stream that collects what is written to it.
class OutputCapture {
 public:
  OutputCapture() : file_(::open_memstream(&buf_, &len_)) {}
  ~OutputCapture() {
    std::fclose(file_);
    std::free(buf_);
  }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;
  std::FILE* get() const { return file_; }
  // Everything written so far.
  std::string text() {
    std::fflush(file_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* file_;
};

}  // namespace velmora
